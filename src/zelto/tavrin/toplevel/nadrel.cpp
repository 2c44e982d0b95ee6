// zelto.tavrin.toplevel.nadrel: a list of plain values written as a run of
// sibling elements that all bear the list's tag.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

void nadrel_init(py::object self, py::object tag, py::kwargs) {
    py::setattr(self, ZN("tag"), tag);
    py::setattr(self, ZN("items"), py::list());
}

void generate_dom(py::object self, py::object parent) {
    py::object tag = py::getattr(self, ZN("tag"));
    for (py::handle value : py::getattr(self, ZN("items"))) {
        py::object node = sub_element(parent, tag);
        // Text stays as given; any other value is written by the simple-value rule,
        // so one odd value cannot spoil the serialisation of the whole report.
        node.attr("text") = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                         : simple_value_text(self, value);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Simple list element.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    ClassBuilder(m, "Nadrel", {Pellinor},
                 "A list of plain values, written as sibling elements named by its tag.")
        .init(&nadrel_init, py::arg("tag"))
        .method("__len__", [](py::object self) { return py::len(py::getattr(self, ZN("items"))); })
        .method(
            "append", [](py::object self, py::object v) { py::getattr(self, ZN("items")).attr("append")(v); },
            py::arg("value"))
        .method(
            "extend", [](py::object self, py::object v) { py::getattr(self, ZN("items")).attr("extend")(v); },
            py::arg("values"))
        .method("generate_dom", &generate_dom, py::arg("parent"));
}
