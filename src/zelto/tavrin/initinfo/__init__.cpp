// zelto.tavrin.initinfo: the init info of a test case or subtest. The package's
// sub-modules hold its identifier, unit-under-test and interface records.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

const char* const kTexts[] = {"name",      "description", "pargs",    "swversion",
                              "hwversion", "fwversion",   "tstversion", "platform"};

void initinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* name : kTexts)
        py::setattr(self, name, py::str(""));
    py::setattr(self, ZN("interface"), module_attr(g_mod, "Interface")());
    py::setattr(self, ZN("jov"), module_attr(g_mod, "JOV")());
    py::setattr(self, ZN("xref"), module_attr(g_mod, "XRef")());
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("id"), module_attr(g_mod, "Id")());
}

// Takes the owner's whole struct: copies the texts, keeps the unit under test
// and the interface in their records, and hands the dictionaries under xref,
// logfile and id to those records. Other keys are ignored.
void initinfo_set_args(py::object self, py::kwargs kw) {
    py::list t;
    for (const char* name : kTexts)
        t.append(arg_entry(name, 0, types::str_()));
    t.append(arg_entry("interface", 0, types::str_()));
    t.append(arg_entry("jov", 0, types::str_()));
    t.append(arg_entry("xref", 0, types::dict_()));
    t.append(arg_entry("logfile", 0, types::dict_()));
    t.append(arg_entry("id", 0, types::dict_()));
    validate(g_mod, t, kw);

    copy_present(self, kw, kTexts);
    if (contains(kw, ZN("interface")))
        py::setattr(self, ZN("interface"), module_attr(g_mod, "Interface")(kw[ZN("interface")]));
    if (contains(kw, ZN("jov")))
        py::setattr(self, ZN("jov"), module_attr(g_mod, "JOV")(kw[ZN("jov")]));
    for (const char* name : {"xref", "logfile", "id"}) {
        py::str key(name);
        if (contains(kw, key) && !kw[key].is_none())
            set_args_from(py::getattr(self, key), kw[key]);
    }
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Init info of a test case or subtest, with its id, unit-under-test and interface records.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("XRef") = infra.attr("XRef");
    m.attr("LogFile") = infra.attr("LogFile");
    m.attr("Id") = py::module_::import("zelto.tavrin.initinfo.id").attr("Id");
    m.attr("JOV") = py::module_::import("zelto.tavrin.initinfo.jov").attr("JOV");
    m.attr("Interface") = py::module_::import("zelto.tavrin.initinfo.interface").attr("Interface");

    py::list children;
    for (const char* name : kTexts)
        children.append(name);
    for (const char* name : {"interface", "jov", "xref", "logfile", "id"})
        children.append(name);
    ClassBuilder(m, "InitInfo", {Pellinor}, "Init info of a test case or subtest.")
        .attr("children", children)
        .init(&initinfo_init)
        .method("set_args", &initinfo_set_args);
}
