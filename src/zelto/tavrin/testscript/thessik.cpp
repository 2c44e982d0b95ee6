// zelto.tavrin.testscript.thessik: the test-section element (setup, cleanup,
// section and the four common sections), with its checkpoints, handlers,
// common subsections and steps. Written in the fixed order of `children`.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/fields.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// After name and tag, which the constructor computes.
const FieldTable kThessikFields = {
    {"starttime", Init::now()},
    {"xref", Init::make("XRef")},
    {"logfile", Init::make("LogFile")},
    {"runinfo", Init::make("RunInfo")},
    {"checkpoints", Init::list()},
    {"result", Init::make("Result")},
    {"stoptime", Init::now()},
    {"runtime", Init::none()},
    {"orvhandlers", Init::list()},
    {"pause", Init::none()},
    {"verricks", Init::list()},
    {"quorras", Init::list()},
    {"extra", Init::dict()},
};

// pause, orvhandlers and verricks are accepted here only to be checked. Each accepted key is
// optional, and set_args acts on the keys it finds.
const ArgTable kSetArgs = {
    {"xref", Optional, Dict},       {"logfile", Optional, Dict},  {"runinfo", Optional, Dict},
    {"checkpoint", Optional, Dict}, {"result", Optional, Dict},   {"orvhandlers", Optional, Dict},
    {"pause", Optional, Str},       {"verricks", Optional, Dict}, {"extra", Optional, Dict},
    {"description", Optional, Str},
};

// Arguments of add_verrick: name is the only mandatory one. The whole call is also forwarded to
// the new Verrick's set_args.
const ArgTable kSubsectionArgs = {
    {"variance", Optional, Str},
    {"name", Mandatory, Str},
    {"xref", Optional, Dict},
    {"id", Optional, Dict},
};

// Same pattern as Quorra: name is assigned before tag to fix its position. Tag "commonSetup" is
// kept, while tag "foo" becomes tag "section" with name "foo".
void thessik_init(py::object self, py::object tag) {
    py::setattr(self, ZN("name"), py::none());
    py::object valid = py::getattr(py::type::handle_of(self), ZN("valid_section_tags"));
    py::setattr(self, ZN("tag"), contains(valid, tag) ? tag : py::str("section"));
    py::setattr(self, ZN("name"), tag);
    // The remaining fields follow name and tag in the table's order.
    init_fields(self, kThessikFields);
}

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    // Only a plain section takes a name; the others keep their tag as name.
    if (contains(kw, "name") && py_equal(py::getattr(self, ZN("tag")), py::str("section")))
        py::setattr(self, ZN("name"), kw["name"]);
    // These members are updated in place from their dictionaries, not replaced.
    for (const char* key : {"xref", "logfile", "runinfo"}) {
        py::str k(key);
        if (contains(kw, k))
            set_args_from(py::getattr(self, k), kw[k]);
    }
    // Each call builds a new Checkpoint from the dictionary's members and appends it. Repeated
    // calls therefore accumulate checkpoints; none is ever replaced.
    if (contains(kw, "checkpoint")) {
        py::object checkpoint = call_with_members(bound("Checkpoint"), kw["checkpoint"]);
        py::getattr(self, ZN("checkpoints")).attr("append")(checkpoint);
    }
    // The result dictionary is handed to the Result member, whose own set_args decides whether the
    // value changes.
    if (contains(kw, "result"))
        set_args_from(py::getattr(self, ZN("result")), kw["result"]);
    // `orvhandlers`, `pause` and `verricks` are checked above and otherwise left
    // alone: the lists are filled by the handler events and add_verrick only.
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
    // The description is kept in extra, which is where the description property reads it from.
    if (contains(kw, "description"))
        set_extra_description(self, kw["description"]);
}

// Builds a Verrick with its default tag, gives both its name and its id.attrs["name"] the
// mandatory name, then forwards every keyword to it. It appends the subsection to verricks and
// returns it, so the caller can keep filling it.
py::object add_verrick(py::object self, py::kwargs kw) {
    validate(kSubsectionArgs, kw);
    py::object sub = bound("Verrick")();
    py::object name = kw["name"];
    py::setattr(sub, ZN("name"), name);
    py::object id_attrs = py::getattr(py::getattr(sub, ZN("id")), ZN("attrs"));
    // PyObject_SetItem reports failure by returning a negative value with a Python error set;
    // rethrowing passes that error on to the caller.
    if (PyObject_SetItem(id_attrs.ptr(), py::str("name").ptr(), name.ptr()) < 0)
        throw py::error_already_set();
    sub.attr("set_args")(**kw);
    py::getattr(self, ZN("verricks")).attr("append")(sub);
    return sub;
}

// Searches verricks in order by id.attrs["name"], using Python equality. Tcid "sub2" returns the
// first subsection whose id name equals "sub2"; with no match the result is None.
py::object get_verrick(py::object self, py::object tcid) {
    for (py::handle sub : py::getattr(self, ZN("verricks"))) {
        py::object id_attrs = py::getattr(py::getattr(sub, ZN("id")), ZN("attrs"));
        py::object name = id_attrs[py::str("name")];
        if (py_equal(name, tcid))
            return py::reinterpret_borrow<py::object>(sub);
    }
    return py::none();
}

// Only the last entry of verricks is checked, through last_is_stopped.
bool is_last_verrick_closed(py::object self) {
    return last_is_stopped(py::getattr(self, ZN("verricks")));
}

// A tag of "setup" with name "setup" gives "Thessik(tag='setup', name='setup')". An empty or None
// name prints as name=''.
py::object thessik_repr(py::object self) {
    py::object tag = py::getattr(self, ZN("tag"));
    py::object name = py::getattr(self, ZN("name"));
    if (truthy(name))
        return py::str("Thessik(tag='") + to_str(tag) + py::str("', name='") + to_str(name) + py::str("')");
    return percent_format("Thessik(tag='%s', name='')", tag);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-section element.";
    element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"XRef", "LogFile", "Checkpoint"});
    bind_from(m, "zelto.tavrin.handlers", {"OrvHandler"});
    bind_from(m, "zelto.tavrin.testscript.quorra", {"Quorra"});
    bind_from(m, "zelto.tavrin.testscript.verrick", {"Verrick"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.testscript.result", {"Result"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    // valid ends up with seven tags: setup, cleanup and section, then the four common ones in this
    // order.
    py::list common;
    for (const char* t : {"commonSetup", "commonVerify", "commonCleanup", "commonModify"})
        common.append(t);
    py::list valid;
    for (const char* t : {"setup", "cleanup", "section"})
        valid.append(t);
    for (py::handle t : common)
        valid.append(t);

    // The base class is read from the module attribute that element_module leaves, because its
    // return value is not kept here. description, path and module are properties read from extra
    // and xref rather than stored attributes.
    ClassBuilder(m, "Thessik", {m.attr("Pellinor")},
                 "A section of a test, or one of a test script's common sections.")
        .children({"starttime", "name", "description", "xref", "logfile", "runinfo", "checkpoints", "result",
                   "stoptime", "runtime", "orvhandlers", "pause", "verricks", "quorras"})
        .attr("common_section_tags", common)
        .attr("valid_section_tags", valid)
        .init(&thessik_init, py::arg("tag") = "section")
        .method("set_args", &set_args)
        .method("add_verrick", &add_verrick)
        .method("get_verrick", &get_verrick, py::arg("tcid"))
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(self, kw); })
        .method(
            "get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
            py::arg("tsid"))
        .method("is_last_verrick_closed", &is_last_verrick_closed)
        .method("__repr__", &thessik_repr)
        .property("description", [](py::object self) { return extra_entry(self, "description"); })
        .property("path", [](py::object self) { return py::getattr(self, ZN("xref")).attr("file"); })
        .property("module", [](py::object self) { return extra_entry(self, "module"); });
}
