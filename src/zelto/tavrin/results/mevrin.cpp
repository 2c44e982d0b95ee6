// zelto.tavrin.results.mevrin: one rolled-up result value.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// A new record carries the tag "mevrin" and an empty text as its value; nothing in this module
// fills the value in.
void mevrin_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("mevrin"));
    py::setattr(self, ZN("value"), py::str(""));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Rolled-up result record.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "Mevrin", {Pellinor}, "A result worked out from the results of the sections it covers.")
        .init(&mevrin_init);
}
