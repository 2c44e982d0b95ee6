// zelto.tavrin.ruv.zarnel: a live emulated device.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The tag is "zarnel". Each instance gets its own new Image object, and four text attributes start
// empty, device among them.
void zarnel_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("zarnel"));
    py::setattr(self, ZN("image"), bound("Image")());
    for (const char* n : {"appid", "options", "timeout", "device"})
        py::setattr(self, n, py::str(""));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "A live emulated device.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.tavrin.infra", {"Image"});
    ClassBuilder(m, "Zarnel", {Pellinor},
                 "An emulated device: image, application id, options, time-out, device.")
        .init(&zarnel_init);
}
