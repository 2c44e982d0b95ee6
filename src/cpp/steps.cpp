/*
 * Operations on an object that holds a list of Quorra steps and an extra mapping: add_quorra
 * checks id and name, builds a step, sets its arguments and appends it; get_quorra returns the
 * first step with a matching id or None; the extra helpers write and read entries.
 */
#include "zelto/steps.hpp"

#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

namespace {
const ArgTable kStepArgs = {{"id", Mandatory, Str}, {"name", Mandatory, Str}};
} // namespace

py::object add_quorra(py::handle self, const py::kwargs& kw) {
    validate(kStepArgs, kw);
    py::object step = bound("Quorra")();
    step.attr("set_args")(**kw);
    py::getattr(self, ZN("quorras")).attr("append")(step);
    return step;
}

py::object get_quorra(py::handle self, py::handle tsid) {
    return first_with(py::getattr(self, ZN("quorras")), "id", tsid);
}

void set_extra_description(py::handle self, py::handle value) {
    // A false value, such as None or an empty string, is stored as an empty string.
    py::object text = truthy(value) ? py::reinterpret_borrow<py::object>(value) : py::str("");
    py::object extra = py::getattr(self, ZN("extra"));
    if (PyObject_SetItem(extra.ptr(), py::str("description").ptr(), text.ptr()) < 0)
        throw py::error_already_set();
}

py::object extra_entry(py::handle self, const char* key) {
    try {
        py::object extra = py::getattr(self, ZN("extra"));
        if (PyDict_CheckExact(extra.ptr())) {
            // The usual case, without raising and catching a KeyError on every read.
            PyObject* value = PyDict_GetItemWithError(extra.ptr(), py::str(key).ptr());
            if (value)
                return py::reinterpret_borrow<py::object>(value);
            if (PyErr_Occurred())
                throw py::error_already_set();
            // A missing key reads as an empty string, as any ordinary exception does below.
            return py::str("");
        }
        return extra[py::str(key)];
    } catch (py::error_already_set& e) {
        // Only Exception subclasses are swallowed; others, such as KeyboardInterrupt, propagate.
        if (!e.matches(PyExc_Exception))
            throw;
        return py::str("");
    }
}

} // namespace zelto
