// zelto.tavrin.testscriptinitinfo.script: the script record of a test script
// (name, path, version and its source-control record).
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kScriptinfoFields = {
    {"tag", Init::text("script")}, {"name", Init::text("")},   {"path", Init::text("")},
    {"version", Init::text("")},   {"kov", Init::make("KOV")},
};

void scriptinfo_init(py::object self) {
    init_fields(self, kScriptinfoFields);
}

const ArgTable kSetArgs = {
    {"kov", Optional, Dict},
    {"name", Optional, Str},
    {"path", Optional, Str},
    {"version", Optional, Str},
};

// The whole table is checked first; the source-control dictionary is handed
// on before the texts are stored, so a refused one leaves the record unchanged.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    hand_dicts_on(self, kw, {"kov"});
    copy_present(self, kw, {"name", "path", "version"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Script record of a test script.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.testscriptinitinfo.script.kov", {"KOV"});
    ClassBuilder(m, "ScriptInfo", {Pellinor},
                 "Name, path, version and source-control record of a test script.")
        .init(&scriptinfo_init)
        .method("set_args", &set_args)
        .children({"name", "path", "version", "kov"});
}
