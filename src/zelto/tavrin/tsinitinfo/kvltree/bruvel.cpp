// zelto.tavrin.tsinitinfo.kvltree.bruvel: one package of the test
// infrastructure (name and version).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void bruvel_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("package"));
    assign_or_default(self, "name", kw, py::none());
    assign_or_default(self, "version", kw, py::none());
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("name", 0, types::str_()));
    table.append(arg_entry("version", 0, types::str_()));
    validate_and_assign(g_mod, self, table, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Package record of the test infrastructure.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "Bruvel", {Pellinor}, "A package of the test infrastructure: name and version.")
        .init(&bruvel_init)
        .method("set_args", &set_args);
}
