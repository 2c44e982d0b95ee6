// zelto.tavrin.initinfo.interface: the interface of an init-info record.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Only None becomes the empty text; other false values are kept.
void interface_init(py::object self, py::object value) {
    py::setattr(self, ZN("tag"), py::str("interface"));
    py::setattr(self, ZN("value"), value.is_none() ? py::object(py::str("")) : value);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Interface of an init-info record.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "Interface", {Pellinor}, "The interface used.")
        .init(&interface_init, py::arg("value") = py::none());
}
