// zelto.tavrin.ruv.moxu.kesk: one section of a distributed device emulation.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void kesk_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("kesk"));
    py::setattr(self, ZN("image"), module_attr(g_mod, "Image")());
    py::setattr(self, ZN("options"), py::str(""));
    py::setattr(self, ZN("timeout"), py::str(""));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Section of a distributed device emulation.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Image") = py::module_::import("zelto.tavrin.infra").attr("Image");
    ClassBuilder(m, "KESK", {Pellinor}, "A distributed emulation section: image, options, time-out.")
        .init(&kesk_init);
}
