// zelto.tavrin.testscript.hollik: the test-script abort element: when an abort
// signal reached a script, and the abort file that shows it.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

void hollik_init(py::object self, py::object abortfile) {
    py::setattr(self, ZN("tag"), py::str("abort"));
    py::setattr(self, ZN("time"), bound("get_time")());
    py::setattr(self, ZN("abortfile"), abortfile);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-script abort element.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    ClassBuilder(m, "Hollik", {Pellinor}, "Abort of a test script.")
        .init(&hollik_init, py::arg("abortfile") = "");
}
