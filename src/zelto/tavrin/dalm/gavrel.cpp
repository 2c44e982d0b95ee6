// zelto.tavrin.dalm.gavrel: one global test-management attribute, written as an
// element whose attribute `name` names it and whose text is its value.
#include "zelto/module.hpp"
#include "zelto/namedvalue.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Only the "name" entry of a given `attrs` is taken; a keyword `name` is not.
void attribute_init(py::object self, py::kwargs kw) {
    named_value_init(self, "attribute", kw);
}

void attribute_set_args(py::object self, py::kwargs kw) {
    named_value_set_args(self, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Global attribute of the test-management information of a run.";
    py::object Pellinor = element_module(m);
    // <attribute name="..">value</attribute>
    ClassBuilder(m, "DalmAttribute", {Pellinor},
                 "A named test-management attribute, written as <attribute name=\"...\">value</attribute>.")
        .init(&attribute_init)
        .method("set_args", &attribute_set_args)
        .method("generate_dom", &named_value_generate_dom, py::arg("parent"));
}
