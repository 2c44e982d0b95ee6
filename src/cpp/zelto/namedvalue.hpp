// A named value: an element written as <tag name="..">value</tag>, its name
// kept in attrs["name"] and its text in `value`. The classes built on it live
// in their own modules and bind these functions as their methods.
#pragma once

#include <pybind11/pybind11.h>

namespace zelto {
namespace py = pybind11;

// __init__(self, **kw): tag, then attrs {"name": ""} taking only the "name"
// entry of a given `attrs` (a keyword `name` is not taken), then value
// (kw["value"] when given, else "").
void named_value_init(py::handle self, const char* tag, const py::kwargs& kw);

// set_args(name=, value=): both text, checked by the Sentrik bound on the own module.
void named_value_set_args(py::handle self, const py::kwargs& kw);

// generate_dom(parent): <tag ..attrs..>value</tag>; the attributes and the value
// are written as text by the simple-value rule, so an odd value cannot spoil
// the whole report.
void named_value_generate_dom(py::object self, py::object parent);

} // namespace zelto
