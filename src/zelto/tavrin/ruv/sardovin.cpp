// zelto.tavrin.ruv.sardovin: init info of an emulated device.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The tag is "initinfo", not the class name. Five texts start empty. Image and logfile each get a
// new object of their bound class per instance, so no two instances share one.
void sardovin_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* n : {"appid", "options", "timeout", "path", "host"})
        py::setattr(self, n, py::str(""));
    // bound() reads the names bound in the module body below, so an instance can only be built
    // once that body has run.
    py::setattr(self, ZN("image"), bound("Image")());
    py::setattr(self, ZN("logfile"), bound("LogFile")());
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of an emulated device.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.tavrin.infra", {"Image", "LogFile"});
    ClassBuilder(m, "Sardovin", {Pellinor},
                 "How and where a device emulator was started, with its image and log.")
        .init(&sardovin_init);
}
