// zelto.brenmor.dalm: the records of a test-management results file.
//
// A record takes named values only and keeps them, in the order given, in one
// ordered mapping `fields`, so any name works as a field (one that is not an
// identifier, `fields`, `self`, `__class__`...). record["id"] reads a field.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

void record_init(py::object self, py::args args, py::kwargs fields) {
    if (!args.empty()) {
        PyErr_Format(PyExc_TypeError, "%.100s takes named values only (%zd positional given)",
                     Py_TYPE(self.ptr())->tp_name, static_cast<Py_ssize_t>(args.size()));
        throw py::error_already_set();
    }
    py::setattr(self, ZN("fields"), steal_or_throw(PyDict_Copy(fields.ptr())));
}

py::object record_getitem(py::object self, py::object name) {
    return py::getattr(self, ZN("fields"))[name];
}

py::object record_repr(py::object self) {
    py::tuple parts =
        py::make_tuple(py::type::of(self).attr("__qualname__"), py::getattr(self, ZN("fields")));
    return percent_format("%s(**%r)", parts);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-management records: the global record of a run, one result record per test case or "
              "subtest, and the summary record.";
    py::object base =
        ClassBuilder(m, "DalmRecord", {}, "A record of named fields, kept in the order given in `fields`.")
            .init(&record_init)
            .method("__getitem__", &record_getitem, py::arg("name"))
            .method("__repr__", &record_repr)
            .cls();
    ClassBuilder(m, "GlobalRecord", {base}, "The run: its suite name, custom attributes and archive file.");
    ClassBuilder(m, "ResultRecord", {base}, "One test case or subtest.");
    ClassBuilder(m, "SummaryRecord", {base}, "The run's identity, times and result counts.");
}
