#include "zelto/writer.hpp"

#include "zelto/pyhelpers.hpp"

#include <datetime.h>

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
    return steal_or_throw(PyObject_Vectorcall(g_sub_element.get().ptr(), args, nargs, nullptr));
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

bool is_own_operation(py::handle obj, py::handle name, PyObject* installed) {
    PyTypeObject* tp = Py_TYPE(obj.ptr());
    if (!installed || tp->tp_getattro != PyObject_GenericGetAttr ||
        _PyType_Lookup(tp, name.ptr()) != installed)
        return false;
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {
        PyErr_Clear(); // no __dict__ to look in: take the general way
        return false;
    }
    int shadowed = PyDict_Contains(dict, name.ptr());
    Py_DECREF(dict);
    if (shadowed < 0) {
        PyErr_Clear();
        return false;
    }
    return shadowed == 0;
}

namespace {
// value.strftime(format) for a plain datetime and the default date format,
// formatted here; a null object where strftime itself must run.
py::object default_date_text(PyObject* value, PyObject* format) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI)
            throw py::error_already_set();
    }
    if (!PyDateTime_CheckExact(value) || !PyUnicode_Check(format) ||
        PyUnicode_CompareWithASCIIString(format, "%Y-%m-%dT%H:%M:%S") != 0)
        return py::object();
    int year = PyDateTime_GET_YEAR(value);
    if (year < 1000) // strftime writes such years unpadded, as the C library does
        return py::object();
    // YYYY-MM-DDTHH:MM:SS, each field zero-padded to its width.
    char text[19];
    auto put = [&text](int at, int value, int width) {
        for (int i = at + width - 1; i >= at; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, PyDateTime_GET_MONTH(value), 2);
    put(8, PyDateTime_GET_DAY(value), 2);
    put(11, PyDateTime_DATE_GET_HOUR(value), 2);
    put(14, PyDateTime_DATE_GET_MINUTE(value), 2);
    put(17, PyDateTime_DATE_GET_SECOND(value), 2);
    text[4] = text[7] = '-';
    text[10] = 'T';
    text[13] = text[16] = ':';
    const Py_ssize_t n = sizeof text;
    return steal_or_throw(PyUnicode_FromStringAndSize(text, n));
}
} // namespace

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
        if (py::object text = default_date_text(v, format.ptr()))
            return text;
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

const WriterExport& writer() {
    if (!g_writer) {
        auto* found = static_cast<const WriterExport*>(PyCapsule_Import(kWriterCapsule, 0));
        if (!found)
            throw py::error_already_set();
        g_writer = found;
    }
    return *g_writer;
}
} // namespace

void write_element(py::handle element, py::handle parent, const ChildRules& rules) {
    if (writer().write(element.ptr(), parent.ptr(), &rules) < 0)
        throw py::error_already_set();
}

void register_writer_rules(py::handle cls, const ChildRules& rules) {
    if (writer().register_rules(cls.ptr(), &rules) < 0)
        throw py::error_already_set();
}

bool write_element_text(py::handle element, PrettyText& out) {
    int done = writer().write_text(element.ptr(), &out);
    if (done < 0)
        throw py::error_already_set();
    return done == 0;
}

} // namespace zelto
