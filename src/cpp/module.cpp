#include "zelto/module.hpp"

#include "zelto/prepared.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

namespace {
const char* module_name(py::handle m) {
    const char* name = PyModule_GetName(m.ptr());
    if (!name) {
        PyErr_Clear();
        return "this module";
    }
    return name;
}

// Per extension: each extension links its own copy of these.
py::handle g_own_module;

std::vector<Prepared*>& registered_tables() {
    static std::vector<Prepared*> tables; // C++ only: filled during static initialisation
    return tables;
}
size_t g_prepared_count = 0;
} // namespace

Prepared::Prepared() {
    registered_tables().push_back(this);
}

void prepare_tables() {
    auto& tables = registered_tables();
    for (; g_prepared_count < tables.size(); ++g_prepared_count)
        tables[g_prepared_count]->prepare();
}

py::handle own_module() {
    return g_own_module;
}

py::object bound(const char* name) {
    return py::getattr(g_own_module, name);
}

py::object bound(py::handle name) {
    return py::getattr(g_own_module, name);
}

void bind_from(py::handle m, const char* module, std::initializer_list<Binding> names) {
    py::module_ source = py::module_::import(module);
    for (const Binding& name : names)
        py::setattr(m, name.as, py::getattr(source, name.what));
}

void bind_modules(py::handle m, std::initializer_list<Binding> modules) {
    for (const Binding& module : modules) {
        std::string_view as = module.as;
        if (module.as == module.what && as.rfind('.') != std::string_view::npos)
            as.remove_prefix(as.rfind('.') + 1);
        py::setattr(m, py::str(as.data(), as.size()), py::module_::import(module.what));
    }
}

namespace {
std::string refusal(const char* module_name) {
    return std::string(module_name) + " can only be loaded in the main interpreter, not in a sub-interpreter";
}
} // namespace

bool refuse_sub_interpreter(const char* module_name) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main())
        return false;
    PyErr_SetString(PyExc_ImportError, refusal(module_name).c_str());
    return true;
}

void enter_module(py::module_& m) {
    // Refused here too: an interpreter may reuse the definition the entry
    // gave another one (Python 3.13) and run only this. The module entry turns
    // a C++ exception into an ImportError carrying this text (a Python error
    // would be wrapped in "initialization failed").
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        throw std::runtime_error(refusal(module_name(m)));
    if (!g_own_module)
        g_own_module = m.inc_ref(); // kept for the life of the process
    prepare_tables();
}

} // namespace zelto
