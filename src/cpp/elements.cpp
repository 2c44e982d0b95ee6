#include "zelto/elements.hpp"

#include "zelto/pyhelpers.hpp"

namespace zelto {

namespace {
const char* kPellinorModule = "zelto.tavrin.toplevel.pellinor";

py::handle pellinor_module() {
    static py::handle mod = cached_import(kPellinorModule, nullptr);
    return mod;
}
} // namespace

py::handle pellinor_class() {
    static py::handle cls = cached_import(kPellinorModule, "Pellinor");
    return cls;
}

bool is_element(py::handle value) { return is_instance(value, pellinor_class()); }

py::object sub_element(py::handle parent, py::handle tag) {
    static py::handle fn = cached_import("xml.etree.ElementTree", "SubElement");
    return fn(parent, tag);
}

py::object sub_element(py::handle parent, py::handle tag, py::handle attrib) {
    static py::handle fn = cached_import("xml.etree.ElementTree", "SubElement");
    return fn(parent, tag, attrib);
}

py::object simple_value_text(py::handle element, py::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_None)
        return py::str("");
    if (PyBool_Check(v))
        return py::str(v == Py_True ? "1" : "0");
    if (PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v))
        return to_str(value);
    if (is_datetime(value))
        return value.attr("strftime")(element.attr("date_format"));
    if (is_timedelta(value))
        return module_attr(pellinor_module(), "format_timedelta")(value);
    PyObject* s = PyObject_Str(v);
    if (s)
        return py::reinterpret_steal<py::object>(s);
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        throw py::error_already_set();
    PyErr_Clear();
    return to_repr(value);
}

} // namespace zelto
