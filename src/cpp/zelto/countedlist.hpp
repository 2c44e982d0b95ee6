// A list that counts its own changes, for the look-up indexes kept beside
// lists of elements: an index trusts what it read of such a list while the
// list and its stamp are the ones it saw, without reading the list again.
//
// It is a subclass of list (isinstance(x, list) holds; it prints, compares,
// iterates and pickles as a list) whose every mutating method and operator
// calls list's own and counts. Appending (append, extend, +=) keeps what was
// there in its place, so it does not renew the stamp; it only moves the
// optional shared count, as every other mutation does.
//
// Stamps come from one clock of the process: a list gets a new one when it is
// made and at every change, so no two lists, nor two states of one list, ever
// share one. An index may thus know a list by its address and stamp without
// keeping it alive: a list made later at the same address has another stamp.
//
// One module creates the type (make_counted_list_type) and exposes it; the
// others take it from there. Code that calls list's methods on such a list
// directly (list.append(x, v)) or changes it through the C API is not seen.
#pragma once

#include <Python.h>

#include <cstdint>

namespace zelto {

struct CountedList {
    PyListObject list;
    uint64_t stamp;   // renewed when made and by every mutation other than appending
    uint64_t* shared; // moved by every mutation, appending included; may be null
};

// The type, a new reference (null with an exception set on failure).
// `qualified_name` is the module's dotted name and the class name.
PyObject* make_counted_list_type(const char* qualified_name);

// A new empty list of `type` (a new reference, null on failure) whose
// mutations also move *shared (a count that lives as long as the process).
PyObject* new_counted_list(PyObject* type, uint64_t* shared);

inline bool is_counted_list(PyObject* obj, PyObject* type) {
    return reinterpret_cast<PyObject*>(Py_TYPE(obj)) == type;
}

inline const CountedList* as_counted(PyObject* obj) {
    return reinterpret_cast<const CountedList*>(obj);
}

} // namespace zelto
