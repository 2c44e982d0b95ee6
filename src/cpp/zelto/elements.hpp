// Helpers shared by the report-element modules.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>

namespace zelto {
namespace py = pybind11;

// The element base class zelto.tavrin.toplevel.pellinor.Pellinor.
py::handle pellinor_class();

// isinstance(value, Pellinor).
bool is_element(py::handle value);

// ET.SubElement(parent, tag, attrib): a new node appended as the last child of parent.
py::object sub_element(py::handle parent, py::handle tag);
py::object sub_element(py::handle parent, py::handle tag, py::handle attrib);

// Text of a simple value as the element writer writes it: "1"/"0" for a flag;
// str() of text and numbers; date-times through the element's date_format;
// durations through format_timedelta (looked up on the pellinor module at call
// time); str() of anything else, repr() when str() fails; "" for None.
py::object simple_value_text(py::handle element, py::handle value);

} // namespace zelto

namespace zelto {

// Builtin type objects, for argument tables.
namespace types {
py::handle str_();
py::handle int_();
py::handle bool_();
py::handle float_();
py::handle dict_();
py::handle list_();
// [int, str]: a value that may come as a number or as its text.
py::list int_or_str();
} // namespace types

// One entry of an argument table: (name, mandatory, type) or (name, mandatory, type, valid_keys).
py::tuple arg_entry(const char* name, int mandatory, py::handle type);
py::tuple arg_entry(const char* name, int mandatory, py::handle type, py::handle valid_keys);

// Sentrik.validate(args_def, **kwargs), with Sentrik looked up on `module` at call time.
void validate(py::handle module, py::handle args_def, py::handle kwargs);

// For each entry of the table, in table order, whose name is a key of kwargs
// (whatever its value, None included): setattr(self, name, kwargs[name]).
void assign_present(py::handle self, py::handle args_def, py::handle kwargs);

// The usual set_args: validate, then assign the present keys.
void validate_and_assign(py::handle module, py::handle self, py::handle args_def, py::handle kwargs);

// Constructor pattern: self.<name> = kwargs[name] when the key is present, else the default.
void assign_or_default(py::handle self, const char* name, py::handle kwargs, py::handle default_value);

} // namespace zelto

namespace zelto {

// Python's `a == b` (no identity short cut).
bool py_equal(py::handle a, py::handle b);

// The interpreter's refusal of named values whose names are not text: a
// TypeError "keywords must be strings" when a key of the dictionary is no str.
void require_text_keys(py::handle dict);

// fn(**mapping): the mapping's members as named values, with the interpreter's
// own refusals of a value that is no mapping and of keys that are not text.
py::object call_with_members(py::handle fn, py::handle mapping);

// record.set_args(**mapping): hands a client's dictionary to a sub-record,
// which checks it itself.
inline void set_args_from(py::handle record, py::handle mapping) {
    call_with_members(py::getattr(record, "set_args"), mapping);
}

} // namespace zelto

namespace zelto {

// The first item of `items` whose attribute `attr` equals `value` (Python ==), else None.
py::object first_with(py::handle items, const char* attr, py::handle value);

// True when `items` is empty or its last item's isstopped() is true.
bool last_is_stopped(py::handle items);

// For each name whose key is present in kwargs: setattr(self, name, kwargs[name]), in the order given.
void copy_present(py::handle self, py::handle kwargs, std::span<const char* const> names);
inline void copy_present(py::handle self, py::handle kwargs, std::initializer_list<const char*> names) {
    copy_present(self, kwargs, std::span<const char* const>(names.begin(), names.size()));
}

// For each name, in the order given, whose value in kwargs is a dictionary:
// the record self.<name> takes it through set_args_from.
void hand_dicts_on(py::handle self, py::handle kwargs, std::initializer_list<const char*> names);

} // namespace zelto
