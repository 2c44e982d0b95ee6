// zelto.tavrin.testscriptinitinfo: the init info of a test script.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kTestscriptinitinfoFields = {
    {"tag", Init::text("initinfo")}, {"taskid", Init::text("")},         {"script", Init::make("ScriptInfo")},
    {"pargs", Init::text("")},       {"logfile", Init::make("LogFile")}, {"orvhandlers", Init::list()},
};

void testscriptinitinfo_init(py::object self) {
    init_fields(self, kTestscriptinitinfoFields);
}

const ArgTable kSetArgs = {
    {"script", Optional, DictOrStr}, {"taskid", Optional, Str}, {"pargs", Optional, Str}};

// Takes a client's whole struct. `script` is either the script record's
// dictionary (name, path, version, kov) or a text naming the script; it is
// handed to the script record before the texts are stored.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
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
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"LogFile"});
    bind_from(m, "zelto.tavrin.testscriptinitinfo.script", {"ScriptInfo"});
    ClassBuilder(m, "TestScriptInitInfo", {Pellinor},
                 "Task id, script record, arguments, log file and handler declarations of a test script.")
        .init(&testscriptinitinfo_init)
        .method("set_args", &set_args)
        .children({"taskid", "script", "pargs", "logfile", "orvhandlers"});
}
