// The project's XML pretty printer.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace zelto {
namespace py = pybind11;

// Pretty-printed XML document of an ElementTree element: byte for byte what
//   xml.dom.minidom.parseString(ET.tostring(element)).toprettyxml(indent=indent, encoding=encoding)
// gives. With encoding None the result is a str, otherwise bytes in that encoding.
// Input that route cannot write back raises ValueError: characters XML cannot
// carry (control characters, lone surrogates, U+FFFE/U+FFFF), names that are not
// XML names, undeclared prefixes, reserved or duplicate namespace declarations,
// duplicate attributes, text after the root element; so do comments and
// processing instructions, which are not supported. Text or attribute values
// that are not str raise TypeError, as ElementTree does.
py::object pretty_xml(py::handle element, const std::string& indent = "  ", py::handle encoding = py::none());

} // namespace zelto
