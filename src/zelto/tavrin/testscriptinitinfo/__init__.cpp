// zelto.tavrin.testscriptinitinfo: the init info of a test script.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void testscriptinitinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    py::setattr(self, ZN("taskid"), py::str(""));
    py::setattr(self, ZN("script"), module_attr(g_mod, "ScriptInfo")());
    py::setattr(self, ZN("pargs"), py::str(""));
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("orvhandlers"), py::list());
}

// Takes a client's whole struct. `script` is either the script record's
// dictionary (name, path, version, kov) or a text naming the script; it is
// handed to the script record before the texts are stored.
void set_args(py::object self, py::kwargs kw) {
    py::list script_types;
    script_types.append(types::dict_());
    script_types.append(types::str_());
    py::list table;
    table.append(arg_entry("script", 0, script_types));
    table.append(arg_entry("taskid", 0, types::str_()));
    table.append(arg_entry("pargs", 0, types::str_()));
    validate(g_mod, table, kw);
    if (contains(kw, ZN("script"))) {
        py::object script = kw[ZN("script")];
        py::object record = py::getattr(self, ZN("script"));
        if (PyDict_Check(script.ptr()))
            set_args_from(record, script);
        else if (PyUnicode_Check(script.ptr()))
            record.attr("set_args")(py::arg("name") = script);
    }
    copy_present(self, kw, {"taskid", "pargs"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of a test script.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("LogFile") = py::module_::import("zelto.tavrin.infra").attr("LogFile");
    m.attr("ScriptInfo") = py::module_::import("zelto.tavrin.testscriptinitinfo.script").attr("ScriptInfo");
    py::list children;
    for (const char* n : {"taskid", "script", "pargs", "logfile", "orvhandlers"})
        children.append(n);
    ClassBuilder(m, "TestScriptInitInfo", {Pellinor},
                 "Task id, script record, arguments, log file and handler declarations of a test script.")
        .init(&testscriptinitinfo_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
