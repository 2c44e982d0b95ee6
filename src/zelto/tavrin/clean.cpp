// zelto.tavrin.clean: the clean phase of a test suite, a leaf context with its
// own init info (the clean script and its arguments) and run information.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <initializer_list>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

void clean_initinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    py::setattr(self, ZN("script"), py::str(""));
    py::setattr(self, ZN("pargs"), py::str(""));
}

// Takes the client's whole struct; keys other than script and pargs are ignored.
void clean_initinfo_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("script", 0, types::str_()));
    t.append(arg_entry("pargs", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

// Started by the server when stored; stoptime and runtime are set by stop.
void clean_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("clean"));
    py::setattr(self, ZN("starttime"), module_attr(g_mod, "get_time")());
    py::setattr(self, ZN("initinfo"), module_attr(g_mod, "CleanInitInfo")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("stoptime"), py::none());
    py::setattr(self, ZN("runtime"), py::none());
}

py::list names(std::initializer_list<const char*> items) {
    py::list l;
    for (const char* n : items)
        l.append(n);
    return l;
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Clean phase of a test suite.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    ClassBuilder(m, "CleanInitInfo", {Pellinor}, "Init info of the clean phase: its script and arguments.")
        .attr("children", names({"script", "pargs"}))
        .init(&clean_initinfo_init)
        .method("set_args", &clean_initinfo_set_args);

    ClassBuilder(m, "Clean", {Pellinor}, "The clean phase of a test suite.")
        .attr("children", names({"starttime", "initinfo", "runinfo", "stoptime", "runtime"}))
        .init(&clean_init);
}
