/*
 * Builds Pellinor subclasses from static Record tables, whose init and set_args follow the
 * record's fields and arguments, and adds helpers that search a sequence by attribute, test its
 * last item, and copy or hand on keyword values by name.
 */
#include "zelto/records.hpp"

#include "zelto/classbuilder.hpp"
#include "zelto/module.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

py::object define_record(py::module_& m, const Record& record) {
    // The lambdas capture this copy by value, so they never reach through the caller's reference.
    const Record r = record; // the tables it names are static data
    ClassBuilder cls(m, record.name, {m.attr("Pellinor")}, record.doc);
    if (record.init_takes_kwargs)
        cls.init([r](py::object self, py::kwargs kw) { init_fields(self, r.fields, kw); });
    else
        cls.init([r](py::object self) { init_fields(self, r.fields); });
    cls.method("set_args", [r](py::object self, py::kwargs kw) {
        if (r.checked)
            validate(r.args, kw);
        assign_present(self, r.args, kw);
        // start runs only while isstarted() reports false.
        if (r.starts_on_first_set && !truthy(self.attr("isstarted")()))
            self.attr("start")();
    });
    return cls.cls();
}

py::object first_with(py::handle items, const char* attr, py::handle value) {
    py::str name(attr);
    for (py::handle item : items)
        if (py_equal(py::getattr(item, name), value))
            return py::reinterpret_borrow<py::object>(item);
    // None when no item matches.
    return py::none();
}

bool last_is_stopped(py::handle items) {
    Py_ssize_t n = py::len(items);
    // An empty sequence counts as stopped.
    if (n == 0)
        return true;
    return truthy(items[py::int_(n - 1)].attr("isstopped")());
}

void copy_present(py::handle self, py::handle kwargs, std::span<const char* const> names) {
    for (const char* name : names) {
        py::str key(name);
        if (contains(kwargs, key))
            py::setattr(self, key, kwargs[key]);
    }
}

void hand_dicts_on(py::handle self, py::handle kwargs, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        py::str key(name);
        if (!contains(kwargs, key))
            continue;
        py::object mapping = kwargs[key];
        // Only dict values are handed to set_args_from on the attribute of the same name; other
        // values are skipped.
        if (PyDict_Check(mapping.ptr()))
            set_args_from(py::getattr(self, key), mapping);
    }
}

} // namespace zelto
