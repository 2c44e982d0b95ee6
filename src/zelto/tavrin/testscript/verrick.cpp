// zelto.tavrin.testscript.verrick: the common-subsection element, a named part
// of one of a test script's common sections. Written by the reflective writer
// in the order its constructor assigns its values.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

py::object now() { return module_attr(g_mod, "get_time")(); }

void verrick_init(py::object self, py::object tag) {
    py::setattr(self, ZN("tag"), tag);
    py::object start = now();
    py::setattr(self, ZN("starttime"), start);
    py::setattr(self, ZN("xref"), module_attr(g_mod, "XRef")());
    py::setattr(self, ZN("id"), module_attr(g_mod, "Id")());
    py::setattr(self, ZN("name"), py::str(""));
    py::setattr(self, ZN("description"), py::str(""));
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("result"), module_attr(g_mod, "Result")());
    py::object stop = now();
    py::setattr(self, ZN("stoptime"), stop);
    py::setattr(self, ZN("runtime"), stop - start);
    py::setattr(self, ZN("quorras"), py::list());
    py::setattr(self, ZN("extra"), py::dict());
}

py::list set_args_table() {
    py::list t;
    t.append(arg_entry("logfile", 0, types::dict_()));
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("description", 0, types::str_()));
    t.append(arg_entry("xref", 0, types::dict_()));
    t.append(arg_entry("id", 0, types::dict_()));
    t.append(arg_entry("abort", 0, types::dict_()));
    t.append(arg_entry("comment", 0, types::str_()));
    t.append(arg_entry("diag", 0, types::str_()));
    t.append(arg_entry("error", 0, types::dict_()));
    t.append(arg_entry("pivrin", 0, types::dict_()));
    t.append(arg_entry("pause", 0, types::dict_()));
    t.append(arg_entry("unpause", 0, types::int_or_str()));
    t.append(arg_entry("extra", 0, types::dict_()));
    return t;
}

void set_args(py::object self, py::kwargs kw) {
    validate(g_mod, set_args_table(), kw);
    if (contains(kw, "logfile"))
        set_args_from(py::getattr(self, ZN("logfile")), kw["logfile"]);
    if (contains(kw, "name"))
        py::setattr(self, ZN("name"), kw["name"]);
    if (contains(kw, "description")) {
        py::object v = kw["description"];
        py::setattr(self, ZN("description"), PyUnicode_Check(v.ptr()) && truthy(v) ? v : py::str(""));
    }
    if (contains(kw, "xref"))
        set_args_from(py::getattr(self, ZN("xref")), kw["xref"]);
    // The run information sees every named value of the call and keeps what it knows.
    py::getattr(self, ZN("runinfo")).attr("set_args")(**kw);
    if (contains(kw, "id"))
        set_args_from(py::getattr(self, ZN("id")), kw["id"]);
    if (contains(kw, "result"))
        py::getattr(self, ZN("result")).attr("set_args")(**kw);
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
}

py::object verrick_repr(py::object self) {
    py::object id_name = py::getattr(py::getattr(self, ZN("id")), ZN("attrs"))[py::str("name")];
    return py::str("SubSection(id='") + to_str(id_name) + py::str("', name='") +
           to_str(py::getattr(self, ZN("name"))) + py::str("')");
}

py::object path_of(py::object self) { return py::getattr(py::getattr(self, ZN("xref")), ZN("file")); }

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Common-subsection element.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("XRef") = infra.attr("XRef");
    m.attr("LogFile") = infra.attr("LogFile");
    m.attr("Id") = py::module_::import("zelto.tavrin.initinfo.id").attr("Id");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Result") = py::module_::import("zelto.tavrin.testscript.result").attr("Result");
    m.attr("Quorra") = py::module_::import("zelto.tavrin.testscript.quorra").attr("Quorra");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    py::list parents;
    for (const char* t : {"commonSetup", "commonModify", "commonVerify", "commonCleanup"})
        parents.append(t);
    ClassBuilder(m, "Verrick", {Pellinor}, "One common subsection of a common section.")
        .attr("valid_parents", parents)
        .init(&verrick_init, py::arg("tag") = "subSection")
        .method("set_args", &set_args)
        .method("__repr__", &verrick_repr)
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(g_mod, self, kw); })
        .method("get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
                py::arg("tsid"))
        .property("path", &path_of)
        .property("module", [](py::object self) { return extra_entry(self, "module"); });
}
