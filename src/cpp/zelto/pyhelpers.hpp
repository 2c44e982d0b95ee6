// Small helpers over the Python object model, shared by every module.
//
// All of them follow Python's own rules: "has an attribute" is hasattr (only
// AttributeError means absent), truth is PyObject_IsTrue, text is str()/repr().
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelto {
namespace py = pybind11;

// An interned Python string that lives for the whole process.
inline py::handle interned(const char* s) {
    PyObject* p = PyUnicode_InternFromString(s);
    if (!p)
        throw py::error_already_set();
    return p; // deliberately kept alive for the life of the process
}

// ZN("name"): the interned name, made at first use and kept in a slot of its
// own per literal (a constant-initialised variable, so no C++ guard is held
// while Python runs; the interpreter lock orders the store).
template <size_t N> struct NameLiteral {
    char text[N];
    constexpr NameLiteral(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};
template <NameLiteral S> inline PyObject* interned_slot = nullptr;
template <NameLiteral S> inline py::handle interned_name() {
    PyObject*& slot = interned_slot<S>;
    if (!slot)
        slot = interned(S.text).ptr();
    return slot;
}
#define ZN(s) (::zelto::interned_name<::zelto::NameLiteral(s)>())

// A Python object imported once and kept for the life of the process.
py::handle cached_import(const char* module, const char* attr);

// A module (or one of its attributes) resolved at first use and kept for the
// life of the process, for shared helpers that cannot resolve it when their
// module loads:
//     ImportOnUse g_sub_element{"xml.etree.ElementTree", "SubElement"};   // namespace scope
//     g_sub_element.get()
// No C++ lock is held while Python runs (a function-local static would hold
// its guard while the import waits for the interpreter lock: two threads
// deadlock, and so does a child forked meanwhile). The interpreter lock orders
// the store; two threads racing resolve the same object twice, harmlessly.
class ImportOnUse {
  public:
    constexpr ImportOnUse(const char* module, const char* attr = nullptr) : module_(module), attr_(attr) {}
    py::handle get() {
        if (!value_)
            value_ = cached_import(module_, attr_).ptr();
        return value_;
    }

  private:
    const char* module_;
    const char* attr_;
    PyObject* value_ = nullptr;
};

// getattr that reports absence (AttributeError only) as a null object.
py::object get_optional_attr(py::handle obj, py::handle name);
inline py::object get_optional_attr(py::handle obj, const char* name) {
    return get_optional_attr(obj, py::str(name));
}

// Python's hasattr, except that errors other than AttributeError propagate.
inline bool has_attr(py::handle obj, py::handle name) {
    return bool(get_optional_attr(obj, name));
}
inline bool has_attr(py::handle obj, const char* name) {
    return bool(get_optional_attr(obj, name));
}

// Truth test (PyObject_IsTrue), raising on error.
bool truthy(py::handle obj);

// isinstance(obj, cls), raising on error.
bool is_instance(py::handle obj, py::handle cls);

// `key in mapping` (presence, whatever the value).
bool contains(py::handle container, py::handle key);
inline bool contains(py::handle container, const char* key) {
    return contains(container, py::str(key));
}

// str(obj) and repr(obj) as Python objects.
py::str to_str(py::handle obj);
py::str to_repr(py::handle obj);

// UTF-8 text of str(obj).
std::string utf8(py::handle obj);

// The one way to take the new reference a C API call returns: null means the
// call raised, and that exception is thrown.
//     py::object n = steal_or_throw(PyNumber_Long(value.ptr()));
template <typename T = py::object> T steal_or_throw(PyObject* result) {
    if (!result)
        throw py::error_already_set();
    return py::reinterpret_steal<T>(result);
}

// The one %-formatting: Python's `format % args`, args a tuple or one value
// that is no tuple.
py::str percent_format(const char* format, py::handle args);
py::str percent_format(py::handle format, py::handle args);

// The one concatenation: Python's `a + b + ...`, left to right (text, lists,
// numbers alike). Pieces that must read as text are passed through to_str().
py::object concat(std::initializer_list<py::handle> pieces);

// Raise a Python exception of the given type with a message.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Raise an exception instance as it is (Python's `raise exc`).
[[noreturn]] void raise_instance(py::handle exc);

// datetime helpers: value.replace(microsecond=0).
py::object drop_microseconds(py::handle dt);
bool is_datetime(py::handle obj);
bool is_timedelta(py::handle obj);

// weakref.ref(obj), without a callback.
py::object weak_ref(py::handle obj);

// What a weak reference refers to (a new reference), or null once it has gone.
py::object referent(py::handle ref);

// Python's `a == b` (no identity short cut).
bool py_equal(py::handle a, py::handle b);

// The interpreter's refusal of named values whose names are not text: a
// TypeError "keywords must be strings" when a key of the dictionary is no str.
void require_text_keys(py::handle dict);

// fn(**mapping): the mapping's members as named values, with the interpreter's
// own refusals of a value that is no mapping and of keys that are not text.
py::object call_with_members(py::handle fn, py::handle mapping);

// record.set_args(**mapping): hands a client's dictionary to a sub-record,
// which checks it itself.
inline void set_args_from(py::handle record, py::handle mapping) {
    call_with_members(py::getattr(record, "set_args"), mapping);
}

// The pending exception taken out of the interpreter (a new reference, or
// null), and put back (stealing it): for work that must run in between.
PyObject* take_exception();
void restore_exception(PyObject* exc);

// The exception of `e` as an except clause gives it, carrying its traceback
// (before Python 3.12 the traceback is kept beside it until then): what
// logging's exc_info and the handled exception must be given.
py::object caught_exception(const py::error_already_set& e);

} // namespace zelto
