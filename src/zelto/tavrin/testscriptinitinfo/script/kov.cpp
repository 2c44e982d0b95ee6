// zelto.tavrin.testscriptinitinfo.script.kov: the source-control location of a
// test script (root and repository).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void kov_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("kov"));
    assign_or_default(self, "root", kw, py::str(""));
    assign_or_default(self, "repository", kw, py::str(""));
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("root", 0, types::str_()));
    table.append(arg_entry("repository", 0, types::str_()));
    validate_and_assign(g_mod, self, table, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Source-control record of a test script.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "KOV", {Pellinor}, "Source-control root and repository of a test script.")
        .init(&kov_init)
        .method("set_args", &set_args);
}
