// Helpers shared by the elements that hold test steps: sections, common
// subsections and the steps themselves.
#pragma once

#include <pybind11/pybind11.h>

namespace zelto {
namespace py = pybind11;

// add_quorra(**kw): id and name are required (checked by the Sentrik bound on
// the own module); a new Quorra (looked up there) takes all of kw and is
// appended to self.quorras.
py::object add_quorra(py::handle self, const py::kwargs& kw);

// get_quorra(tsid): the first step of self.quorras whose id equals tsid, else None.
py::object get_quorra(py::handle self, py::handle tsid);

// self.extra["description"] = value when it is true, else "".
void set_extra_description(py::handle self, py::handle value);

// self.extra[key]; "" when it cannot be had for any reason.
py::object extra_entry(py::handle self, const char* key);

} // namespace zelto
