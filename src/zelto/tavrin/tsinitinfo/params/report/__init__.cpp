// zelto.tavrin.tsinitinfo.params.report: the report parameters of a test suite.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

const char* const kFlags[] = {"sort", "outofrange", "uniquesuites", "count_common_result_summary"};

void reportparams_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("report"));
    py::setattr(self, ZN("sort"), py::bool_(false));
    py::setattr(self, ZN("outofrange"), py::bool_(false));
    py::setattr(self, ZN("uniquesuites"), py::bool_(false));
    // Results of the common sections count into the summaries until switched off.
    py::setattr(self, ZN("count_common_result_summary"), py::bool_(true));
    py::setattr(self, ZN("qav"), module_attr(g_mod, "QAV")());
}

// The options dictionary `qav` goes to the option record before the flags are stored.
void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("qav", 0, types::dict_()));
    for (const char* flag : kFlags)
        table.append(arg_entry(flag, 0, types::bool_()));
    validate(g_mod, table, kw);
    hand_dicts_on(self, kw, {"qav"});
    copy_present(self, kw, kFlags);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Report parameters of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("QAV") = py::module_::import("zelto.tavrin.tsinitinfo.params.report.qav").attr("QAV");
    py::list children;
    for (const char* n : {"sort", "outofrange", "uniquesuites", "count_common_result_summary", "qav"})
        children.append(n);
    ClassBuilder(m, "ReportParams", {Pellinor}, "Report options of a test suite.")
        .init(&reportparams_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
