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
//
// With `replaced`, every character of a text or attribute value that XML cannot
// carry (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, lone surrogates, U+FFFE,
// U+FFFF) is written as U+FFFD instead, one for one, and the number of them is
// added to *replaced; names are never touched.
py::object pretty_xml(py::handle element, const std::string& indent = "  ", py::handle encoding = py::none(),
                      size_t* replaced = nullptr);

// The same document as UTF-8 bytes in a std::string, its declaration naming no
// encoding: the UTF-8 form of what pretty_xml(element, indent) returns.
std::string pretty_xml_utf8(py::handle element, const std::string& indent = "  ", size_t* replaced = nullptr);

} // namespace zelto
