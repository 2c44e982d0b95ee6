// Argument tables: static data that reads like the table it was written from,
//
//     const ArgTable kStepArgs = {{"id", Mandatory, Str}, {"name", Mandatory, Str}};
//
// turned once, when the module loads, into the list Sentrik.validate takes:
// [(name, mandatory, type), ...] with mandatory 0/1 and type a builtin type or
// a list of them.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <vector>

#include "zelto/prepared.hpp"

namespace zelto {
namespace py = pybind11;

enum Need { Optional = 0, Mandatory = 1 };
// The two-type entries are lists in the order given ([int, str] for IntOrStr):
// the validator's messages show them so.
enum ArgType { Str, Int, Bool, Float, Dict, List, IntOrStr, StrOrDict, DictOrStr, StrOrBool };

struct Arg {
    const char* name;
    Need need;
    ArgType type;
};

class ArgTable final : public Prepared {
  public:
    ArgTable(std::initializer_list<Arg> rows) : rows_(rows) {}
    const std::vector<Arg>& rows() const { return rows_; }
    // The validator's list (built when the module loaded).
    py::handle list() const { return list_; }
    // The interned names, in table order.
    const std::vector<PyObject*>& names() const { return names_; }
    void prepare() override;

  private:
    std::vector<Arg> rows_;
    std::vector<PyObject*> names_;
    PyObject* list_ = nullptr;
};

// The builtin type (or list of types) an ArgType stands for.
py::object arg_type(ArgType type);

// One row of a table built at call time, for the rare table whose valid values
// change at run time: (name, mandatory, type, valid_values).
py::tuple arg_row(const Arg& arg, py::handle valid_values);
py::tuple arg_row(const Arg& arg);

// Sentrik.validate(table, **kwargs), Sentrik looked up on the own module at call
// time. kwargs may be any mapping (or None: nothing given).
void validate(const ArgTable& table, py::handle kwargs);
void validate(py::handle table_list, py::handle kwargs);

// For each row, in table order, whose name is a key of kwargs (whatever its
// value, None included): setattr(self, name, kwargs[name]).
void assign_present(py::handle self, const ArgTable& table, py::handle kwargs);

// The usual set_args: validate, then assign the present keys.
void validate_and_assign(py::handle self, const ArgTable& table, py::handle kwargs);

// assign_present for a table built at call time (a list of rows).
void assign_present(py::handle self, py::handle table_list, py::handle kwargs);

} // namespace zelto
