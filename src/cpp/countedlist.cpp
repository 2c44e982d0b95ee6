/*
 * Defines a list subtype whose mutating operations advance a per-list stamp and an optional shared
 * counter, so indexes built over the list can tell that it changed. Each wrapper, whether a method
 * or a slot, creates a Noted guard that counts once before and once after delegating to list's own
 * implementation. make_counted_list_type first looks up list's methods and then creates the type.
 * new_counted_list creates an instance and attaches the shared counter to it.
 */
#include "zelto/countedlist.hpp"

#include <vector>

namespace zelto {

namespace {

// Only ever incremented, so each new list and each non-appending change gets a stamp larger than
// any earlier one.
uint64_t g_clock = 0; // the last stamp given

// Counted before and after the list's own operation: an index read while it
// runs (an item's __eq__ or __del__, a sort key) does not outlive it.
void note(PyObject* self, bool appending) {
    // self must have CountedList's layout; new_counted_list checks this for the lists it makes.
    auto* counted = reinterpret_cast<CountedList*>(self);
    // Appending changes (append, extend, +=) leave the stamp as it is, while every counted change
    // bumps *shared when it is set.
    if (!appending)
        counted->stamp = ++g_clock;
    if (counted->shared)
        ++*counted->shared;
}

// note runs in the constructor and again in the destructor, so the second count happens even when
// the delegated call fails.
struct Noted {
    PyObject* self;
    bool appending;
    Noted(PyObject* s, bool a) : self(s), appending(a) { note(self, appending); }
    ~Noted() { note(self, appending); }
};

// list's methods, looked up once; our methods call them with self in front.
enum Method { Append, Extend, Insert, Pop, Remove, Clear, Sort, Reverse, MethodCount };
const char* const kMethodNames[MethodCount] = {"append", "extend", "insert", "pop",
                                               "remove", "clear",  "sort",   "reverse"};
PyObject* g_list_methods[MethodCount];

// Rebuilds the vectorcall array with self in front and any keyword values after the positionals,
// then calls the unbound list method, so self.insert(0, x) becomes list.insert(self, 0, x).
template <Method M>
PyObject* call_list_method(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    PyObject* small[8];
    std::vector<PyObject*> large;
    PyObject** all = small;
    // With 7 arguments, 8 slots are needed and fit the stack array; 8 arguments need 9 and use the
    // vector.
    if (total + 1 > Py_ssize_t(std::size(small))) {
        large.resize(size_t(total + 1));
        all = large.data();
    }
    all[0] = self;
    for (Py_ssize_t i = 0; i < total; ++i)
        all[i + 1] = args[i];
    Noted noted(self, M == Append || M == Extend);
    // nargs counts only self and the positionals; kwnames tells how many trailing entries are
    // keyword values.
    return PyObject_Vectorcall(g_list_methods[M], all, size_t(nargs + 1), kwnames);
}

template <Method M> PyMethodDef method_def(const char* doc) {
    return {kMethodNames[M],
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_list_method<M>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

PyMethodDef g_methods[] = {
    method_def<Append>("Append an item (counted)."),
    method_def<Extend>("Append the items of an iterable (counted)."),
    method_def<Insert>("Insert an item before an index (counted)."),
    method_def<Pop>("Remove and return the item at an index, the last by default (counted)."),
    method_def<Remove>("Remove the first item equal to a value (counted)."),
    method_def<Clear>("Remove every item (counted)."),
    method_def<Sort>("Sort in place (counted)."),
    method_def<Reverse>("Reverse in place (counted)."),
    {nullptr, nullptr, 0, nullptr},
};

// Index and slice assignment and deletion (null value) count as non-appending changes.
int assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    Noted noted(self, false);
    return PyList_Type.tp_as_mapping->mp_ass_subscript(self, key, value);
}

int assign_item(PyObject* self, Py_ssize_t i, PyObject* value) {
    Noted noted(self, false);
    return PyList_Type.tp_as_sequence->sq_ass_item(self, i, value);
}

PyObject* inplace_concat(PyObject* self, PyObject* other) {
    Noted noted(self, true);
    return PyList_Type.tp_as_sequence->sq_inplace_concat(self, other);
}

// Repetition counts as a non-appending change, whatever n is.
PyObject* inplace_repeat(PyObject* self, Py_ssize_t n) {
    Noted noted(self, false);
    return PyList_Type.tp_as_sequence->sq_inplace_repeat(self, n);
}

// A new list gets a fresh stamp; new_counted_list sets its shared pointer afterwards.
PyObject* make(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    PyObject* self = PyList_Type.tp_new(type, args, kwds);
    if (self)
        reinterpret_cast<CountedList*>(self)->stamp = ++g_clock;
    return self;
}

// __init__ replaces the contents, so it counts as a non-appending change.
int init(PyObject* self, PyObject* args, PyObject* kwds) {
    Noted noted(self, false);
    return PyList_Type.tp_init(self, args, kwds);
}

// A heap type's instances hold a reference to their type; it is released only after list's dealloc
// has freed the object.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyList_Type.tp_dealloc(self);
    Py_DECREF(type);
}

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>("A list that counts its own changes.")},
    {Py_tp_methods, g_methods},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign_subscript)},
    {Py_sq_ass_item, reinterpret_cast<void*>(&assign_item)},
    {Py_sq_inplace_concat, reinterpret_cast<void*>(&inplace_concat)},
    {Py_sq_inplace_repeat, reinterpret_cast<void*>(&inplace_repeat)},
    {Py_tp_new, reinterpret_cast<void*>(&make)},
    {Py_tp_init, reinterpret_cast<void*>(&init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
    {0, nullptr},
};

} // namespace

// List methods are fetched on the first call and reused; a failed look-up returns null with the
// error set, and the missing ones are tried again on the next call.
PyObject* make_counted_list_type(const char* qualified_name) {
    for (int m = 0; m < MethodCount; ++m) {
        if (g_list_methods[m])
            continue;
        g_list_methods[m] =
            PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyList_Type), kMethodNames[m]);
        if (!g_list_methods[m])
            return nullptr;
    }
    static PyType_Spec spec;
    spec.name = qualified_name;
    spec.basicsize = int(sizeof(CountedList));
    spec.itemsize = 0;
    spec.flags = Py_TPFLAGS_DEFAULT;
    spec.slots = g_slots;
    return PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(&PyList_Type));
}

PyObject* new_counted_list(PyObject* type, uint64_t* shared) {
    PyObject* list = PyObject_CallNoArgs(type);
    // Rejects a call that returns some other object or a subtype with a different size, because
    // shared is written at CountedList's offset.
    if (list && (Py_TYPE(list) != reinterpret_cast<PyTypeObject*>(type) ||
                 Py_TYPE(list)->tp_basicsize != Py_ssize_t(sizeof(CountedList)))) {
        Py_DECREF(list);
        PyErr_SetString(PyExc_TypeError, "not a counted list type");
        return nullptr;
    }
    if (list)
        reinterpret_cast<CountedList*>(list)->shared = shared;
    return list;
}

} // namespace zelto
