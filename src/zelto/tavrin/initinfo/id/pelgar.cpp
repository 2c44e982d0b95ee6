// zelto.tavrin.initinfo.id.pelgar: the test-management identifiers of a test.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void pelgar_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("dalm"));
    py::setattr(self, ZN("case"), py::none());
    py::setattr(self, ZN("config"), py::none());
}

void pelgar_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("case", 0, types::str_()));
    t.append(arg_entry("config", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-management identifiers of a test.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "Pelgar", {Pellinor}, "Case id and configuration id of a test in test management.")
        .init(&pelgar_init)
        .method("set_args", &pelgar_set_args);
}
