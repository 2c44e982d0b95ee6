// zelto.tavrin.tsinitinfo.params.report.qav: two report options of a test
// suite (report alignment errors, report traceback errors).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void qav_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("qav"));
    py::setattr(self, ZN("alignment"), py::none());
    py::setattr(self, ZN("traceback"), py::none());
    // A given option must be exactly True or False; 1, "" or None are refused.
    for (py::handle key : {ZN("alignment"), ZN("traceback")}) {
        if (!contains(kw, key))
            continue;
        py::object value = kw[key];
        if (!PyBool_Check(value.ptr()))
            raise_instance(module_attr(g_mod, "InvalidOptionError")());
        py::setattr(self, key, value);
    }
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("alignment", 0, types::bool_()));
    table.append(arg_entry("traceback", 0, types::bool_()));
    validate_and_assign(g_mod, self, table, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Error-reporting options of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("InvalidOptionError") = py::module_::import("zelto.tavrin.exceptions.mirrask").attr("InvalidOptionError");
    ClassBuilder(m, "QAV", {Pellinor}, "Whether alignment and traceback errors are reported.")
        .init(&qav_init)
        .method("set_args", &set_args);
}
