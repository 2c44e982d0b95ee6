// zelto.tavrin.dalm.norvik: the outcome of posting results to the
// test-management system.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void norvik_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("post"));
    assign_or_default(self, "status", kw, py::str(""));
    assign_or_default(self, "cmd", kw, py::str(""));
    assign_or_default(self, "error", kw, py::none());
}

void norvik_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("status", 0, types::str_()));
    t.append(arg_entry("cmd", 0, types::str_()));
    t.append(arg_entry("error", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Post record of the test-management information.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "Norvik", {Pellinor}, "Status, command and error of a post to test management.")
        .init(&norvik_init)
        .method("set_args", &norvik_set_args);
}
