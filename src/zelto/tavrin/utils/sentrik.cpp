// zelto.tavrin.utils.sentrik: the argument validator.
//
// Sentrik.validate(args_def, restrict=False, **kwargs) checks keyword arguments
// against an argument table: a list of (name, mandatory, types[, valid_keys
// [, mand_keys]]) entries, checked in table order.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Raise the validation error `cls_name` (looked up on this module) built with
// positional arguments, so that its printed form shows them.
template <typename... A> [[noreturn]] void raise_error(const char* cls_name, A&&... a) {
    raise_instance(bound(cls_name)(std::forward<A>(a)...));
}

bool equals(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0)
        throw py::error_already_set();
    return r != 0;
}

bool is_mandatory(py::handle mand) {
    return equals(mand, ZN("m")) || equals(mand, ZN("1")) || equals(mand, py::int_(1));
}

bool is_any_type(py::handle types) {
    if (!PyUnicode_Check(types.ptr()))
        return false;
    return equals(types.attr("lower")(), ZN("any")) || equals(types, ZN("*"));
}

bool type_matches(py::handle value, py::handle types) {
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
    if (is_any_type(types))
        return;
    if (!type_matches(value, types))
        raise_error("TypeMismatchError", py::reinterpret_borrow<py::object>(types),
                    py::reinterpret_borrow<py::object>(py::type::handle_of(value)),
                    py::reinterpret_borrow<py::object>(name));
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
    if (PyUnicode_Check(value.ptr()) && !valid_keys.is_none() && !contains(valid_keys, value))
        raise_error("StrInvalidOptionError", py::reinterpret_borrow<py::object>(value),
                    py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(valid_keys));
}

[[noreturn]] void signature_error(const std::string& text) {
    raise(PyExc_TypeError, "Sentrik.validate() " + text);
}

// validate(cls, args_def, restrict=False, **kwargs), with Python's own rules
// for a parameter given both by position and by name.
py::none validate(py::object /*cls*/, py::args args, py::kwargs given) {
    const size_t npos = args.size();
    if (npos > 2)
        signature_error("takes from 2 to 3 positional arguments but " + std::to_string(npos + 1) +
                        " were given");
    py::dict kwargs = py::reinterpret_steal<py::dict>(PyDict_Copy(given.ptr()));
    if (!kwargs)
        throw py::error_already_set();

    // The two named parameters never reach the checks.
    auto take = [&](size_t index, const char* pname) -> py::object {
        py::str key(pname);
        bool named = kwargs.contains(key);
        if (npos > index) {
            if (named)
                signature_error(std::string("got multiple values for argument '") + pname + "'");
            return args[index];
        }
        if (!named)
            return py::object();
        py::object value = kwargs[key];
        if (PyDict_DelItem(kwargs.ptr(), key.ptr()) < 0)
            throw py::error_already_set();
        return value;
    };
    py::object args_def = take(0, "args_def");
    if (!args_def)
        signature_error("missing 1 required positional argument: 'args_def'");
    py::object restrict = take(1, "restrict");

    py::list accepted;
    for (py::handle entry : args_def) {
        py::object name = entry[py::int_(0)];
        accepted.append(name);
        py::object mand = entry[py::int_(1)];
        py::object types = entry[py::int_(2)];
        size_t n = py::len(entry);
        py::object valid_keys = n > 3 ? py::object(entry[py::int_(3)]) : py::object(py::none());
        py::object mand_keys = n > 4 ? py::object(entry[py::int_(4)]) : py::object(py::none());

        bool present = contains(kwargs, name);
        if (is_mandatory(mand) && !present)
            raise_error("MissingArgError", name);
        if (!present)
            continue;
        py::object value = kwargs[name];
        if (value.is_none())
            continue;
        check_value(name, value, types, valid_keys, mand_keys);
    }

    if (restrict && truthy(restrict))
        for (auto item : kwargs) {
            py::handle key = item.first;
            if (!contains(accepted, key))
                raise_error("InvalidArgumentError", py::reinterpret_borrow<py::object>(key), accepted);
        }
    return py::none();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "The argument validator.";
    py::module_ fennick = py::module_::import("zelto.tavrin.exceptions.fennick");
    for (const char* name : {"MissingArgError", "TypeMismatchError", "DictInvalidKeyError",
                             "StrInvalidOptionError", "DictMissingMandatoryKeyError", "InvalidArgumentError"})
        m.attr(name) = fennick.attr(name);

    ClassBuilder(m, "Sentrik", {}, "Checks keyword arguments against an argument table.")
        .init([](py::object) {})
        .classmethod("validate", &validate,
                     "validate(args_def, restrict=False, **kwargs)\n\n"
                     "Check keyword arguments against the argument table `args_def`; raise the\n"
                     "validation error of the first failed check. With `restrict` true, a keyword\n"
                     "the table does not name is refused.");
}
