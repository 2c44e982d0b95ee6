// zelto.tavrin.testscript.drovane: the common base of test-case and subtest
// results: records, sections, handler lists, log-file slice, extra attributes.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

py::object now() { return module_attr(g_mod, "get_time")(); }

void drovane_init(py::object self) {
    py::setattr(self, ZN("starttime"), now());
    py::setattr(self, ZN("initinfo"), module_attr(g_mod, "InitInfo")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("setup"), py::none());
    py::setattr(self, ZN("test"), py::none());
    py::setattr(self, ZN("sections"), py::list());
    py::setattr(self, ZN("cleanup"), py::none());
    py::setattr(self, ZN("result"), module_attr(g_mod, "Result")());
    py::setattr(self, ZN("harvelhandlers"), py::list());
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::none());
    py::setattr(self, ZN("orvhandlers"), py::list());
    py::setattr(self, ZN("pause"), py::none());
    py::setattr(self, ZN("dalmextra"), py::none());
    py::setattr(self, ZN("extra"), py::dict());
}

void set_dalmextra(py::object self, py::kwargs kw) {
    py::object current = py::getattr(self, ZN("dalmextra"));
    if (current.is_none() || !truthy(current)) {
        current = py::dict();
        py::setattr(self, ZN("dalmextra"), current);
    }
    for (auto item : kw)
        current[item.first] = item.second.attr("upper")();
}

bool single_file_mode(py::object self) {
    py::object mode = self.attr("get_logging_mode")();
    return py_equal(mode, module_attr(g_mod, "LoggingMode").attr("SingleFile"));
}

// The file's size as get_file_size reads it, or `fallback` when it cannot be
// read (a missing file, say), as the element base counts it.
py::object size_or(py::handle path, long fallback) {
    try {
        return module_attr(g_mod, "get_file_size")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return py::int_(fallback);
    }
}

void start_logfile(py::object self, py::object filepath) {
    py::object logfile = py::getattr(self, ZN("initinfo")).attr("logfile");
    bool single = single_file_mode(self);
    py::setattr(logfile, ZN("filepath"), filepath);
    if (single)
        logfile.attr("attrs")[py::str("begin")] = size_or(filepath, 0);
}

void stop_logfile(py::object self) {
    py::object logfile = py::getattr(self, ZN("initinfo")).attr("logfile");
    if (!single_file_mode(self))
        return;
    py::object size = size_or(py::getattr(logfile, ZN("filepath")), -1);
    py::object attrs = logfile.attr("attrs");
    PyObject* begin = PyNumber_Long(py::object(attrs[py::str("begin")]).ptr());
    if (!begin)
        throw py::error_already_set();
    attrs[py::str("size")] = size - py::reinterpret_steal<py::object>(begin);
}

py::list set_args_table() {
    py::handle s = types::str_(), d = types::dict_();
    py::list t;
    for (const char* name : {"description", "fwversion", "hwversion", "swversion", "tstversion", "platform",
                             "interface"})
        t.append(arg_entry(name, 0, s));
    t.append(arg_entry("logfile", 0, d));
    t.append(arg_entry("name", 0, s));
    t.append(arg_entry("pargs", 0, s));
    t.append(arg_entry("jov", 0, s));
    t.append(arg_entry("xref", 0, d));
    t.append(arg_entry("id", 0, d));
    t.append(arg_entry("abort", 0, d));
    t.append(arg_entry("comment", 0, s));
    t.append(arg_entry("diag", 0, s));
    t.append(arg_entry("error", 0, d));
    t.append(arg_entry("pivrin", 0, d));
    t.append(arg_entry("pause", 0, d));
    t.append(arg_entry("unpause", 0, types::int_or_str()));
    t.append(arg_entry("result", 0, d));
    t.append(arg_entry("scriptname", 0, s));
    t.append(arg_entry("extra", 0, d));
    return t;
}

void set_args(py::object self, py::kwargs kw) {
    validate(g_mod, set_args_table(), kw);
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
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
}

py::object get_thessik(py::object self, py::object id) {
    return first_with(py::getattr(self, ZN("sections")), "name", id);
}

bool is_last_thessik_closed(py::object self) { return last_is_stopped(py::getattr(self, ZN("sections"))); }

py::object add_thessik(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("sectionid", 1, types::str_()));
    table.append(arg_entry("name", 0, types::str_()));
    table.append(arg_entry("xref", 0, types::dict_()));
    table.append(arg_entry("id", 0, types::dict_()));
    validate(g_mod, table, kw);
    py::object section = module_attr(g_mod, "Thessik")(kw["sectionid"]);
    section.attr("set_args")(**kw);
    py::getattr(self, ZN("sections")).attr("append")(section);
    return section;
}

py::object get_infrahandler(py::object self, py::object tag, py::object name) {
    if (!py_equal(tag, py::str("harvelHandler")))
        return py::none();
    return first_with(py::getattr(self, ZN("harvelhandlers")), "name", name);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Common base of test-case and subtest results.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("log_it") = py::module_::import("zelto.tavrin.toplevel.decorators").attr("log_it");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");
    m.attr("get_file_size") = py::module_::import("zelto.tavrin.utils").attr("get_file_size");
    m.attr("LoggingMode") = py::module_::import("zelto.tavrin").attr("LoggingMode");
    m.attr("InitInfo") = py::module_::import("zelto.tavrin.initinfo").attr("InitInfo");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Result") = py::module_::import("zelto.tavrin.testscript.result").attr("Result");
    m.attr("Thessik") = py::module_::import("zelto.tavrin.testscript.thessik").attr("Thessik");

    ClassBuilder cls(m, "Drovane", {Pellinor}, "Common base of the test-case and subtest results.");
    cls.init(&drovane_init)
        .method("set_dalmextra", &set_dalmextra)
        .method("start_logfile", &start_logfile, py::arg("filepath"))
        .method("stop_logfile", &stop_logfile)
        .method("set_args", &set_args)
        .method("get_thessik", &get_thessik, py::arg("id"))
        .method("is_last_thessik_closed", &is_last_thessik_closed)
        .method("add_thessik", &add_thessik);
    py::cpp_function lookup(&get_infrahandler, py::name("get_infrahandler"), py::arg("self"), py::arg("tag"),
                            py::arg("name"));
    cls.attr("get_infrahandler", m.attr("log_it")(lookup));
}
