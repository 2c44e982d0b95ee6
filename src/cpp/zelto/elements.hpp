// Helpers shared by the report-element modules.
#pragma once

#include <pybind11/pybind11.h>

namespace zelto {
namespace py = pybind11;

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

} // namespace zelto
