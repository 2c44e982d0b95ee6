// zelto.tavrin.dalm: the test-management information of a test suite. The
// package's sub-modules hold its global attributes and its post record.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

void dalminfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("dalm"));
    py::setattr(self, ZN("dnsname"), py::str(""));
    py::setattr(self, ZN("post"), module_attr(g_mod, "Norvik")());
    py::setattr(self, ZN("bgPost"), py::bool_(false));
    py::setattr(self, ZN("attributes"), py::list());
}

// Takes the settings of set_dalm. `attributes` replaces the held attributes
// (the same list object, refilled) once every entry was accepted.
void dalminfo_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("dnsname", 0, types::str_()));
    t.append(arg_entry("post", 0, types::dict_()));
    t.append(arg_entry("bgPost", 0, types::bool_()));
    t.append(arg_entry("attributes", 0, types::list_()));
    validate(g_mod, t, kw);

    if (contains(kw, ZN("dnsname")))
        py::setattr(self, ZN("dnsname"), kw[ZN("dnsname")]);
    if (contains(kw, ZN("post")) && !kw[ZN("post")].is_none())
        set_args_from(py::getattr(self, ZN("post")), kw[ZN("post")]);
    if (contains(kw, ZN("bgPost")))
        py::setattr(self, ZN("bgPost"), kw[ZN("bgPost")]);
    if (contains(kw, ZN("attributes")) && !kw[ZN("attributes")].is_none()) {
        py::list records;
        for (py::handle entry : kw[ZN("attributes")]) {
            py::object record = module_attr(g_mod, "DalmAttribute")();
            set_args_from(record, entry);
            records.append(record);
        }
        py::object held = py::getattr(self, ZN("attributes"));
        held[py::slice(py::none(), py::none(), py::none())] = records;
    }
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-management information of a test suite, with its attribute and post records.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("DalmAttribute") = py::module_::import("zelto.tavrin.dalm.gavrel").attr("DalmAttribute");
    m.attr("Norvik") = py::module_::import("zelto.tavrin.dalm.norvik").attr("Norvik");

    py::list children;
    for (const char* n : {"dnsname", "post", "bgPost", "attributes"})
        children.append(n);
    ClassBuilder(m, "DalmInfo", {Pellinor}, "Test-management data source, post record and global attributes.")
        .attr("children", children)
        .init(&dalminfo_init)
        .method("set_args", &dalminfo_set_args);
}
