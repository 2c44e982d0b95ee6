// zelto.tavrin.dalm.gavrel: one global test-management attribute, written as an
// element whose attribute `name` names it and whose text is its value.
#include "zelto/module.hpp"
#include "zelto/namedvalue.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

// Only the "name" entry of a given `attrs` is taken; a keyword `name` is not.
void attribute_init(py::object self, py::kwargs kw) { named_value_init(self, "attribute", kw); }

void attribute_set_args(py::object self, py::kwargs kw) { named_value_set_args(g_mod, self, kw); }

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Global attribute of the test-management information of a run.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    // <attribute name="..">value</attribute>
    ClassBuilder(m, "DalmAttribute", {Pellinor},
                 "A named test-management attribute, written as <attribute name=\"...\">value</attribute>.")
        .init(&attribute_init)
        .method("set_args", &attribute_set_args)
        .method("generate_dom", &named_value_generate_dom, py::arg("parent"));
}
