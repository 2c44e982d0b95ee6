/*
 * Turns C++ argument descriptions into the Python rows that Sentrik.validate checks keyword
 * arguments against, then copies the accepted keywords onto an object. An ArgTable builds its list
 * of (name, need, type) tuples once, in prepare(), and keeps the interned names beside it in the
 * same order. validate() refuses a table whose list has not yet been built. validate_and_assign
 * sets attributes only after the check has returned.
 */
#include "zelto/argtable.hpp"

#include "zelto/module.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

namespace {
py::handle type_object(PyTypeObject& t) {
    return reinterpret_cast<PyObject*>(&t);
}

// Two-type cases become a list of both type objects in the order given, so StrOrDict and DictOrStr
// differ only in that order.
py::object type_pair(PyTypeObject& a, PyTypeObject& b) {
    py::list l;
    l.append(type_object(a));
    l.append(type_object(b));
    return l;
}
} // namespace

py::object arg_type(ArgType type) {
    switch (type) {
    case Str:
        return py::reinterpret_borrow<py::object>(type_object(PyUnicode_Type));
    case Int:
        return py::reinterpret_borrow<py::object>(type_object(PyLong_Type));
    case Bool:
        return py::reinterpret_borrow<py::object>(type_object(PyBool_Type));
    case Float:
        return py::reinterpret_borrow<py::object>(type_object(PyFloat_Type));
    case Dict:
        return py::reinterpret_borrow<py::object>(type_object(PyDict_Type));
    case List:
        return py::reinterpret_borrow<py::object>(type_object(PyList_Type));
    case IntOrStr:
        return type_pair(PyLong_Type, PyUnicode_Type);
    case StrOrDict:
        return type_pair(PyUnicode_Type, PyDict_Type);
    case DictOrStr:
        return type_pair(PyDict_Type, PyUnicode_Type);
    case StrOrBool:
        return type_pair(PyUnicode_Type, PyBool_Type);
    }
    // Reached only for a value outside the enum's listed cases.
    raise(PyExc_SystemError, "unknown argument type in an argument table");
}

// A non-null list_ means the rows were already converted, so a second call adds no duplicate names
// to names_.
void ArgTable::prepare() {
    if (list_)
        return;
    py::list list;
    for (const Arg& arg : rows_) {
        py::handle name = interned(arg.name);
        // names_ follows the rows' order, so assign_present can walk plain pointers instead of
        // unpacking each tuple.
        names_.push_back(name.ptr());
        list.append(py::make_tuple(name, static_cast<int>(arg.need), arg_type(arg.type)));
    }
    list_ = list.release().ptr(); // kept for the life of the process
}

// This row form carries a fourth element, the permitted values, for tables built by hand rather
// than through ArgTable.
py::tuple arg_row(const Arg& arg, py::handle valid_values) {
    return py::make_tuple(arg.name, static_cast<int>(arg.need), arg_type(arg.type), valid_values);
}

py::tuple arg_row(const Arg& arg) {
    return py::make_tuple(arg.name, static_cast<int>(arg.need), arg_type(arg.type));
}

void validate(py::handle table_list, py::handle kwargs) {
    py::object fn = py::getattr(bound(ZN("Sentrik")), ZN("validate"));
    py::tuple args = py::make_tuple(py::reinterpret_borrow<py::object>(table_list));
    // A None kwargs is passed as no keywords at all, not as a None mapping.
    steal_or_throw(PyObject_Call(fn.ptr(), args.ptr(), kwargs.is_none() ? nullptr : kwargs.ptr()));
}

void validate(const ArgTable& table, py::handle kwargs) {
    if (!table.list())
        raise(PyExc_SystemError, "argument table used before its module prepared it");
    validate(table.list(), kwargs);
}

void assign_present(py::handle self, const ArgTable& table, py::handle kwargs) {
    // Only keywords actually passed become attributes; an absent optional one leaves whatever the
    // object already holds.
    for (PyObject* name : table.names())
        if (contains(kwargs, name))
            py::setattr(self, name, kwargs[py::handle(name)]);
}

void validate_and_assign(py::handle self, const ArgTable& table, py::handle kwargs) {
    validate(table, kwargs);
    assign_present(self, table, kwargs);
}

void assign_present(py::handle self, py::handle table_list, py::handle kwargs) {
    // For a plain list table, each name is element 0 of its entry.
    for (py::handle entry : table_list) {
        py::object name = entry[py::int_(0)];
        if (contains(kwargs, name))
            py::setattr(self, name, kwargs[name]);
    }
}

} // namespace zelto
