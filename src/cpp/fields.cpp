/*
 * Initialises an object's attributes from a table of fields. prepare() turns each row, once per
 * table, into a slot holding an interned name and either a ready constant or a recipe. init_fields
 * walks the slots in order, taking the keyword value when the field allows it and otherwise
 * building the default.
 */
#include "zelto/fields.hpp"

#include "zelto/module.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

void FieldTable::prepare() {
    // An empty table leaves slots empty, which still matches rows in size, so init_fields accepts
    // it.
    if (!slots_.empty() || rows_.empty())
        return;
    for (const Field& f : rows_) {
        Slot slot{interned(f.name).ptr(), nullptr, nullptr, f.init.kind, f.source == FromKw};
        switch (f.init.kind) {
        case Init::None:
            slot.constant = Py_None;
            break;
        case Init::Text:
            slot.constant = interned(f.init.word).ptr();
            break;
        case Init::Number:
            // The slot keeps the new int's reference.
            slot.constant = py::int_(f.init.number).release().ptr();
            break;
        case Init::Flag:
            slot.constant = f.init.number ? Py_True : Py_False;
            break;
        case Init::Make:
            slot.make = interned(f.init.word).ptr();
            break;
        case Init::Now:
        // Made fresh in init_fields, so two objects never share one list or dict.
        case Init::List:
        case Init::Dict:
            break;
        }
        slots_.push_back(slot);
    }
}

void init_fields(py::handle self, const FieldTable& table, py::handle kwargs) {
    if (table.slots().size() != table.rows().size())
        raise(PyExc_SystemError, "field table used before its module prepared it");
    bool have_kw = !kwargs.is_none();
    for (const FieldTable::Slot& slot : table.slots()) {
        py::handle name(slot.name);
        py::object value;
        // A kwargs of None means no keywords, so every field takes its default.
        if (slot.from_kw && have_kw && contains(kwargs, name)) {
            value = kwargs[name];
        } else {
            switch (slot.kind) {
            case Init::Now:
                value = bound(ZN("get_time"))();
                break;
            case Init::Make:
                // Make calls the module-level attribute whose name the slot holds.
                value = bound(py::handle(slot.make))();
                break;
            case Init::List:
                value = py::list();
                break;
            case Init::Dict:
                value = py::dict();
                break;
            default:
                value = py::reinterpret_borrow<py::object>(slot.constant);
            }
        }
        if (PyObject_SetAttr(self.ptr(), slot.name, value.ptr()) < 0)
            throw py::error_already_set();
    }
}

} // namespace zelto
