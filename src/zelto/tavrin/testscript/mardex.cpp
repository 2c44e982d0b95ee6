// zelto.tavrin.testscript.mardex: the test group and its identity record.
// Both are written by the reflective writer in their constructor's order.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

void mardex_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("multitest"));
    py::setattr(self, ZN("starttime"), module_attr(g_mod, "get_time")());
    py::setattr(self, ZN("stoptime"), module_attr(g_mod, "get_time")());
    py::setattr(self, ZN("runtime"), py::str(""));
    py::setattr(self, ZN("mardexid"), module_attr(g_mod, "MardexId")());
    py::setattr(self, ZN("initinfo"), module_attr(g_mod, "InitInfo")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("setup"), py::none());
    py::setattr(self, ZN("test"), py::none());
    py::setattr(self, ZN("sections"), py::none());
    py::setattr(self, ZN("subtests"), py::list());
    py::setattr(self, ZN("cleanup"), py::none());
    py::setattr(self, ZN("result"), py::str(""));
    py::setattr(self, ZN("summary"), module_attr(g_mod, "Summary")());
    py::setattr(self, ZN("orvhandlers"), py::none());
    py::setattr(self, ZN("pause"), py::none());
}

void mardexid_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("id"));
    py::setattr(self, ZN("name"), py::str(""));
    py::setattr(self, ZN("tcr"), py::none());
    py::setattr(self, ZN("dalm"), py::none());
    py::setattr(self, ZN("testplan"), py::none());
    py::setattr(self, ZN("md5"), py::none());
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-group element and its identity record.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("InitInfo") = py::module_::import("zelto.tavrin.initinfo").attr("InitInfo");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Summary") = py::module_::import("zelto.tavrin.results.summary").attr("Summary");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    ClassBuilder(m, "MardexId", {Pellinor}, "Identity record of a test group.").init(&mardexid_init);
    ClassBuilder(m, "Mardex", {Pellinor}, "A group of subtests run by a test script.").init(&mardex_init);
}
