#include "zelto/writer.hpp"

#include "zelto/pyhelpers.hpp"

namespace zelto {

namespace {
// Resolved at first use: the element module itself links these helpers.
ImportOnUse g_pellinor_module{"zelto.tavrin.toplevel.pellinor"};
ImportOnUse g_pellinor_class{"zelto.tavrin.toplevel.pellinor", "Pellinor"};
ImportOnUse g_sub_element{"xml.etree.ElementTree", "SubElement"};

py::handle pellinor_module() {
    return g_pellinor_module.get();
}
} // namespace

py::handle pellinor_class() {
    return g_pellinor_class.get();
}

bool is_element(py::handle value) {
    // isinstance() itself starts with this subtype test; only a miss needs the full protocol.
    if (PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(pellinor_class().ptr())))
        return true;
    return is_instance(value, pellinor_class());
}

namespace {
py::object call_sub_element(PyObject* const* args, size_t nargs) {
    PyObject* r = PyObject_Vectorcall(g_sub_element.get().ptr(), args, nargs, nullptr);
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}
} // namespace

py::object sub_element(py::handle parent, py::handle tag) {
    PyObject* args[] = {parent.ptr(), tag.ptr()};
    return call_sub_element(args, 2);
}

py::object sub_element(py::handle parent, py::handle tag, py::handle attrib) {
    PyObject* args[] = {parent.ptr(), tag.ptr(), attrib.ptr()};
    return call_sub_element(args, 3);
}

py::object simple_value_text(py::handle element, py::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_None)
        return py::str("");
    if (PyBool_Check(v))
        return py::str(v == Py_True ? "1" : "0");
    if (PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v))
        return to_str(value);
    if (is_datetime(value)) {
        py::object format = py::getattr(element, ZN("date_format"));
        return py::getattr(value, ZN("strftime"))(format);
    }
    if (is_timedelta(value))
        return py::getattr(pellinor_module(), ZN("format_timedelta"))(value);
    PyObject* s = PyObject_Str(v);
    if (s)
        return py::reinterpret_steal<py::object>(s);
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        throw py::error_already_set();
    PyErr_Clear();
    return to_repr(value);
}

namespace {
// The element-base module's writer, found at first use (that module loads
// the shared helpers itself, so it cannot be resolved when they load).
const WriterExport* g_writer = nullptr;
} // namespace

void write_element(py::handle element, py::handle parent, const ChildRules& rules) {
    if (!g_writer) {
        auto* found = static_cast<const WriterExport*>(PyCapsule_Import(kWriterCapsule, 0));
        if (!found)
            throw py::error_already_set();
        g_writer = found;
    }
    if (g_writer->write(element.ptr(), parent.ptr(), &rules) < 0)
        throw py::error_already_set();
}

} // namespace zelto
