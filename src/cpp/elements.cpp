/*
 * Shared helpers for element classes: lazy access to the Pellinor base class and ElementTree's
 * SubElement, turning a Python value into element text, checking and copying keyword arguments
 * onto objects, and calling a function with a mapping's entries as keywords. Imports are deferred
 * to first use through ImportOnUse. The keyword helpers follow one order: validate against an
 * argument definition through Sentrik.validate, then set as attributes only the names that were
 * passed.
 */
#include "zelto/elements.hpp"

#include "zelto/pyhelpers.hpp"

#include <string>

namespace zelto {

namespace {
// Resolved at first use: the element module itself links these helpers.
ImportOnUse g_pellinor_module{"zelto.tavrin.toplevel.pellinor"};
ImportOnUse g_pellinor_class{"zelto.tavrin.toplevel.pellinor", "Pellinor"};
ImportOnUse g_sub_element{"xml.etree.ElementTree", "SubElement"};

py::handle pellinor_module() { return g_pellinor_module.get(); }
} // namespace

py::handle pellinor_class() { return g_pellinor_class.get(); }

bool is_element(py::handle value) {
    // isinstance() itself starts with this subtype test; only a miss needs the full protocol.
    if (PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(pellinor_class().ptr())))
        return true;
    return is_instance(value, pellinor_class());
}

namespace {
// args is borrowed for the call only; a null result becomes a C++ exception carrying the pending
// Python error.
py::object call_sub_element(PyObject* const* args, size_t nargs) {
    PyObject* r = PyObject_Vectorcall(g_sub_element.get().ptr(), args, nargs, nullptr);
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}
} // namespace

py::object sub_element(py::handle parent, py::handle tag) {
    PyObject* args[] = {parent.ptr(), tag.ptr()};
    return call_sub_element(args, 2);
}

py::object sub_element(py::handle parent, py::handle tag, py::handle attrib) {
    PyObject* args[] = {parent.ptr(), tag.ptr(), attrib.ptr()};
    return call_sub_element(args, 3);
}

// bool is tested before int because True is also an int and would otherwise take the int path,
// instead of becoming "1".
py::object simple_value_text(py::handle element, py::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_None)
        return py::str("");
    if (PyBool_Check(v))
        return py::str(v == Py_True ? "1" : "0");
    if (PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v))
        return to_str(value);
    // A datetime is formatted with the element's own date_format; a timedelta is formatted by the
    // Pellinor module's format_timedelta.
    if (is_datetime(value)) {
        py::object format = py::getattr(element, ZN("date_format"));
        return py::getattr(value, ZN("strftime"))(format);
    }
    if (is_timedelta(value))
        return py::getattr(pellinor_module(), ZN("format_timedelta"))(value);
    PyObject* s = PyObject_Str(v);
    if (s)
        return py::reinterpret_steal<py::object>(s);
    // Only an Exception raised by __str__ falls back to repr; KeyboardInterrupt and other
    // BaseExceptions propagate.
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        throw py::error_already_set();
    PyErr_Clear();
    return to_repr(value);
}

} // namespace zelto

namespace zelto {

namespace types {
// Borrowed handles to the built-in type objects, which exist for the whole interpreter's life.
py::handle str_() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }
py::handle int_() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
py::handle bool_() { return reinterpret_cast<PyObject*>(&PyBool_Type); }
py::handle float_() { return reinterpret_cast<PyObject*>(&PyFloat_Type); }
py::handle dict_() { return reinterpret_cast<PyObject*>(&PyDict_Type); }
py::handle list_() { return reinterpret_cast<PyObject*>(&PyList_Type); }
// int comes first, then str.
py::list int_or_str() {
    py::list l;
    l.append(int_());
    l.append(str_());
    return l;
}
} // namespace types

py::tuple arg_entry(const char* name, int mandatory, py::handle type) {
    return py::make_tuple(name, mandatory, type);
}

py::tuple arg_entry(const char* name, int mandatory, py::handle type, py::handle valid_keys) {
    return py::make_tuple(name, mandatory, type, valid_keys);
}

// Sentrik is read from the module passed in; validate's result is discarded, so only a raised
// exception matters.
void validate(py::handle module, py::handle args_def, py::handle kwargs) {
    py::object fn = module_attr(module, "Sentrik").attr("validate");
    PyObject* args = PyTuple_Pack(1, args_def.ptr());
    if (!args)
        throw py::error_already_set();
    py::object args_holder = py::reinterpret_steal<py::object>(args);
    PyObject* r = PyObject_Call(fn.ptr(), args, kwargs.is_none() ? nullptr : kwargs.ptr());
    if (!r)
        throw py::error_already_set();
    Py_DECREF(r);
}

// Each entry's element 0 is the name; names missing from kwargs are skipped.
void assign_present(py::handle self, py::handle args_def, py::handle kwargs) {
    for (py::handle entry : args_def) {
        py::object name = entry[py::int_(0)];
        if (contains(kwargs, name))
            py::setattr(self, name, kwargs[name]);
    }
}

void validate_and_assign(py::handle module, py::handle self, py::handle args_def, py::handle kwargs) {
    validate(module, args_def, kwargs);
    assign_present(self, args_def, kwargs);
}

// When the keyword is absent, default_value is assigned, so the attribute always ends up set.
void assign_or_default(py::handle self, const char* name, py::handle kwargs, py::handle default_value) {
    py::str key(name);
    if (contains(kwargs, key))
        py::setattr(self, key, kwargs[key]);
    else
        py::setattr(self, key, default_value);
}

} // namespace zelto

namespace zelto {

// Uses ==, so an __eq__ returning a non-bool has its truth tested, and a raising comparison
// propagates.
bool py_equal(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r)
        throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}

namespace {
// The interpreter's text for a callable in call errors: "module.qualname()".
std::string function_text(py::handle fn) {
    // A C++ method bound to an element: name it by the element's class.
    py::object self = get_optional_attr(fn, "__self__");
    py::object name = get_optional_attr(fn, "__name__");
    // A method bound to an instance of pkg.mod.Job and named run gives "pkg.mod.Job.run()"; a
    // builtin bound to its module skips this branch.
    if (self && name && !PyModule_Check(self.ptr())) {
        py::handle cls = py::type::handle_of(self);
        return utf8(cls.attr("__module__")) + "." + utf8(cls.attr("__qualname__")) + "." + utf8(name) + "()";
    }
    py::object qualname = get_optional_attr(fn, "__qualname__");
    // Without __qualname__, the object's own text is used.
    if (!qualname)
        return utf8(fn) + "()";
    py::object module = get_optional_attr(fn, "__module__");
    // The builtins prefix is dropped, so len gives "len()".
    if (module && PyUnicode_Check(module.ptr()) && utf8(module) != "builtins")
        return utf8(module) + "." + utf8(qualname) + "()";
    return utf8(qualname) + "()";
}
} // namespace

// A non-text key raises the same TypeError message the interpreter gives for f(**d).
void require_text_keys(py::handle dict) {
    for (auto item : py::reinterpret_borrow<py::dict>(dict))
        if (!PyUnicode_Check(item.first.ptr()))
            raise(PyExc_TypeError, "keywords must be strings");
}

py::object call_with_members(py::handle fn, py::handle mapping) {
    py::dict kw;
    // A non-mapping without keys() makes the merge raise AttributeError, which is turned into the
    // interpreter's own message, such as "mod.f() argument after ** must be a mapping, not int".
    if (PyDict_Merge(kw.ptr(), mapping.ptr(), 1) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, function_text(fn) + " argument after ** must be a mapping, not " +
                                   Py_TYPE(mapping.ptr())->tp_name);
    }
    require_text_keys(kw);
    // Called with no positional arguments, only the merged keywords.
    PyObject* r = PyObject_Call(fn.ptr(), py::tuple().ptr(), kw.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

} // namespace zelto

namespace zelto {

// Returns the first item whose attribute equals value, or None; a missing attribute or a raising
// comparison propagates.
py::object first_with(py::handle items, const char* attr, py::handle value) {
    py::str name(attr);
    for (py::handle item : items)
        if (py_equal(py::getattr(item, name), value))
            return py::reinterpret_borrow<py::object>(item);
    return py::none();
}

// An empty sequence counts as stopped; with three items, items[2].isstopped() decides.
bool last_is_stopped(py::handle items) {
    Py_ssize_t n = py::len(items);
    if (n == 0)
        return true;
    return truthy(items[py::int_(n - 1)].attr("isstopped")());
}

// Like assign_present, but the names come from a fixed C++ list instead of a definition.
void copy_present(py::handle self, py::handle kwargs, std::span<const char* const> names) {
    for (const char* name : names) {
        py::str key(name);
        if (contains(kwargs, key))
            py::setattr(self, key, kwargs[key]);
    }
}

// Only dict values are handed on, together with the object already at self.<name>, to
// set_args_from; any other value is ignored here.
void hand_dicts_on(py::handle self, py::handle kwargs, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        py::str key(name);
        if (!contains(kwargs, key))
            continue;
        py::object mapping = kwargs[key];
        if (PyDict_Check(mapping.ptr()))
            set_args_from(py::getattr(self, key), mapping);
    }
}

} // namespace zelto
