// Records: elements that are only a constructor over a field table and a
// set_args over the same keys, each defined in one place:
//
//     const FieldTable kKovFields = {{"tag", Init::text("kov")},
//                                    {"root", Init::text(""), FromKw},
//                                    {"repository", Init::text(""), FromKw}};
//     const ArgTable kKovArgs = {{"root", Optional, Str}, {"repository", Optional, Str}};
//     ...
//     define_record(m, {.name = "KOV", .doc = "...", .fields = kKovFields, .args = kKovArgs});
//
// The class derives from the element base (bound on the module as Pellinor).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>

#include "zelto/argtable.hpp"
#include "zelto/fields.hpp"

namespace zelto {
namespace py = pybind11;

struct Record {
    const char* name;
    const char* doc;
    const FieldTable& fields;
    // set_args: the keys of this table that are present are assigned, in table order.
    const ArgTable& args;
    // The constructor takes keyword arguments (for its FromKw fields); else none.
    bool init_takes_kwargs = true;
    // set_args checks its keywords against `args` first (Sentrik bound on the module).
    bool checked = true;
    // The first set_args starts the element (start()), as an abort or pause entry does.
    bool starts_on_first_set = false;
};

// The record's class, made on module m (and stored there under its name).
py::object define_record(py::module_& m, const Record& record);

// ---------------------------------------------------------------- element lists and record hand-over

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
