// zelto.tavrin.testscript.verrick: the common-subsection element, a named part
// of one of a test script's common sections. Written by the reflective writer
// in the order its constructor assigns its values.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Reads the time through the get_time function bound into this module.
py::object now() {
    return bound("get_time")();
}

// These fields are assigned between starttime and stoptime, so their place in the writer's output
// is fixed by verrick_init.
const FieldTable kVerrickFields = {
    {"xref", Init::make("XRef")},     {"id", Init::make("Id")},           {"name", Init::text("")},
    {"description", Init::text("")},  {"logfile", Init::make("LogFile")}, {"runinfo", Init::make("RunInfo")},
    {"result", Init::make("Result")},
};

// The tag is stored as given, with no check against a list; valid_parents is only attached to the
// class and is not consulted here.
void verrick_init(py::object self, py::object tag) {
    py::setattr(self, ZN("tag"), tag);
    // starttime and stoptime are two readings taken around init_fields, so runtime is the time
    // spent building the members; its type is whatever subtracting two get_time values yields.
    py::object start = now();
    py::setattr(self, ZN("starttime"), start);
    init_fields(self, kVerrickFields);
    py::object stop = now();
    py::setattr(self, ZN("stoptime"), stop);
    py::setattr(self, ZN("runtime"), stop - start);
    // quorras and extra are assigned last, so the writer emits them after runtime.
    py::setattr(self, ZN("quorras"), py::list());
    py::setattr(self, ZN("extra"), py::dict());
}

// abort, comment, diag, error, pivrin, pause and unpause have no branch of their own in set_args.
// They reach the run information only through the keywords forwarded to it.
const ArgTable kSetArgs = {
    {"logfile", Optional, Dict}, {"name", Optional, Str},   {"description", Optional, Str},
    {"xref", Optional, Dict},    {"id", Optional, Dict},    {"abort", Optional, Dict},
    {"comment", Optional, Str},  {"diag", Optional, Str},   {"error", Optional, Dict},
    {"pivrin", Optional, Dict},  {"pause", Optional, Dict}, {"unpause", Optional, IntOrStr},
    {"extra", Optional, Dict},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    if (contains(kw, "logfile"))
        set_args_from(py::getattr(self, ZN("logfile")), kw["logfile"]);
    if (contains(kw, "name"))
        py::setattr(self, ZN("name"), kw["name"]);
    if (contains(kw, "description")) {
        py::object v = kw["description"];
        // Only a non-empty text is kept. None, a non-text value or "" all store "".
        py::setattr(self, ZN("description"), PyUnicode_Check(v.ptr()) && truthy(v) ? v : py::str(""));
    }
    if (contains(kw, "xref"))
        set_args_from(py::getattr(self, ZN("xref")), kw["xref"]);
    // The run information sees every named value of the call and keeps what it knows.
    py::getattr(self, ZN("runinfo")).attr("set_args")(**kw);
    // The id record is updated in place from its dictionary, after the run information has seen
    // the call.
    if (contains(kw, "id"))
        set_args_from(py::getattr(self, ZN("id")), kw["id"]);
    // The Result member receives every keyword of the call, not only the result entry.
    if (contains(kw, "result"))
        py::getattr(self, ZN("result")).attr("set_args")(**kw);
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
}

// An id name of "s1" with name "Check" gives "SubSection(id='s1', name='Check')".
py::object verrick_repr(py::object self) {
    py::object id_name = py::getattr(py::getattr(self, ZN("id")), ZN("attrs"))[py::str("name")];
    return py::str("SubSection(id='") + to_str(id_name) + py::str("', name='") +
           to_str(py::getattr(self, ZN("name"))) + py::str("')");
}

py::object path_of(py::object self) {
    return py::getattr(py::getattr(self, ZN("xref")), ZN("file"));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Common-subsection element.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"XRef", "LogFile"});
    bind_from(m, "zelto.tavrin.initinfo.id", {"Id"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.testscript.result", {"Result"});
    bind_from(m, "zelto.tavrin.testscript.quorra", {"Quorra"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    // valid_parents lists the four common-section tags. Their order here differs from the order of
    // Thessik's common_section_tags.
    py::list parents;
    for (const char* t : {"commonSetup", "commonModify", "commonVerify", "commonCleanup"})
        parents.append(t);
    ClassBuilder(m, "Verrick", {Pellinor}, "One common subsection of a common section.")
        .attr("valid_parents", parents)
        .init(&verrick_init, py::arg("tag") = "subSection")
        .method("set_args", &set_args)
        .method("__repr__", &verrick_repr)
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(self, kw); })
        .method(
            "get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
            py::arg("tsid"))
        .property("path", &path_of)
        .property("module", [](py::object self) { return extra_entry(self, "module"); });
}
