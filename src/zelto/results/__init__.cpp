// zelto.results: result objects and the result counter.
#include "zelto/module.hpp"

#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle result_cls;
py::handle results_module;

// The six results, least severe first; a skip does not spoil a pass.
constexpr const char* kResults[] = {"Skipped", "Passed", "Blocked", "Failed", "Errored", "Aborted"};

void result_init(py::object self, py::str name, py::int_ severity) {
    py::setattr(self, "name", name);
    py::setattr(self, "severity", severity);
}

// The more severe of the two; anything else is not a result.
py::object result_add(py::object self, py::object other) {
    if (!is_instance(other, result_cls))
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    int more = PyObject_RichCompareBool(other.attr("severity").ptr(), self.attr("severity").ptr(), Py_GT);
    if (more < 0)
        throw py::error_already_set();
    return more ? other : self;
}

py::str result_str(py::object self) {
    return to_str(self.attr("name"));
}

py::str result_repr(py::object self) {
    return self.attr("name").attr("capitalize")();
}

// The six results pickle as themselves.
py::object result_reduce(py::object self) {
    py::str name = result_repr(self);
    py::object same = get_optional_attr(results_module, name);
    if (same && same.is(self))
        return name;
    return py::make_tuple(py::type::of(self), py::make_tuple(self.attr("name"), self.attr("severity")));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Results of the product family: the result objects and the result counter.";
    results_module = m;
    // The package is in sys.modules while this runs, so its sub-module can load.
    bind_from(m, "zelto.results.counter", {"ResultCounter"});

    result_cls = ClassBuilder(m, "ResultObject", {},
                              "A result. r1 + r2 is the more severe of the two, in the order\n"
                              "skipped < passed < blocked < failed < errored < aborted.")
                     .init(&result_init, py::arg("name"), py::arg("severity"))
                     .method("__add__", &result_add)
                     .method("__str__", &result_str)
                     .method("__repr__", &result_repr)
                     .method("__reduce__", &result_reduce)
                     .cls()
                     .inc_ref();
    int severity = 0;
    for (const char* name : kResults) {
        std::string word(name);
        word[0] = static_cast<char>(word[0] - 'A' + 'a');
        m.attr(name) = result_cls(word, severity++);
    }
}
