// Attribute writes an index must see, seen as they happen.
//
// A module names the attributes its index reads and a count to move; the
// classes whose instances it reads get a __setattr__ and a __delattr__ of
// ours (subclasses inherit them) that do object's own and, when the name is
// one of those (or __dict__, __class__) and the object one the index holds,
// move the count before and after the write. Nothing is moved while objects
// are built, before an index holds them.
//
// What is not seen: object.__setattr__ called directly, writes into the
// mapping vars(obj) returns, C code writing the instance dictionary. A class
// that defines its own __setattr__ or __delattr__ is not covered, and an
// index reads its instances at every look-up.
//
// One watch per module (the state lives in the module's copy of this code).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace zelto {
namespace py = pybind11;

// Sets up the module's watch: writes of `names` (interned here) on held
// objects move *count. Call once, before install.
void watch_attribute_writes(std::initializer_list<const char*> names, uint64_t* count);

// Gives `cls` our __setattr__ and __delattr__, unless it (or a base) defines
// its own; false then, and its instances are not covered.
bool install_attribute_watch(py::handle cls);

// The reads of one index: the objects it read through are held (alive, and
// watched while held) and the versions of their classes kept, so that a
// change of one of those classes is seen too.
class WatchedReads {
  public:
    WatchedReads() = default;
    WatchedReads(const WatchedReads&) = delete;
    WatchedReads& operator=(const WatchedReads&) = delete;
    ~WatchedReads() { clear(); }

    // obj.<name> when the walk's getattr provably gives the entry of obj's
    // own __dict__ (generic lookup, no class attribute it could come from) and
    // writes of it on obj are seen; null otherwise. obj is held from now on.
    // `name` must be one the watch was set up with.
    py::object read(py::handle obj, PyObject* name);

    // No class read through was changed since (its attributes, its bases).
    bool current() const {
        for (const auto& [type, version] : versions_)
            if (reinterpret_cast<PyTypeObject*>(type.ptr())->tp_version_tag != version)
                return false;
        return true;
    }

    void clear();

  private:
    bool hold(PyObject* obj);
    std::vector<py::object> held_;
    std::vector<std::pair<py::object, unsigned>> versions_;
};

} // namespace zelto
