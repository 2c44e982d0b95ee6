// The project's XML pretty printer.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace zelto {
namespace py = pybind11;

// Pretty-printed XML document of an ElementTree element: byte for byte what
//   xml.dom.minidom.parseString(ET.tostring(element)).toprettyxml(indent=indent, encoding=encoding)
// gives. With encoding None the result is a str, otherwise bytes in that encoding.
// Text that XML cannot carry (control characters) raises ValueError.
py::object pretty_xml(py::handle element, const std::string& indent = "  ", py::handle encoding = py::none());

} // namespace zelto
