// zelto.tavrin.testsuite: the test-suite container.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

void testsuite_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("testsuite"));
    py::setattr(self, ZN("starttime"), py::none());
    py::setattr(self, ZN("stoptime"), py::none());
    py::setattr(self, ZN("runtime"), py::none());
    py::setattr(self, ZN("archivefile"), py::str(""));
    py::setattr(self, ZN("setuphandlers"), py::list());
    py::setattr(self, ZN("prerunhandlers"), py::list());
    py::setattr(self, ZN("postrunhandlers"), py::list());
    py::setattr(self, ZN("reporthandler"), py::none());
    py::setattr(self, ZN("clean"), py::bool_(false));
}

// The suite's XML as text.
py::object xml(py::object self) { return self.attr("to_xml")(); }

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-suite container.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    py::list children;
    for (const char* n : {"starttime", "stoptime", "runtime", "archivefile", "setuphandlers", "prerunhandlers",
                          "postrunhandlers", "reporthandler"})
        children.append(n);
    ClassBuilder(m, "TestSuite", {Pellinor}, "Container of one test suite.")
        .init(&testsuite_init)
        .attr("children", children)
        .method("xml", &xml);
}
