// zelto.tavrin.exceptions.fennick: the validation errors raised by Sentrik.
//
// Each error derives from Exception only. The constructors build `message` and
// nothing else: they do not call the base constructor, so `args` holds what
// BaseException.__new__ recorded (the positional arguments only).
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// ", ".join(items): a member that is not a str, or None, raises TypeError.
py::object joined(py::handle items) {
    return ZN(", ").attr("join")(items);
}

// repr(self) + ": " + str(self.message)
py::object error_str(py::object self) {
    // Example: MissingArgError("x") prints as its repr, then ": Argument x not provided".
    return concat({to_repr(self), py::str(": "), to_str(self.attr("message"))});
}

// The builder is returned so each caller can chain its own constructor. Every error class gets the
// same __str__ and has Exception as its only base.
ClassBuilder error_class(py::module_& m, const char* name, const char* doc) {
    ClassBuilder b(m, name, {PyExc_Exception}, doc);
    b.method("__str__", &error_str);
    return b;
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Errors raised when keyword arguments do not satisfy an argument table.";
    // One empty str serves as the default for every text parameter below.
    const py::str empty("");

    error_class(m, "MissingArgError", "A mandatory argument is absent.")
        .init(
            [](py::object self, py::object arg) {
                // Example: MissingArgError() gives the message "Argument  not provided", with two
                // spaces around the empty name.
                py::setattr(self, "message",
                            concat({py::str("Argument "), to_str(arg), py::str(" not provided")}));
            },
            py::arg("arg") = empty);

    error_class(m, "TypeMismatchError", "A value matches none of the expected types.")
        .init(
            [](py::object self, py::object expecting, py::object got, py::object var_name) {
                // Example: TypeMismatchError("int", "str", "count") gives "Expecting int, Got str,
                // for count".
                py::setattr(self, "message",
                            concat({py::str("Expecting "), to_str(expecting), py::str(", Got "), to_str(got),
                                    py::str(", for "), to_str(var_name)}));
            },
            py::arg("expecting") = empty, py::arg("got") = empty, py::arg("var_name") = empty);

    error_class(m, "DictInvalidKeyError", "A dictionary argument holds a key outside the allowed list.")
        .init(
            [](py::object self, py::object k, py::object dict_name, py::object valid_keys) {
                // `valid_keys` defaults to None and is joined while the message is built.
                // Constructing this error without a list of strings therefore raises TypeError
                // instead.
                py::setattr(self, "message",
                            concat({py::str("The provided key '"), to_str(k),
                                    py::str("' is not valid.\nDictionary '"), to_str(dict_name),
                                    py::str("' can only accept "), joined(valid_keys)}));
            },
            py::arg("k") = empty, py::arg("dict_name") = empty, py::arg("valid_keys") = py::none());

    error_class(m, "StrInvalidOptionError", "A string argument's value is outside the allowed list.")
        .init(
            [](py::object self, py::object k, py::object str_name, py::object valid_keys) {
                // Example: k="x", str_name="mode", valid_keys=["a","b"] gives "The provided value
                // 'x' is not valid.\nThe value of string 'mode' should be in {a, b}".
                py::setattr(self, "message",
                            concat({py::str("The provided value '"), to_str(k),
                                    py::str("' is not valid.\nThe value of string '"), to_str(str_name),
                                    py::str("' should be in {"), joined(valid_keys), py::str("}")}));
            },
            py::arg("k") = empty, py::arg("str_name") = empty, py::arg("valid_keys") = py::none());

    error_class(m, "DictMissingMandatoryKeyError", "A dictionary argument lacks a mandatory key.")
        .init(
            [](py::object self, py::object k, py::object dict_name, py::object mand_keys) {
                // The mandatory keys come first in the message, then the missing one. For example,
                // k="id" with mand_keys=["id","name"] ends in "Key id was not provided.".
                py::setattr(self, "message",
                            concat({py::str("Keys "), joined(mand_keys),
                                    py::str(" are mandatory for dictionary "), to_str(dict_name),
                                    py::str(".\nKey "), to_str(k), py::str(" was not provided.")}));
            },
            py::arg("k") = empty, py::arg("dict_name") = empty, py::arg("mand_keys") = py::none());

    error_class(m, "InvalidArgumentError", "In restricted mode, an argument the table does not name.")
        .init(
            [](py::object self, py::object arg_name, py::object accepted_args) {
                // Unlike the other errors, both parameters have no default and must be given.
                // `accepted_args` must hold only strings.
                py::setattr(
                    self, "message",
                    concat({py::str("API accepts only the following arguments: ["), joined(accepted_args),
                            py::str("].\nArgument '"), to_str(arg_name), py::str("' is invalid.")}));
            },
            py::arg("arg_name"), py::arg("accepted_args"));
}
