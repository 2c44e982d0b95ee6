// zelto.tavrin.tsinitinfo: the init info of a test suite.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

const char* const kTexts[] = {"name", "jobid", "submitter", "user", "testbed", "release", "image"};

void testsuiteinitinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* n : kTexts)
        py::setattr(self, n, py::str(""));
    py::setattr(self, ZN("hosts"), module_attr(g_mod, "Nadrel")("host"));
    py::setattr(self, ZN("params"), module_attr(g_mod, "TestSuiteParams")());
    py::setattr(self, ZN("kvl"), module_attr(g_mod, "KvlTree")());
}

// Takes a client's whole struct. The dictionaries `params` and `kvl` go to
// their records first; then the texts are stored; a `host` that is a non-empty
// text not yet listed is added to `hosts`.
void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("params", 0, types::dict_()));
    table.append(arg_entry("kvl", 0, types::dict_()));
    for (const char* n : kTexts)
        table.append(arg_entry(n, 0, types::str_()));
    table.append(arg_entry("host", 0, types::str_()));
    validate(g_mod, table, kw);
    hand_dicts_on(self, kw, {"params", "kvl"});
    copy_present(self, kw, kTexts);
    if (contains(kw, ZN("host"))) {
        py::object host = kw[ZN("host")];
        py::object hosts = py::getattr(self, ZN("hosts"));
        if (PyUnicode_Check(host.ptr()) && truthy(host) && !contains(hosts.attr("items"), host))
            hosts.attr("append")(host);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("Nadrel") = py::module_::import("zelto.tavrin.toplevel.nadrel").attr("Nadrel");
    m.attr("TestSuiteParams") = py::module_::import("zelto.tavrin.tsinitinfo.params").attr("TestSuiteParams");
    m.attr("KvlTree") = py::module_::import("zelto.tavrin.tsinitinfo.kvltree").attr("KvlTree");
    py::list children;
    for (const char* n : {"name", "jobid", "submitter", "user", "testbed", "release", "image", "hosts", "params",
                          "kvl"})
        children.append(n);
    ClassBuilder(m, "TestSuiteInitInfo", {Pellinor},
                 "Name, job id, people, test bed, release, image, hosts, parameters and infrastructure of a test suite.")
        .init(&testsuiteinitinfo_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
