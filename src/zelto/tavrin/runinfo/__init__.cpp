// zelto.tavrin.runinfo: the run information of an element — comments,
// diagnostics, errors, user values, pauses and the abort entry reported while
// it ran. The package's sub-modules hold the user-value and abort records.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

// kw[key] when the key is present with a value other than None.
py::object given(const py::kwargs& kw, py::handle key) {
    if (!contains(kw, key))
        return py::object();
    py::object value = kw[key];
    return value.is_none() ? py::object() : value;
}

void runinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("runinfo"));
    py::setattr(self, ZN("comments"), module_attr(g_mod, "Nadrel")("comment"));
    py::setattr(self, ZN("diags"), module_attr(g_mod, "Nadrel")("diag"));
    py::setattr(self, ZN("errors"), py::list());
    py::setattr(self, ZN("pivrins"), py::list());
    py::setattr(self, ZN("pauses"), py::list());
    py::setattr(self, ZN("abort"), py::none());
}

// The last pause that is not stopped yet is stopped.
void stop_last_open_pause(py::object self) {
    py::list pauses = py::getattr(self, ZN("pauses"));
    for (Py_ssize_t i = py::len(pauses); i-- > 0;) {
        py::object pause = pauses[i];
        if (!truthy(pause.attr("isstopped")())) {
            pause.attr("stop")();
            return;
        }
    }
}

// Takes an owner's whole struct and records the members it knows; the others
// (clienthost, pid, keys of sibling records) are ignored. A member given as
// None records nothing.
void runinfo_set_args(py::object self, py::kwargs kw) {
    py::list error_types;
    error_types.append(types::str_());
    error_types.append(types::dict_());
    py::list t;
    t.append(arg_entry("comment", 0, types::str_()));
    t.append(arg_entry("diag", 0, types::str_()));
    t.append(arg_entry("error", 0, error_types));
    t.append(arg_entry("pivrin", 0, types::dict_()));
    t.append(arg_entry("abort", 0, types::dict_()));
    t.append(arg_entry("pause", 0, types::dict_()));
    t.append(arg_entry("unpause", 0, types::int_or_str()));
    validate(g_mod, t, kw);

    if (py::object v = given(kw, ZN("comment")))
        py::getattr(self, ZN("comments")).attr("append")(v);
    if (py::object v = given(kw, ZN("diag")))
        py::getattr(self, ZN("diags")).attr("append")(v);
    if (py::object v = given(kw, ZN("error")))
        py::getattr(self, ZN("errors")).attr("append")(v);
    if (py::object v = given(kw, ZN("pivrin"))) {
        py::object record = module_attr(g_mod, "Pivrin")();
        set_args_from(record, v);
        py::getattr(self, ZN("pivrins")).attr("append")(record);
    }
    if (py::object v = given(kw, ZN("abort"))) {
        // One abort entry: the first abort starts it, later ones update it.
        py::object record = py::getattr(self, ZN("abort"));
        bool fresh = record.is_none();
        if (fresh)
            record = module_attr(g_mod, "Abort")();
        set_args_from(record, v);
        if (fresh)
            py::setattr(self, ZN("abort"), record);
    }
    if (py::object v = given(kw, ZN("pause"))) {
        py::object record = module_attr(g_mod, "Pause")();
        set_args_from(record, v);
        py::getattr(self, ZN("pauses")).attr("append")(record);
    }
    if (py::object v = given(kw, ZN("unpause")))
        if (v.equal(py::str("1")) || v.equal(py::int_(1)))
            stop_last_open_pause(self);
}

// The element writer's rules over `children`, except that each error entry
// (a plain value) is written as an <error> element.
void runinfo_generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, self.attr("get_tag")(), self.attr("get_unicode_attrs")());
    for (py::handle name : self.attr("get_children")()) {
        py::object value = py::getattr(self, name);
        if (value.is_none())
            continue;
        if (is_element(value)) {
            value.attr("generate_dom")(node);
        } else if (PyList_Check(value.ptr())) {
            py::object item_tag = py::reinterpret_borrow<py::object>(name).equal(py::str("errors"))
                                      ? py::object(py::str("error"))
                                      : py::reinterpret_borrow<py::object>(name);
            for (py::handle item : value) {
                if (is_element(item))
                    item.attr("generate_dom")(node);
                else
                    sub_element(node, item_tag).attr("text") = simple_value_text(self, item);
            }
        } else {
            self.attr("generate_simple_elt_dom")(node, name);
        }
    }
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Run information record, with its user-value and abort records.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("Nadrel") = py::module_::import("zelto.tavrin.toplevel.nadrel").attr("Nadrel");
    m.attr("Pause") = py::module_::import("zelto.tavrin.infra").attr("Pause");
    m.attr("Pivrin") = py::module_::import("zelto.tavrin.runinfo.pivrin").attr("Pivrin");
    m.attr("Abort") = py::module_::import("zelto.tavrin.runinfo.abort").attr("Abort");

    py::list children;
    for (const char* n : {"comments", "diags", "errors", "pivrins", "pauses", "abort"})
        children.append(n);
    ClassBuilder(m, "RunInfo", {Pellinor},
                 "Comments, diagnostics, errors, user values, pauses and abort reported while it ran.")
        .attr("children", children)
        .init(&runinfo_init)
        .method("set_args", &runinfo_set_args)
        .method("generate_dom", &runinfo_generate_dom, py::arg("parent"));
}
