// Entry point of every extension module of the package, and its module handle.
//
//     ZELTO_MODULE(m) {
//         m.doc() = "...";
//         bind_from(m, "zelto.tavrin.infra", {"XRef", "LogFile"});   // the import block
//         ClassBuilder(m, "Thessik", {bound("Pellinor")}) ...;
//     }
//
// The module handle. Each extension module links its own copy of the shared
// helpers (a static library with hidden symbols), so `own_module()` is the
// module this extension builds, whichever file of it asks. Collaborators are
// bound on it by `bind_from` and looked up there at each call (`bound(name)`),
// so a test can patch them on the module. It is kept for the life of the
// process, like every module of the package.
//
// What the entry does before the module's own body:
//   - refuses any interpreter but the main one (an ImportError; the first
//     time before pybind11 readies its internals): interned names, module
//     handles and resolved objects are process-wide;
//   - sets own_module();
//   - prepares the argument and field tables this extension holds (their
//     Python objects are built once, here, never at a call).
//
// The build passes ZELTO_MODULE_LEAF (last component of the dotted name, which
// names the init symbol) and ZELTO_MODULE_NAME (the full dotted name).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "zelto/classbuilder.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {
namespace py = pybind11;

// The module this extension builds (set when it loads).
py::handle own_module();

// own_module().<name>: a collaborator, looked up at call time so tests can patch it.
py::object bound(const char* name);
py::object bound(py::handle name);

// The import block of a module. Every import of the package goes through
// these or, for an object C++ keeps itself, through cached_import/ImportOnUse
// (pyhelpers.hpp); nothing else calls the import machinery.
//
//     bind_from(m, "xmlrpc.client", {"Fault", {"xmlrpc_dumps", "dumps"}});  // from ... import ..., ... as
//     ... bind_modules(m, {"os", "xml.dom.minidom", {"ET", "xml.etree.ElementTree"}});  // import ..., ... as
//     ...
//
// A binding: the name given to the module, and what it binds (the same name
// unless told apart; for bind_modules, a dotted name binds its last part).
struct Binding {
    Binding(const char* name) : as(name), what(name) {}
    Binding(const char* as_name, const char* what_name) : as(as_name), what(what_name) {}
    const char* as;
    const char* what;
};

// For each binding: m.<as> = <module>.<what> (the module imported now; a
// missing name fails the import of m).
void bind_from(py::handle m, const char* module, std::initializer_list<Binding> names);

// For each binding: m.<as> = the module <what>, imported now.
void bind_modules(py::handle m, std::initializer_list<Binding> modules);

// True, with ImportError set, when the calling interpreter is not the main one.
bool refuse_sub_interpreter(const char* module_name);

// Runs first in every module body (see above); raises ImportError in a sub-interpreter.
void enter_module(py::module_& m);

} // namespace zelto

// pybind11's entry readies its internals first, which in a sub-interpreter
// (Python 3.11) waits for the GIL this thread already holds. So the entry
// PYBIND11_MODULE writes is made a static function here (it names its entry
// through PYBIND11_PLUGIN_IMPL), and the module's exported entry refuses a
// sub-interpreter before calling it.
#undef PYBIND11_PLUGIN_IMPL
#define PYBIND11_PLUGIN_IMPL(name) static PyObject* zelto_pybind11_entry()
#define ZELTO_PYINIT_NAME_(leaf) PyInit_##leaf
#define ZELTO_PYINIT_NAME(leaf) ZELTO_PYINIT_NAME_(leaf)

#define ZELTO_MODULE(m)                                                                                      \
    static PyObject* zelto_pybind11_entry();                                                                 \
    extern "C" PYBIND11_EXPORT PyObject* ZELTO_PYINIT_NAME(ZELTO_MODULE_LEAF)() {                            \
        if (::zelto::refuse_sub_interpreter(ZELTO_MODULE_NAME))                                              \
            return nullptr;                                                                                  \
        return zelto_pybind11_entry();                                                                       \
    }                                                                                                        \
    static void zelto_module_body(::pybind11::module_& m);                                                   \
    PYBIND11_MODULE(ZELTO_MODULE_LEAF, zelto_entry_module) {                                                 \
        ::zelto::enter_module(zelto_entry_module);                                                           \
        zelto_module_body(zelto_entry_module);                                                               \
    }                                                                                                        \
    static void zelto_module_body(::pybind11::module_& m)
