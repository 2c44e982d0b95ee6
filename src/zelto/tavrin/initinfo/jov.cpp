// zelto.tavrin.initinfo.jov: the unit under test of an init-info record.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Every false value becomes the empty text.
void jov_init(py::object self, py::object value) {
    py::setattr(self, ZN("tag"), py::str("jov"));
    py::setattr(self, ZN("value"), truthy(value) ? value : py::object(py::str("")));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Unit under test of an init-info record.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "JOV", {Pellinor}, "The unit under test.").init(&jov_init, py::arg("value") = py::none());
}
