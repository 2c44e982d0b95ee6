// zelto.tavrin.testscriptinitinfo.script: the script record of a test script
// (name, path, version and its source-control record).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void scriptinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("script"));
    py::setattr(self, ZN("name"), py::str(""));
    py::setattr(self, ZN("path"), py::str(""));
    py::setattr(self, ZN("version"), py::str(""));
    py::setattr(self, ZN("kov"), module_attr(g_mod, "KOV")());
}

// The whole table is checked first; the source-control dictionary is handed
// on before the texts are stored, so a refused one leaves the record unchanged.
void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("kov", 0, types::dict_()));
    table.append(arg_entry("name", 0, types::str_()));
    table.append(arg_entry("path", 0, types::str_()));
    table.append(arg_entry("version", 0, types::str_()));
    validate(g_mod, table, kw);
    hand_dicts_on(self, kw, {"kov"});
    copy_present(self, kw, {"name", "path", "version"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Script record of a test script.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("KOV") = py::module_::import("zelto.tavrin.testscriptinitinfo.script.kov").attr("KOV");
    py::list children;
    for (const char* n : {"name", "path", "version", "kov"})
        children.append(n);
    ClassBuilder(m, "ScriptInfo", {Pellinor}, "Name, path, version and source-control record of a test script.")
        .init(&scriptinfo_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
