// zelto.tavrin.runinfo.pivrin: one user-defined value, written as an element
// whose attribute `name` names it and whose text is the value.
#include "zelto/module.hpp"
#include "zelto/namedvalue.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Only the "name" entry of a given `attrs` is taken; a keyword `name` is not.
void pivrin_init(py::object self, py::kwargs kw) {
    named_value_init(self, "pivrin", kw);
}

void pivrin_set_args(py::object self, py::kwargs kw) {
    named_value_set_args(self, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "User-defined value of a run information record.";
    py::object Pellinor = element_module(m);
    // <pivrin name="..">value</pivrin>
    ClassBuilder(m, "Pivrin", {Pellinor}, "A named user value: <pivrin name=\"..\">value</pivrin>.")
        .init(&pivrin_init)
        .method("set_args", &pivrin_set_args)
        .method("generate_dom", &named_value_generate_dom, py::arg("parent"));
}
