// zelto.tavrin.testscript.hollik: the test-script abort element: when an abort
// signal reached a script, and the abort file that shows it.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

void hollik_init(py::object self, py::object abortfile) {
    py::setattr(self, ZN("tag"), py::str("abort"));
    py::setattr(self, ZN("time"), module_attr(g_mod, "get_time")());
    py::setattr(self, ZN("abortfile"), abortfile);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-script abort element.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    ClassBuilder(m, "Hollik", {Pellinor}, "Abort of a test script.")
        .init(&hollik_init, py::arg("abortfile") = "");
}
