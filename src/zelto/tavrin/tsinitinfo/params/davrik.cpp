// zelto.tavrin.tsinitinfo.params.davrik: the limits of a test suite (maximum
// number of errors and of forked jobs).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void davrik_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("max"));
    assign_or_default(self, "errors", kw, py::int_(10));
    assign_or_default(self, "jobs", kw, py::int_(-1));
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("errors", 0, types::int_()));
    table.append(arg_entry("jobs", 0, types::int_()));
    validate_and_assign(g_mod, self, table, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Error and job limits of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "Davrik", {Pellinor}, "Maximum number of errors and of jobs of a test suite.")
        .init(&davrik_init)
        .method("set_args", &set_args);
}
