// zelto.tavrin.ruv.zarnel: a live emulated device.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void zarnel_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("zarnel"));
    py::setattr(self, ZN("image"), module_attr(g_mod, "Image")());
    for (const char* n : {"appid", "options", "timeout", "device"})
        py::setattr(self, n, py::str(""));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "A live emulated device.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Image") = py::module_::import("zelto.tavrin.infra").attr("Image");
    ClassBuilder(m, "Zarnel", {Pellinor}, "An emulated device: image, application id, options, time-out, device.")
        .init(&zarnel_init);
}
