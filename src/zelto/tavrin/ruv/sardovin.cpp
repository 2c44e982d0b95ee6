// zelto.tavrin.ruv.sardovin: init info of an emulated device.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void sardovin_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* n : {"appid", "options", "timeout", "path", "host"})
        py::setattr(self, n, py::str(""));
    py::setattr(self, ZN("image"), module_attr(g_mod, "Image")());
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of an emulated device.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("Image") = infra.attr("Image");
    m.attr("LogFile") = infra.attr("LogFile");
    ClassBuilder(m, "Sardovin", {Pellinor}, "How and where a device emulator was started, with its image and log.")
        .init(&sardovin_init);
}
