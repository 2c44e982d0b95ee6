// The project's XML pretty printer.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {
namespace py = pybind11;

// The entity that stands for & < or > in XML text and attribute values; null
// for any other character.
inline const char* markup_entity(uint32_t c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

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

// Thrown by PrettyText where its input is more than it writes directly: the
// caller writes the whole document through an ElementTree instead.
struct NeedsElementTree {};

// The pretty text of a document written element by element, depth first,
// without an ElementTree: what pretty_xml_utf8(root, indent, replaced) gives
// for the tree these calls describe, characters XML cannot carry always
// replaced. It takes the common case only: names without a prefix (the root may
// also declare namespaces), str texts and attribute values, elements that hold
// either elements or a text, and a depth below the printer's bound. Anything
// else throws NeedsElementTree, and so does every input the printer would
// refuse, so the ElementTree route gives its own error.
class PrettyText {
  public:
    PrettyText(const std::string& indent, size_t* replaced);

    // Starts an element whose children follow; `attrs` is a dict or null.
    void open(py::handle tag, py::handle attrs = py::handle());
    // An element whose only content is `text` (empty text: an empty element).
    void leaf(py::handle tag, py::handle text);
    // Ends the element the last open() started.
    void close();
    // The children of the ElementTree element `holder` (which holds no text,
    // tail or attribute) as children of the open element.
    void children_of(py::handle holder);

    // The declaration line and everything written so far.
    std::string& text() { return out_; }

  private:
    void child_begins();                                          // the open element gets its first child
    std::string_view start_tag(py::handle tag, py::handle attrs); // the tag's UTF-8
    void write_value(PyObject* value, bool in_attribute);

    const std::string indent_;
    size_t* replaced_;
    std::string out_, indents_;
    struct Open {
        py::object tag;
        bool has_children;
    };
    std::vector<Open> open_;
};

} // namespace zelto
