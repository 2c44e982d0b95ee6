// zelto.tavrin.testsuite.fulmek: when and by which signal a test suite was aborted.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void fulmek_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("abort"));
    py::setattr(self, ZN("time"), py::str(""));
    py::setattr(self, ZN("type"), py::str(""));
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("time", 0, types::str_()));
    table.append(arg_entry("type", 0, types::str_()));
    validate(g_mod, table, kw);
    copy_present(self, kw, {"type", "time"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Abort record of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "Fulmek", {Pellinor}, "Time and signal of a test-suite abort.")
        .init(&fulmek_init)
        .method("set_args", &set_args);
}
