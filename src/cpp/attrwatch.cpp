#include "zelto/attrwatch.hpp"

#include "zelto/pyhelpers.hpp"

#include <algorithm>
#include <unordered_map>

namespace zelto {

namespace {

struct State {
    std::vector<PyObject*> names; // interned, __dict__ and __class__ among them
    uint64_t* count = nullptr;
    std::unordered_map<PyObject*, uint32_t> held; // address -> number of WatchedReads holding it
    uint64_t epoch = 0;                           // moved when `held` is forgotten
    std::vector<PyObject*> setattrs;              // our descriptors, one per class given them
    std::vector<PyObject*> delattrs;
    PyObject* setattr_name = nullptr;
    PyObject* delattr_name = nullptr;
};
State* g = nullptr; // never freed: objects must not be released after the interpreter ends

// Whether writing attribute `name` may change what an index read. Names
// reaching __setattr__ through setattr() are interned; any other is compared.
bool watched_name(PyObject* name) {
    if (!PyUnicode_CheckExact(name))
        return true;
    for (PyObject* n : g->names)
        if (n == name)
            return true;
    if (PyUnicode_CHECK_INTERNED(name))
        return false;
    for (PyObject* n : g->names)
        if (PyUnicode_Compare(name, n) == 0)
            return true;
    return false;
}

// Every index is out of date: what they hold is forgotten.
void moved() {
    ++*g->count;
    g->held.clear();
    ++g->epoch;
}

// object's own write; counted before and after, so that a look-up run while
// it runs (an old value's __del__) does not trust what it reads then.
int watched_set(PyObject* self, PyObject* name, PyObject* value) {
    bool seen = watched_name(name) && g->held.count(self) != 0;
    if (seen)
        moved();
    int done = PyObject_GenericSetAttr(self, name, value);
    if (seen)
        moved();
    return done;
}

PyObject* setattr_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "expected 2 arguments, got %zd", nargs);
        return nullptr;
    }
    if (watched_set(self, args[0], args[1]) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* delattr_method(PyObject* self, PyObject* name) {
    if (watched_set(self, name, nullptr) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef g_setattr_def = {"__setattr__",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&setattr_method)),
                             METH_FASTCALL, "Implement setattr(self, name, value)."};
PyMethodDef g_delattr_def = {"__delattr__", &delattr_method, METH_O, "Implement delattr(self, name)."};

bool ours(const std::vector<PyObject*>& descrs, PyObject* found) {
    return found && std::find(descrs.begin(), descrs.end(), found) != descrs.end();
}

bool covered(PyTypeObject* type) {
    return ours(g->setattrs, _PyType_Lookup(type, g->setattr_name)) &&
           ours(g->delattrs, _PyType_Lookup(type, g->delattr_name));
}

void set_descriptor(py::handle cls, PyObject* name, PyMethodDef* def, std::vector<PyObject*>& descrs) {
    PyObject* descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def);
    if (!descr)
        throw py::error_already_set();
    descrs.push_back(descr); // kept for the life of the process
    if (PyObject_SetAttr(cls.ptr(), name, descr) < 0)
        throw py::error_already_set();
}

} // namespace

void watch_attribute_writes(std::initializer_list<const char*> names, uint64_t* count) {
    g = new State();
    for (const char* name : names)
        g->names.push_back(interned(name).ptr());
    g->names.push_back(interned("__dict__").ptr());
    g->names.push_back(interned("__class__").ptr());
    g->count = count;
    g->setattr_name = interned("__setattr__").ptr();
    g->delattr_name = interned("__delattr__").ptr();
}

void reads_changed() {
    moved();
}

bool install_attribute_watch(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (covered(type))
        return true;
    // Only over object's own: a class with a write of its own keeps it.
    if (_PyType_Lookup(type, g->setattr_name) != _PyType_Lookup(&PyBaseObject_Type, g->setattr_name) ||
        _PyType_Lookup(type, g->delattr_name) != _PyType_Lookup(&PyBaseObject_Type, g->delattr_name))
        return false;
    set_descriptor(cls, g->setattr_name, &g_setattr_def, g->setattrs);
    set_descriptor(cls, g->delattr_name, &g_delattr_def, g->delattrs);
    return covered(type);
}

bool WatchedReads::hold(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_getattro != PyObject_GenericGetAttr || !covered(type))
        return false;
#if PY_VERSION_HEX >= 0x030C0000
    PyUnstable_Type_AssignVersionTag(type);
#endif
    unsigned tag = type->tp_version_tag;
    if (tag == 0)
        return false; // no version to compare: changes of the class would not be seen
    PyObject* as_object = reinterpret_cast<PyObject*>(type);
    auto known = std::find_if(versions_.begin(), versions_.end(),
                              [as_object](const Version& v) { return v.type == as_object; });
    if (known == versions_.end()) {
        py::object ref = weak_ref(as_object); // may collect: nothing read before is used after
        versions_.push_back({as_object, std::move(ref), tag});
    } else if (known->tag != tag || referent(known->ref).ptr() != as_object) {
        return false; // changed (or another class at that address) since it was read: the index is stale
    }
    if (epoch_ != g->epoch) { // forgotten meanwhile
        held_.clear();
        epoch_ = g->epoch;
    }
    ++g->held[obj];
    held_.push_back(obj);
    return true;
}

bool WatchedReads::current() const {
    for (const Version& v : versions_) {
        py::object type = referent(v.ref);
        if (type.ptr() != v.type || reinterpret_cast<PyTypeObject*>(v.type)->tp_version_tag != v.tag)
            return false;
    }
    return true;
}

py::object WatchedReads::read(py::handle obj, PyObject* name) {
    if (!g || !hold(obj.ptr()))
        return {};
    PyObject* on_type = _PyType_Lookup(Py_TYPE(obj.ptr()), name);
    if (on_type && (Py_TYPE(on_type)->tp_descr_get || Py_TYPE(on_type)->tp_descr_set))
        return {};
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (!value) {
        PyErr_Clear(); // the walk meets it again when it reads this one
        return {};
    }
    if (value == on_type) { // may be the class's value: not known to be obj's own
        Py_DECREF(value);
        return {};
    }
    return py::reinterpret_steal<py::object>(value);
}

void WatchedReads::clear() {
    if (g && epoch_ == g->epoch)
        for (PyObject* obj : held_) {
            auto it = g->held.find(obj);
            if (it != g->held.end() && --it->second == 0)
                g->held.erase(it);
        }
    held_.clear();
    // Weak references to classes, released once the reads are empty (no code runs on their end).
    std::vector<Version> old;
    old.swap(versions_);
}

} // namespace zelto
