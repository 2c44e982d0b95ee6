// zelto.datastructures: the family's attribute dictionary.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The interpreter's refusal of a missing attribute; a name that is no text
// gets the interpreter's refusal of such a name.
[[noreturn]] void raise_no_attribute(py::handle self, py::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        PyErr_Format(PyExc_TypeError, "attribute name must be string, not '%.200s'",
                     Py_TYPE(name.ptr())->tp_name);
    else
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'",
                     Py_TYPE(self.ptr())->tp_name, name.ptr());
    throw py::error_already_set();
}

// d.name reads d["name"] when normal attribute lookup finds nothing.
py::object attrdict_getattr(py::object self, py::object name) {
    // PyObject_GetItem goes through the subclass's own item lookup, so a subclass that overrides
    // __getitem__ is honoured here too.
    PyObject* r = PyObject_GetItem(self.ptr(), name.ptr());
    if (r)
        return py::reinterpret_steal<py::object>(r);
    // Only KeyError turns into AttributeError, so hasattr and getattr with a default work; any
    // other lookup error propagates as it is.
    if (!PyErr_ExceptionMatches(PyExc_KeyError))
        throw py::error_already_set();
    // The KeyError must be cleared before raise_no_attribute sets its own error.
    PyErr_Clear();
    raise_no_attribute(self, name);
}

void attrdict_setattr(py::object self, py::object name, py::object value) {
    // d.x = 1 stores d["x"] = 1 rather than an instance attribute.
    if (PyObject_SetItem(self.ptr(), name.ptr(), value.ptr()) < 0)
        throw py::error_already_set();
}

void attrdict_delattr(py::object self, py::object name) {
    if (PyObject_DelItem(self.ptr(), name.ptr()) == 0)
        return;
    // A missing key becomes AttributeError, just as on reading.
    if (!PyErr_ExceptionMatches(PyExc_KeyError))
        throw py::error_already_set();
    PyErr_Clear();
    raise_no_attribute(self, name);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Product-family data structures.";
    py::handle dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);
    // __getattr__ runs only after normal lookup fails, so d.keys is still the dict method even
    // when d["keys"] exists; setting and deleting reach the keys for every name.
    ClassBuilder(m, "AttrDict", {dict_type},
                 "A dict whose keys can also be read, set and deleted as attributes.")
        .method("__getattr__", &attrdict_getattr, py::arg("name"))
        .method("__setattr__", &attrdict_setattr, py::arg("name"), py::arg("value"))
        .method("__delattr__", &attrdict_delattr, py::arg("name"));
}
