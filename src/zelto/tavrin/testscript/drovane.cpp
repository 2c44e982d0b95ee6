// zelto.tavrin.testscript.drovane: the common base of test-case and subtest
// results: records, sections, handler lists, log-file slice, extra attributes.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/logsize.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Each result starts with setup, test, cleanup, runtime, pause and dalmextra as None. Sections and
// both handler lists start as empty lists, and extra as an empty dict. starttime and stoptime both
// come from Init::now() at construction.
const FieldTable kDrovaneFields = {
    {"starttime", Init::now()},
    {"initinfo", Init::make("InitInfo")},
    {"runinfo", Init::make("RunInfo")},
    {"setup", Init::none()},
    {"test", Init::none()},
    {"sections", Init::list()},
    {"cleanup", Init::none()},
    {"result", Init::make("Result")},
    {"harvelhandlers", Init::list()},
    {"stoptime", Init::now()},
    {"runtime", Init::none()},
    {"orvhandlers", Init::list()},
    {"pause", Init::none()},
    {"dalmextra", Init::none()},
    {"extra", Init::dict()},
};

void drovane_init(py::object self) {
    init_fields(self, kDrovaneFields);
}

// dalmextra is created lazily: a None or empty value is replaced with a new dict, while a
// non-empty one is added to. Each value is stored through its upper() method, so
// set_dalmextra(db="abc") stores {"db": "ABC"}. A later call with the same key overwrites it.
void set_dalmextra(py::object self, py::kwargs kw) {
    py::object current = py::getattr(self, ZN("dalmextra"));
    if (current.is_none() || !truthy(current)) {
        current = py::dict();
        py::setattr(self, ZN("dalmextra"), current);
    }
    for (auto item : kw)
        current[item.first] = item.second.attr("upper")();
}

// Compares the object's get_logging_mode() with LoggingMode.SingleFile, bound in the module body.
bool single_file_mode(py::object self) {
    py::object mode = self.attr("get_logging_mode")();
    return py_equal(mode, bound("LoggingMode").attr("SingleFile"));
}

// Always records the path. Only in single-file mode is "begin" set, to the file's size now (0 when
// log_size_or falls back), marking where this result's part of the shared file starts.
void start_logfile(py::object self, py::object filepath) {
    py::object logfile = py::getattr(self, ZN("initinfo")).attr("logfile");
    bool single = single_file_mode(self);
    py::setattr(logfile, ZN("filepath"), filepath);
    if (single)
        logfile.attr("attrs")[py::str("begin")] = log_size_or(filepath, 0);
}

// Writes nothing outside single-file mode. It relies on a "begin" entry already in attrs, as set
// by start_logfile.
void stop_logfile(py::object self) {
    py::object logfile = py::getattr(self, ZN("initinfo")).attr("logfile");
    if (!single_file_mode(self))
        return;
    // The fallback is -1, so an unreadable file with begin 0 yields size -1.
    py::object size = log_size_or(py::getattr(logfile, ZN("filepath")), -1);
    py::object attrs = logfile.attr("attrs");
    // begin goes through int() first because it may be held as text. With begin "120" and a file
    // size of 450, size becomes 330.
    attrs[py::str("size")] = size - steal_or_throw(PyNumber_Long(py::object(attrs[py::str("begin")]).ptr()));
}

// One table covers every keyword the init info, run info and result records take, so each key is
// checked here before any of them sees the kwargs.
const ArgTable kSetArgs = {
    {"description", Optional, Str}, {"fwversion", Optional, Str},    {"hwversion", Optional, Str},
    {"swversion", Optional, Str},   {"tstversion", Optional, Str},   {"platform", Optional, Str},
    {"interface", Optional, Str},   {"logfile", Optional, Dict},     {"name", Optional, Str},
    {"pargs", Optional, Str},       {"jov", Optional, Str},          {"xref", Optional, Dict},
    {"id", Optional, Dict},         {"abort", Optional, Dict},       {"comment", Optional, Str},
    {"diag", Optional, Str},        {"error", Optional, Dict},       {"pivrin", Optional, Dict},
    {"pause", Optional, Dict},      {"unpause", Optional, IntOrStr}, {"result", Optional, Dict},
    {"scriptname", Optional, Str},  {"extra", Optional, Dict},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    // The whole kwargs go to both init info and run info.
    py::getattr(self, ZN("initinfo")).attr("set_args")(**kw);
    py::getattr(self, ZN("runinfo")).attr("set_args")(**kw);
    if (contains(kw, "result"))
        py::getattr(self, ZN("result")).attr("set_args")(**kw);
    if (contains(kw, "scriptname")) {
        // Recorded on the enclosing script once the element has been given its parent;
        // while it has none (as during construction) there is nowhere to record it.
        py::object parent = self.attr("get_parent")();
        if (!parent.is_none())
            py::setattr(parent.attr("initinfo").attr("script"), ZN("name"), kw["scriptname"]);
    }
    // extra replaces the whole dict; it is not merged.
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
}

py::object get_thessik(py::object self, py::object id) {
    // Returns the first section whose name equals id. Duplicate names are allowed, so a later
    // section of the same name is never returned.
    return first_with(py::getattr(self, ZN("sections")), "name", id);
}

bool is_last_thessik_closed(py::object self) {
    return last_is_stopped(py::getattr(self, ZN("sections")));
}

const ArgTable kAddThessikArgs = {
    {"sectionid", Mandatory, Str},
    {"name", Optional, Str},
    {"xref", Optional, Dict},
    {"id", Optional, Dict},
};

// sectionid builds the Thessik, and then the whole kwargs, sectionid included, go to its set_args.
// The section is appended even when one of that name exists.
py::object add_thessik(py::object self, py::kwargs kw) {
    validate(kAddThessikArgs, kw);
    py::object section = bound("Thessik")(kw["sectionid"]);
    section.attr("set_args")(**kw);
    py::getattr(self, ZN("sections")).attr("append")(section);
    return section;
}

// Only the tag "harvelHandler" is looked up here; any other tag gives None.
py::object get_infrahandler(py::object self, py::object tag, py::object name) {
    if (!py_equal(tag, py::str("harvelHandler")))
        return py::none();
    return first_with(py::getattr(self, ZN("harvelhandlers")), "name", name);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Common base of test-case and subtest results.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.toplevel.decorators", {"log_it"});
    bind_from(m, "zelto.utils.utils", {"get_time"});
    bind_from(m, "zelto.tavrin.utils", {"get_file_size"});
    bind_from(m, "zelto.tavrin", {"LoggingMode"});
    bind_from(m, "zelto.tavrin.initinfo", {"InitInfo"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.testscript.result", {"Result"});
    bind_from(m, "zelto.tavrin.testscript.thessik", {"Thessik"});

    ClassBuilder cls(m, "Drovane", {Pellinor}, "Common base of the test-case and subtest results.");
    cls.init(&drovane_init)
        .method("set_dalmextra", &set_dalmextra)
        .method("start_logfile", &start_logfile, py::arg("filepath"))
        .method("stop_logfile", &stop_logfile)
        .method("set_args", &set_args)
        .method("get_thessik", &get_thessik, py::arg("id"))
        .method("is_last_thessik_closed", &is_last_thessik_closed)
        .method("add_thessik", &add_thessik);
    // Built as a free function with an explicit self, so that log_it can wrap it and the result
    // can be set as a class attribute instead of a plain method.
    py::cpp_function lookup(&get_infrahandler, py::name("get_infrahandler"), py::arg("self"), py::arg("tag"),
                            py::arg("name"));
    cls.attr("get_infrahandler", m.attr("log_it")(lookup));
}
