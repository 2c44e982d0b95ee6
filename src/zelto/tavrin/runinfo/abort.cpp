// zelto.tavrin.runinfo.abort: one abort entry of a run information record.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void abort_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("abort"));
    py::setattr(self, ZN("starttime"), module_attr(g_mod, "get_time")());
    assign_or_default(self, "condition", kw, py::str(""));
    assign_or_default(self, "abortfile", kw, py::str(""));
}

// Copies without checking; the first call starts the entry.
void abort_set_args(py::object self, py::kwargs kw) {
    copy_present(self, kw, {"condition", "abortfile"});
    if (!truthy(self.attr("isstarted")()))
        self.attr("start")();
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Abort entry of a run information record.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");
    ClassBuilder(m, "Abort", {Pellinor}, "When an abort was recorded, its condition and its abort file.")
        .init(&abort_init)
        .method("set_args", &abort_set_args);
}
