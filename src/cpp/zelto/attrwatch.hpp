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
// An index holds nothing it read: the objects are known by address (never
// read through), their classes through weak references. A count that moves
// leaves every index out of date, so every address held is forgotten then,
// and one whose object died can mislead no more than once: a write on a new
// object at that address moves the count for nothing.
//
// One watch per module (the state lives in the module's copy of this code).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelto {
namespace py = pybind11;

// Sets up the module's watch: writes of `names` (interned here) on held
// objects move *count. Call once, before install.
void watch_attribute_writes(std::initializer_list<const char*> names, uint64_t* count);

// Moves the count for a change seen another way (a dictionary watcher): every
// index is out of date, and what they hold is forgotten.
void reads_changed();

// Gives `cls` our __setattr__ and __delattr__, unless it (or a base) defines
// its own; false then, and its instances are not covered.
bool install_attribute_watch(py::handle cls);

// The reads of one index: the objects it read through are held (watched
// while held; not kept alive) and the versions of their classes kept, so that
// a change of one of those classes is seen too. Only its index's look-ups use
// it, and those do not nest (the index's busy mark).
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

    // No class read through was changed since (its attributes, its bases),
    // nor has gone.
    bool current() const;

    // Runs no Python code.
    void clear();

  private:
    struct Version {
        PyObject* type; // the address, read only while `ref` is alive
        py::object ref; // a weak reference to it
        unsigned tag;
    };
    bool hold(PyObject* obj);
    std::vector<PyObject*> held_; // addresses, never read through
    uint64_t epoch_ = 0;          // when they were registered
    std::vector<Version> versions_;
};

} // namespace zelto
