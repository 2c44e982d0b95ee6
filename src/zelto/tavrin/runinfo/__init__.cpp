// zelto.tavrin.runinfo: the run information of an element — comments,
// diagnostics, errors, user values, pauses and the abort entry reported while
// it ran. The package's sub-modules hold the user-value and abort records.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/writer.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// kw[key] when the key is present with a value other than None.
py::object given(const py::kwargs& kw, py::handle key) {
    if (!contains(kw, key))
        return py::object();
    py::object value = kw[key];
    return value.is_none() ? py::object() : value;
}

const FieldTable kRuninfoFields = {
    {"errors", Init::list()},
    {"pivrins", Init::list()},
    {"pauses", Init::list()},
    {"abort", Init::none()},
};

void runinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("runinfo"));
    py::setattr(self, ZN("comments"), bound("Nadrel")("comment"));
    py::setattr(self, ZN("diags"), bound("Nadrel")("diag"));
    init_fields(self, kRuninfoFields);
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

const ArgTable kRuninfoArgs = {
    {"comment", Optional, Str},      {"diag", Optional, Str},   {"error", Optional, StrOrDict},
    {"pivrin", Optional, Dict},      {"abort", Optional, Dict}, {"pause", Optional, Dict},
    {"unpause", Optional, IntOrStr},
};

// Takes an owner's whole struct and records the members it knows; the others
// (clienthost, pid, keys of sibling records) are ignored. A member given as
// None records nothing.
void runinfo_set_args(py::object self, py::kwargs kw) {
    validate(kRuninfoArgs, kw);

    if (py::object v = given(kw, ZN("comment")))
        py::getattr(self, ZN("comments")).attr("append")(v);
    if (py::object v = given(kw, ZN("diag")))
        py::getattr(self, ZN("diags")).attr("append")(v);
    if (py::object v = given(kw, ZN("error")))
        py::getattr(self, ZN("errors")).attr("append")(v);
    if (py::object v = given(kw, ZN("pivrin"))) {
        py::object record = bound("Pivrin")();
        set_args_from(record, v);
        py::getattr(self, ZN("pivrins")).attr("append")(record);
    }
    if (py::object v = given(kw, ZN("abort"))) {
        // One abort entry: the first abort starts it, later ones update it.
        py::object record = py::getattr(self, ZN("abort"));
        bool fresh = record.is_none();
        if (fresh)
            record = bound("Abort")();
        set_args_from(record, v);
        if (fresh)
            py::setattr(self, ZN("abort"), record);
    }
    if (py::object v = given(kw, ZN("pause"))) {
        py::object record = bound("Pause")();
        set_args_from(record, v);
        py::getattr(self, ZN("pauses")).attr("append")(record);
    }
    if (py::object v = given(kw, ZN("unpause")))
        if (v.equal(py::str("1")) || v.equal(py::int_(1)))
            stop_last_open_pause(self);
}

// The element writer's rules, except that each error entry (a plain value)
// is written as an <error> element.
const ChildRules kRunInfoRules = {.list_item_tags = {{"errors", "error"}}};

void runinfo_generate_dom(py::object self, py::object parent) {
    write_element(self, parent, kRunInfoRules);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Run information record, with its user-value and abort records.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.toplevel.nadrel", {"Nadrel"});
    bind_from(m, "zelto.tavrin.infra", {"Pause"});
    bind_from(m, "zelto.tavrin.runinfo.pivrin", {"Pivrin"});
    bind_from(m, "zelto.tavrin.runinfo.abort", {"Abort"});

    ClassBuilder(m, "RunInfo", {Pellinor},
                 "Comments, diagnostics, errors, user values, pauses and abort reported while it ran.")
        .children({"comments", "diags", "errors", "pivrins", "pauses", "abort"})
        .init(&runinfo_init)
        .method("set_args", &runinfo_set_args)
        .method("generate_dom", &runinfo_generate_dom, py::arg("parent"));
    register_writer_rules(m.attr("RunInfo"), kRunInfoRules);
}
