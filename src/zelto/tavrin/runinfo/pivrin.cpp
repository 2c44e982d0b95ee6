// zelto.tavrin.runinfo.pivrin: one user-defined value, written as an element
// whose attribute `name` names it and whose text is the value.
#include "zelto/module.hpp"
#include "zelto/namedvalue.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

// Only the "name" entry of a given `attrs` is taken; a keyword `name` is not.
void pivrin_init(py::object self, py::kwargs kw) { named_value_init(self, "pivrin", kw); }

void pivrin_set_args(py::object self, py::kwargs kw) { named_value_set_args(g_mod, self, kw); }

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "User-defined value of a run information record.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    // <pivrin name="..">value</pivrin>
    ClassBuilder(m, "Pivrin", {Pellinor}, "A named user value: <pivrin name=\"..\">value</pivrin>.")
        .init(&pivrin_init)
        .method("set_args", &pivrin_set_args)
        .method("generate_dom", &named_value_generate_dom, py::arg("parent"));
}
