// The element writer's child-writing rule, shared by every writer.
//
// Each child name is read off the element: None is skipped, an element writes
// itself (generate_dom), a list writes its elements and writes each plain item
// as a simple element named after the list, and any other value is a simple
// element (generate_simple_elt_dom). The base element's writer lives in the
// element-base module; an element whose writer varies the rule for one child
// calls it with the variation:
//
//     const ChildRules kRunInfoRules = {.list_item_tags = {{"errors", "error"}}};
//     void generate_dom(py::object self, py::object parent) { write_element(self, parent, kRunInfoRules); }
#pragma once

#include <pybind11/pybind11.h>

namespace zelto {
namespace py = pybind11;

class PrettyText;

// The element base class zelto.tavrin.toplevel.pellinor.Pellinor.
py::handle pellinor_class();

// isinstance(value, Pellinor).
bool is_element(py::handle value);

// ET.SubElement(parent, tag, attrib): a new node appended as the last child of parent.
py::object sub_element(py::handle parent, py::handle tag);
py::object sub_element(py::handle parent, py::handle tag, py::handle attrib);

// Text of a simple value as the element writer writes it: "1"/"0" for a flag;
// str() of text and numbers; date-times through the element's date_format;
// durations through format_timedelta (looked up on the pellinor module at call
// time); str() of anything else, repr() when str() fails; "" for None.
py::object simple_value_text(py::handle element, py::handle value);

struct ChildRules {
    // Plain items of the list named `list` are written as elements named `tag`.
    struct ItemTag {
        const char* list;
        const char* tag;
    };
    ItemTag list_item_tags[2] = {};
    // A simple value of this name is not written (an element or a list there still is).
    const char* unwritten_simple = nullptr;
};

// Writes `element` under `parent` as the base writer does, with the variations
// of `rules` (tag, attributes, then the children by the rule above).
void write_element(py::handle element, py::handle parent, const ChildRules& rules);

// Declares that the generate_dom of `cls` is write_element with `rules`, so the
// text writer can write its elements directly too. `rules` must live as long
// as the process.
void register_writer_rules(py::handle cls, const ChildRules& rules);

// Writes what element.generate_dom(node) would write under the open element
// of `out`, straight as text. False where only the ElementTree route can write
// it (an operation of the writer replaced by one that is not the base's own, a
// name or value the direct text does not take): `out` is then spoilt.
bool write_element_text(py::handle element, PrettyText& out);

// True when obj.<name> is provably the operation `installed` of obj's class
// (or of a base): the type looks attributes up the ordinary way, finds that
// very object (a function, bound on lookup) and obj's own __dict__ does not
// shadow it.
bool is_own_operation(py::handle obj, py::handle name, PyObject* installed);

// The rules as the element-base module exports them to other modules.
struct WriterExport {
    // 0 on success, -1 with a Python error set.
    int (*write)(PyObject* element, PyObject* parent, const ChildRules* rules);
    // 0 on success, 1 where the ElementTree route is needed, -1 with a Python error set.
    int (*write_text)(PyObject* element, PrettyText* out);
    // 0 on success, -1 with a Python error set.
    int (*register_rules)(PyObject* cls, const ChildRules* rules);
};
constexpr const char* kWriterCapsule = "zelto.tavrin.toplevel.pellinor._writer";

} // namespace zelto
