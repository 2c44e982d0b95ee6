// What the look-up indexes kept beside Python objects share (the clients index
// of the server, the id index of a test case's lists).
#pragma once

#include "zelto/pyhelpers.hpp"

#include <pybind11/pybind11.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelto {
namespace py = pybind11;

// Values whose == agrees with their hash and that equal themselves (str, int,
// bool, float but NaN, None): as dictionary keys they give the same answers as
// a walk that compares them.
inline bool plain_key(PyObject* v) {
    if (v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v))
        return true;
    return PyFloat_CheckExact(v) && !std::isnan(PyFloat_AS_DOUBLE(v));
}

// Dictionary watchers came with Python 3.12. Without them an index cannot
// see a dictionary it read changed behind its back.
#if PY_VERSION_HEX >= 0x030C0000
#define ZELTO_WATCHERS 1

// Whether a watched dictionary's event may change what a look-up reads
// through the keys `names`: a write of one of them (or of a key that is no
// exact str, which might equal one), a clear, a copy into it. Its end is
// not: a dictionary an index reads is held by an object the index holds,
// and only a write of that object's attribute (seen) lets it go.
inline bool event_touches(PyDict_WatchEvent event, PyObject* key, std::initializer_list<PyObject*> names) {
    if (event == PyDict_EVENT_DEALLOCATED)
        return false;
    if (event != PyDict_EVENT_ADDED && event != PyDict_EVENT_MODIFIED && event != PyDict_EVENT_DELETED)
        return true;
    if (!key || !PyUnicode_CheckExact(key))
        return true;
    for (PyObject* name : names)
        if (key == name || PyUnicode_Compare(key, name) == 0)
            return true;
    return false;
}

inline void watch_dict(int watcher, py::handle dict) {
    if (PyDict_Watch(watcher, dict.ptr()) < 0)
        throw py::error_already_set();
}

#endif

// C++ data kept beside Python objects, one entry per live object: the entry
// is dropped when its object dies (a weak reference's callback). An object
// whose type takes no weak references gets none. Make one with new and never
// destroy it: Python objects must not be released after the interpreter ends.
// An entry must not keep its object alive (nor anything that does): nothing
// the collector can see leads from the object to it.
template <typename T> class SideTable {
  public:
    // The entry of `owner`, made at first use; null when owner takes no weak references.
    T* of(py::handle owner) {
        dropped_.clear(); // not inside the callback that dropped them
        auto found = entries_.find(owner.ptr());
        if (found != entries_.end())
            return found->second.value.get();
        if (!PyType_SUPPORTS_WEAKREFS(Py_TYPE(owner.ptr())))
            return nullptr;
        PyObject* key = owner.ptr();
        py::cpp_function drop([this, key](py::handle) {
            auto it = entries_.find(key);
            if (it == entries_.end())
                return;
            // Out of the table first: what the entry releases may run code that uses the table.
            std::unique_ptr<T> value = std::move(it->second.value);
            dropped_.push_back(std::move(it->second.ref));
            entries_.erase(it);
        });
        py::object ref = steal_or_throw(PyWeakref_NewRef(owner.ptr(), drop.ptr()));
        // Making the reference may collect, and a look-up run then may have made the entry.
        auto placed = entries_.try_emplace(key, Entry{std::move(ref), std::make_unique<T>()});
        return placed.first->second.value.get();
    }

    // The entry of `owner` if it has one, else null (none is made).
    T* find(py::handle owner) {
        auto found = entries_.find(owner.ptr());
        return found == entries_.end() ? nullptr : found->second.value.get();
    }

  private:
    struct Entry {
        py::object ref; // the weak reference whose callback drops the entry
        std::unique_ptr<T> value;
    };
    std::unordered_map<PyObject*, Entry> entries_;
    std::vector<py::object> dropped_; // weak references of dropped entries, released at the next look-up
};

// The mark of an index a look-up is using: a look-up that comes back to it
// meanwhile (from a finalizer, a weak reference's callback, the collector, an
// id's __eq__) finds it set and walks instead.
class Busy {
  public:
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { flag_ = false; }

  private:
    bool& flag_;
};

} // namespace zelto
