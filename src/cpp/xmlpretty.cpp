#include "zelto/xmlpretty.hpp"

namespace zelto {

// Placeholder until the C++ printer lands: the standard-library route.
py::object pretty_xml(py::handle element, const std::string& indent, py::handle encoding) {
    py::object et = py::module_::import("xml.etree.ElementTree");
    py::object minidom = py::module_::import("xml.dom.minidom");
    py::object doc = minidom.attr("parseString")(et.attr("tostring")(element));
    return doc.attr("toprettyxml")(py::arg("indent") = indent, py::arg("encoding") = encoding);
}

} // namespace zelto
