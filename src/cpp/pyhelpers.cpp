/*
 * Thin wrappers over the CPython C API that turn its error returns, a negative int or a null
 * pointer, into py::error_already_set. Also holds helpers for formatting, weak references, calling
 * with a mapping as keywords, and moving exceptions in and out of the error indicator. Several
 * helpers branch on PY_VERSION_HEX, using the newer API where it exists and the older equivalents
 * before it.
 */
#include "zelto/pyhelpers.hpp"

namespace zelto {

// The reference is released and never dropped, so the returned handle stays valid without owning
// anything.
py::handle cached_import(const char* module, const char* attr) {
    py::object mod = py::module_::import(module);
    py::object value = attr ? py::object(mod.attr(attr)) : mod;
    return value.release(); // kept for the life of the process
}

py::object get_optional_attr(py::handle obj, py::handle name) {
    // The interpreter's own look-up that reports absence without raising
    // (only AttributeError counts as absent).
    PyObject* r = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    if (PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &r) < 0)
#else
    if (_PyObject_LookupAttr(obj.ptr(), name.ptr(), &r) < 0)
#endif
        throw py::error_already_set();
    // r is null when the attribute is absent, so the result is an empty object that tests false.
    return py::reinterpret_steal<py::object>(r);
}

bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0)
        throw py::error_already_set();
    return r != 0;
}

bool is_instance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0)
        throw py::error_already_set();
    return r != 0;
}

bool contains(py::handle container, py::handle key) {
    // Uses the in protocol, so for a dict this tests the keys.
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0)
        throw py::error_already_set();
    return r != 0;
}

py::str to_str(py::handle obj) {
    return steal_or_throw<py::str>(PyObject_Str(obj.ptr()));
}

py::str to_repr(py::handle obj) {
    return steal_or_throw<py::str>(PyObject_Repr(obj.ptr()));
}

std::string utf8(py::handle obj) {
    py::str s = to_str(obj);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p)
        throw py::error_already_set();
    return std::string(p, static_cast<size_t>(n));
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise_instance(py::handle exc) {
    // Raises the given instance itself, with its own type.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

py::object drop_microseconds(py::handle dt) {
    return dt.attr("replace")(py::arg("microsecond") = 0);
}

namespace {
ImportOnUse g_datetime{"datetime", "datetime"};
ImportOnUse g_timedelta{"datetime", "timedelta"};
} // namespace

bool is_datetime(py::handle obj) {
    return is_instance(obj, g_datetime.get());
}

bool is_timedelta(py::handle obj) {
    return is_instance(obj, g_timedelta.get());
}

py::str percent_format(py::handle format, py::handle args) {
    return steal_or_throw<py::str>(PyUnicode_Format(format.ptr(), args.ptr()));
}

py::str percent_format(const char* format, py::handle args) {
    return percent_format(py::str(format), args);
}

py::object concat(std::initializer_list<py::handle> pieces) {
    // Adds the pieces left to right with +, so str pieces join as text; an empty list raises
    // SystemError.
    auto it = pieces.begin();
    if (it == pieces.end())
        raise(PyExc_SystemError, "concat of no pieces");
    py::object sum = py::reinterpret_borrow<py::object>(*it);
    for (++it; it != pieces.end(); ++it)
        sum = steal_or_throw(PyNumber_Add(sum.ptr(), it->ptr()));
    return sum;
}

py::object weak_ref(py::handle obj) {
    return steal_or_throw(PyWeakref_NewRef(obj.ptr(), nullptr));
}

// Gives an empty object once the referent is gone; before 3.13, the borrowed referent becomes an
// owned reference.
py::object referent(py::handle ref) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* obj = nullptr;
    if (PyWeakref_GetRef(ref.ptr(), &obj) < 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
#else
    PyObject* obj = PyWeakref_GetObject(ref.ptr());
    if (!obj)
        throw py::error_already_set();
    return obj == Py_None ? py::object() : py::reinterpret_borrow<py::object>(obj);
#endif
}

bool py_equal(py::handle a, py::handle b) {
    return truthy(steal_or_throw(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ)));
}

namespace {
// The interpreter's text for a callable in call errors: "module.qualname()".
std::string function_text(py::handle fn) {
    // A C++ method bound to an element: name it by the element's class.
    py::object self = get_optional_attr(fn, "__self__");
    py::object name = get_optional_attr(fn, "__name__");
    // Builtin functions have a module as __self__, so they fall through to the qualname form.
    if (self && name && !PyModule_Check(self.ptr())) {
        py::handle cls = py::type::handle_of(self);
        return utf8(cls.attr("__module__")) + "." + utf8(cls.attr("__qualname__")) + "." + utf8(name) + "()";
    }
    py::object qualname = get_optional_attr(fn, "__qualname__");
    if (!qualname)
        return utf8(fn) + "()";
    py::object module = get_optional_attr(fn, "__module__");
    if (module && PyUnicode_Check(module.ptr()) && utf8(module) != "builtins")
        return utf8(module) + "." + utf8(qualname) + "()";
    return utf8(qualname) + "()";
}
} // namespace

void require_text_keys(py::handle dict) {
    for (auto item : py::reinterpret_borrow<py::dict>(dict))
        if (!PyUnicode_Check(item.first.ptr()))
            raise(PyExc_TypeError, "keywords must be strings");
}

py::object call_with_members(py::handle fn, py::handle mapping) {
    py::dict kw;
    // PyDict_Merge raises AttributeError for an object without keys(). That error is rewritten as
    // the interpreter's own TypeError text, for example "mod.f() argument after ** must be a
    // mapping, not int".
    if (PyDict_Merge(kw.ptr(), mapping.ptr(), 1) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, function_text(fn) + " argument after ** must be a mapping, not " +
                                   Py_TYPE(mapping.ptr())->tp_name);
    }
    require_text_keys(kw);
    return steal_or_throw(PyObject_Call(fn.ptr(), py::tuple().ptr(), kw.ptr()));
}

PyObject* take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalising makes value an instance. Attaching tb lets value alone carry the traceback, as
    // the result of PyErr_GetRaisedException does.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb)
        PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

py::object caught_exception(const py::error_already_set& e) {
#if PY_VERSION_HEX < 0x030C0000
    // Older versions keep the traceback apart, so it is attached to make the returned value carry
    // it.
    if (e.trace())
        PyException_SetTraceback(e.value().ptr(), e.trace().ptr());
#endif
    return e.value();
}

void restore_exception(PyObject* exc) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    // Restore steals three references: the type gets a new one, GetTraceback returns a new one,
    // and exc's own reference is handed over.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
#endif
}

} // namespace zelto
