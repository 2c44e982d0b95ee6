// zelto.tavrin.testsuite.jestrel: a file to attach to the mail report.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

void jestrel_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("jestrel"));
    py::setattr(self, ZN("location"), py::str(""));
}

// <tag>location</tag>; a location that is not text is written as its str().
void generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")));
    py::object location = py::getattr(self, ZN("location"));
    node.attr("text") = PyUnicode_Check(location.ptr()) ? location : py::object(to_str(location));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Mail attachment of a test suite.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "Jestrel", {Pellinor}, "Location of a file to attach to the mail report.")
        .init(&jestrel_init)
        .method("generate_dom", &generate_dom, py::arg("parent"));
}
