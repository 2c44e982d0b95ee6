// Field tables: a constructor that is a plain sequence of defaults, as data.
// The order of the rows is the order of first assignment, which is the
// element's XML layout unless its class has `children`
// (ClassBuilder::children): where present, `children` is the XML order, and
// the rows give only the order of assignment.
//
//     const FieldTable kAbortFields = {
//         {"tag", Init::text("abort")},
//         {"starttime", Init::now()},            // the own module's get_time()
//         {"condition", Init::text(""), FromKw}, // kwargs["condition"] when given
//         {"runinfo", Init::make("RunInfo")},    // a new own_module().RunInfo()
//         {"checkpoints", Init::list()},         // a new list for each instance
//     };
//     init_fields(self, kAbortFields, kw);
//
// Constant values (texts, numbers, flags) and the names are built once, when
// the module loads; lists, dicts and made instances are new for each instance.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <vector>

#include "zelto/prepared.hpp"

namespace zelto {
namespace py = pybind11;

struct Init {
    enum Kind { None, Text, Number, Flag, Now, Make, List, Dict };
    Kind kind = None;
    const char* word = nullptr; // Text: the text; Make: the class's name on the own module
    long long number = 0;       // Number: the number; Flag: 0 or 1

    static constexpr Init none() { return {None}; }
    static constexpr Init text(const char* t) { return {Text, t}; }
    static constexpr Init num(long long n) { return {Number, nullptr, n}; }
    static constexpr Init flag(bool b) { return {Flag, nullptr, b ? 1 : 0}; }
    static constexpr Init now() { return {Now}; }
    static constexpr Init make(const char* cls) { return {Make, cls}; }
    static constexpr Init list() { return {List}; }
    static constexpr Init dict() { return {Dict}; }
};

// FromKw: the keyword argument of the same name when it is present (whatever
// its value), else the initial value.
enum FieldSource { Fixed, FromKw };

struct Field {
    const char* name;
    Init init;
    FieldSource source = Fixed;
};

class FieldTable final : public Prepared {
  public:
    FieldTable(std::initializer_list<Field> rows) : rows_(rows) {}
    const std::vector<Field>& rows() const { return rows_; }
    void prepare() override;

    // The prepared form of a row.
    struct Slot {
        PyObject* name;
        PyObject* constant; // the value of None, Text, Number, Flag; else null
        PyObject* make;     // Make: the class's interned name; else null
        Init::Kind kind;
        bool from_kw;
    };
    const std::vector<Slot>& slots() const { return slots_; }

  private:
    std::vector<Field> rows_;
    std::vector<Slot> slots_;
};

// Assigns every field of the table to self, in table order. kwargs (a mapping
// or None) is read only by FromKw rows.
void init_fields(py::handle self, const FieldTable& table, py::handle kwargs = py::none());

} // namespace zelto
