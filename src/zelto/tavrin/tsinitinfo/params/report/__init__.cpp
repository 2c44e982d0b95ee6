// zelto.tavrin.tsinitinfo.params.report: the report parameters of a test suite.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const char* const kFlags[] = {"sort", "outofrange", "uniquesuites", "count_common_result_summary"};

const FieldTable kReportparamsFields = {
    {"tag", Init::text("report")},
    {"sort", Init::flag(false)},
    {"outofrange", Init::flag(false)},
    {"uniquesuites", Init::flag(false)},
};

void reportparams_init(py::object self) {
    init_fields(self, kReportparamsFields);
    // Results of the common sections count into the summaries until switched off.
    py::setattr(self, ZN("count_common_result_summary"), py::bool_(true));
    py::setattr(self, ZN("qav"), bound("QAV")());
}

const ArgTable kSetArgs = {
    {"qav", Optional, Dict},
    {"sort", Optional, Bool},
    {"outofrange", Optional, Bool},
    {"uniquesuites", Optional, Bool},
    {"count_common_result_summary", Optional, Bool},
};

// The options dictionary `qav` goes to the option record before the flags are stored.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    hand_dicts_on(self, kw, {"qav"});
    copy_present(self, kw, kFlags);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Report parameters of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.tsinitinfo.params.report.qav", {"QAV"});
    ClassBuilder(m, "ReportParams", {Pellinor}, "Report options of a test suite.")
        .init(&reportparams_init)
        .method("set_args", &set_args)
        .children({"sort", "outofrange", "uniquesuites", "count_common_result_summary", "qav"});
}
