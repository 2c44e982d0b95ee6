// Small helpers over the Python object model, shared by every module.
//
// All of them follow Python's own rules: "has an attribute" is hasattr (only
// AttributeError means absent), truth is PyObject_IsTrue, text is str()/repr().
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace zelto {
namespace py = pybind11;

// An interned Python string that lives for the whole process.
// Use through ZN("name"): one lookup table entry per call site.
inline py::handle interned(const char* s) {
    PyObject* p = PyUnicode_InternFromString(s);
    if (!p)
        throw py::error_already_set();
    return p; // deliberately kept alive for the life of the process
}
#define ZN(s)                                                                                            \
    ([]() -> ::pybind11::handle {                                                                        \
        static ::pybind11::handle zn_cached = ::zelto::interned(s);                                      \
        return zn_cached;                                                                                \
    }())

// A Python object imported once and kept for the life of the process.
// Usage: static py::handle dt = cached_import("datetime", "datetime");
py::handle cached_import(const char* module, const char* attr);

// getattr that reports absence (AttributeError only) as a null object.
py::object get_optional_attr(py::handle obj, py::handle name);
inline py::object get_optional_attr(py::handle obj, const char* name) {
    return get_optional_attr(obj, py::str(name));
}

// Python's hasattr, except that errors other than AttributeError propagate.
inline bool has_attr(py::handle obj, py::handle name) { return bool(get_optional_attr(obj, name)); }
inline bool has_attr(py::handle obj, const char* name) { return bool(get_optional_attr(obj, name)); }

// Truth test (PyObject_IsTrue), raising on error.
bool truthy(py::handle obj);

// isinstance(obj, cls), raising on error.
bool is_instance(py::handle obj, py::handle cls);

// `key in mapping` (presence, whatever the value).
bool contains(py::handle container, py::handle key);
inline bool contains(py::handle container, const char* key) { return contains(container, py::str(key)); }

// str(obj) and repr(obj) as Python objects.
py::str to_str(py::handle obj);
py::str to_repr(py::handle obj);

// UTF-8 text of str(obj).
std::string utf8(py::handle obj);

// Look a collaborator up on a module at call time, so tests can patch it there.
inline py::object module_attr(py::handle module, const char* name) { return py::getattr(module, name); }

// Raise a Python exception of the given type with a message.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Raise an exception instance as it is (Python's `raise exc`).
[[noreturn]] void raise_instance(py::handle exc);

// datetime helpers: value.replace(microsecond=0).
py::object drop_microseconds(py::handle dt);
bool is_datetime(py::handle obj);
bool is_timedelta(py::handle obj);

} // namespace zelto
