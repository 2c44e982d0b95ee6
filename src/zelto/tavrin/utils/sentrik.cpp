// zelto.tavrin.utils.sentrik: the argument validator.
//
// Sentrik.validate(args_def, restrict=False, **kwargs) checks keyword arguments
// against an argument table: a list of (name, mandatory, types[, valid_keys
// [, mand_keys]]) entries, checked in table order.
#include "zelto/module.hpp"

#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

// Raise the validation error `cls_name` (looked up on this module) built with
// positional arguments, so that its printed form shows them.
template <typename... A> [[noreturn]] void raise_error(const char* cls_name, A&&... a) {
    // Arguments go through in the order each caller lists them, e.g. TypeMismatchError(types, type
    // of the value, name).
    raise_instance(bound(cls_name)(std::forward<A>(a)...));
}

bool equals(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    // A comparison that raises inside __eq__ gives -1 here and leaves its Python error to
    // propagate.
    if (r < 0)
        throw py::error_already_set();
    return r != 0;
}

bool is_mandatory(py::handle mand) {
    // Python equality decides, so 1.0 also counts as mandatory while "M" or 2 do not.
    return equals(mand, ZN("m")) || equals(mand, ZN("1")) || equals(mand, py::int_(1));
}

bool is_any_type(py::handle types) {
    // Only a text can mean any type; lower() lets "ANY" or "Any" match as well.
    if (!PyUnicode_Check(types.ptr()))
        return false;
    return equals(types.attr("lower")(), ZN("any")) || equals(types, ZN("*"));
}

bool type_matches(py::handle value, py::handle types) {
    // Only a list is walked, and an empty list matches nothing; any other types object goes to
    // is_instance as it is.
    if (PyList_Check(types.ptr())) {
        for (py::handle t : types)
            if (is_instance(value, t))
                return true;
        return false;
    }
    return is_instance(value, types);
}

// Checks of one present, non-None value against its entry.
void check_value(py::handle name, py::handle value, py::handle types, py::handle valid_keys,
                 py::handle mand_keys) {
    // An any-type entry skips every check below, the dictionary key checks included.
    if (is_any_type(types))
        return;
    if (!type_matches(value, types))
        raise_error("TypeMismatchError", py::reinterpret_borrow<py::object>(types),
                    py::reinterpret_borrow<py::object>(py::type::handle_of(value)),
                    py::reinterpret_borrow<py::object>(name));
    // All keys are checked against valid_keys before any mandatory key is looked for, so a bad key
    // is reported ahead of a missing one.
    if (PyDict_Check(value.ptr())) {
        if (!valid_keys.is_none())
            for (py::handle k : value)
                if (!contains(valid_keys, k))
                    raise_error("DictInvalidKeyError", py::reinterpret_borrow<py::object>(k),
                                py::reinterpret_borrow<py::object>(name),
                                py::reinterpret_borrow<py::object>(valid_keys));
        if (!mand_keys.is_none())
            for (py::handle k : mand_keys)
                if (!contains(value, k))
                    raise_error("DictMissingMandatoryKeyError", py::reinterpret_borrow<py::object>(k),
                                py::reinterpret_borrow<py::object>(name),
                                py::reinterpret_borrow<py::object>(mand_keys));
    }
    // For a text the same valid_keys list holds the allowed options: with ["a", "b"], the value
    // "c" is refused.
    if (PyUnicode_Check(value.ptr()) && !valid_keys.is_none() && !contains(valid_keys, value))
        raise_error("StrInvalidOptionError", py::reinterpret_borrow<py::object>(value),
                    py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(valid_keys));
}

[[noreturn]] void signature_error(const std::string& text) {
    raise(PyExc_TypeError, "Sentrik.validate() " + text);
}

// entry[i], as Python indexes it; a tuple's own items without a call.
py::object member(py::handle entry, Py_ssize_t i) {
    // Lists, tuple subclasses and indexes past the end go through item lookup, so a two-member
    // tuple asked for entry[2] raises IndexError.
    if (PyTuple_CheckExact(entry.ptr()) && i < PyTuple_GET_SIZE(entry.ptr()))
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(entry.ptr(), i));
    py::object index = steal_or_throw(PyLong_FromSsize_t(i));
    return steal_or_throw(PyObject_GetItem(entry.ptr(), index.ptr()));
}

// The flag marks a mandatory argument when it equals "m", "1" or 1; an int
// or a bool can only equal 1.
bool mandatory_flag(py::handle mand) {
    // An exact int or bool is read as a C long: True gives 1 and is mandatory, while 2**70 sets
    // overflow and is not.
    if (PyLong_CheckExact(mand.ptr()) || PyBool_Check(mand.ptr())) {
        int overflow = 0;
        return PyLong_AsLongAndOverflow(mand.ptr(), &overflow) == 1 && !overflow;
    }
    return is_mandatory(mand);
}

// The checks, over kwargs that no longer hold args_def and restrict.
void check_table(py::handle args_def, py::handle restrict, py::dict kwargs) {
    py::list accepted;
    for (py::handle entry : args_def) {
        py::object name = member(entry, 0);
        accepted.append(name);
        py::object mand = member(entry, 1);
        py::object types = member(entry, 2);
        // The member count picks the optional lists: a three-member entry has neither, a
        // four-member one only valid_keys.
        Py_ssize_t n =
            PyTuple_CheckExact(entry.ptr()) ? PyTuple_GET_SIZE(entry.ptr()) : Py_ssize_t(py::len(entry));
        py::object valid_keys = n > 3 ? member(entry, 3) : py::object(py::none());
        py::object mand_keys = n > 4 ? member(entry, 4) : py::object(py::none());

        // The flag is read before the lookup, so a flag that cannot be read fails even when the
        // argument is present.
        bool mandatory = mandatory_flag(mand);
        PyObject* value = PyDict_GetItemWithError(kwargs.ptr(), name.ptr());
        if (!value && PyErr_Occurred())
            throw py::error_already_set();
        if (!value) {
            if (mandatory)
                raise_error("MissingArgError", name);
            continue;
        }
        // None counts as given: a mandatory argument passed as None passes, and none of its checks
        // run.
        if (value == Py_None)
            continue;
        // The dictionary only lends this reference, so it is held for the length of the checks.
        py::object held = py::reinterpret_borrow<py::object>(value); // the checks may run Python code
        check_value(name, held, types, valid_keys, mand_keys);
    }

    // Unknown keywords are looked for only after every entry has passed, and only when restrict
    // was given and is true, e.g. 1 or "yes".
    if (restrict && truthy(restrict))
        for (auto item : kwargs) {
            py::handle key = item.first;
            if (!contains(accepted, key))
                raise_error("InvalidArgumentError", py::reinterpret_borrow<py::object>(key), accepted);
        }
}

// validate(cls, args_def, restrict=False, **kwargs), called without a binding
// layer, with Python's own rules for a parameter given both by position and
// by name.
PyObject* validate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    // Both caught kinds of failure become a set Python error with a null return, the convention of
    // a C function called by the interpreter.
    try {
        // args[0] is the class (or the instance's class).
        Py_ssize_t npos = nargs - 1;
        // npos leaves out the class and the message adds it back: validate(cls, a, b, c) has npos
        // 3 and reports 4 given.
        if (npos > 2)
            signature_error("takes from 2 to 3 positional arguments but " + std::to_string(npos + 1) +
                            " were given");
        // An empty object marks a parameter not given, which is distinct from an explicit None.
        py::object args_def = npos > 0 ? py::reinterpret_borrow<py::object>(args[1]) : py::object();
        py::object restrict = npos > 1 ? py::reinterpret_borrow<py::object>(args[2]) : py::object();
        py::dict kwargs;
        const char* pnames[] = {"args_def", "restrict"};
        py::object* slots[] = {&args_def, & restrict};
        bool twice[] = {false, false};
        Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, i);
            PyObject* value = args[nargs + i];
            // The two named parameters never reach the checks.
            for (int p = 0; p < 2 && key; ++p) {
                if (PyUnicode_CompareWithASCIIString(key, pnames[p]) != 0)
                    continue;
                // Already given by position, e.g. validate(t1, args_def=t2); the error waits until
                // every keyword has been read.
                if (npos > p)
                    twice[p] = true;
                else
                    *slots[p] = py::reinterpret_borrow<py::object>(value);
                key = nullptr;
            }
            if (key && PyDict_SetItem(kwargs.ptr(), key, value) < 0)
                throw py::error_already_set();
        }
        for (int p = 0; p < 2; ++p)
            if (twice[p])
                signature_error(std::string("got multiple values for argument '") + pnames[p] + "'");
        if (!args_def)
            signature_error("missing 1 required positional argument: 'args_def'");
        check_table(args_def, restrict, kwargs);
        Py_RETURN_NONE;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// The flags tell the interpreter the real fastcall signature behind the cast, so it passes args,
// nargs and kwnames.
PyMethodDef validate_def = {"validate",
                            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&validate)),
                            METH_FASTCALL | METH_KEYWORDS,
                            "validate(args_def, restrict=False, **kwargs)\n\n"
                            "Check keyword arguments against the argument table `args_def`; raise the\n"
                            "validation error of the first failed check. With `restrict` true, a keyword\n"
                            "the table does not name is refused."};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "The argument validator.";
    bind_from(m, "zelto.tavrin.exceptions.fennick",
              {"MissingArgError", "TypeMismatchError", "DictInvalidKeyError", "StrInvalidOptionError",
               "DictMissingMandatoryKeyError", "InvalidArgumentError"});

    // Wrapped as a classmethod, the function gets the class as args[0] whether called on Sentrik
    // or on an instance.
    py::object function = steal_or_throw(PyCFunction_NewEx(&validate_def, nullptr, m.attr("__name__").ptr()));
    // Sentrik holds no state, so its initialiser does nothing; validate is the one attribute added
    // here.
    ClassBuilder(m, "Sentrik", {}, "Checks keyword arguments against an argument table.")
        .init([](py::object) {})
        .attr("validate", steal_or_throw(PyClassMethod_New(function.ptr())));
}
