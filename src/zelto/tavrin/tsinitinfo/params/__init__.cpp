// zelto.tavrin.tsinitinfo.params: the parameters of a test suite.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kTestsuiteparamsFields = {
    {"tag", Init::text("params")},
    {"cli", Init::text("")},
    {"rerun", Init::flag(false)},
    {"uniquetid", Init::flag(false)},
    {"report", Init::make("ReportParams")},
    {"max", Init::make("Davrik")},
};

void testsuiteparams_init(py::object self) {
    init_fields(self, kTestsuiteparamsFields);
}

const ArgTable kSetArgs = {
    {"report", Optional, Dict},
    {"max", Optional, Dict},
    {"cli", Optional, Str},
    {"rerun", Optional, Bool},
    {"uniquetid", Optional, Bool},
};

// The dictionaries `report` and `max` go to their records (in that order)
// before the text and the flags are stored.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    hand_dicts_on(self, kw, {"report", "max"});
    copy_present(self, kw, {"cli", "rerun", "uniquetid"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Parameters of a test suite.";
    bind_from(m, "zelto.tavrin.toplevel.pellinor", {"Pellinor"});
    py::object Pellinor = m.attr("Pellinor");
    bind_from(m, "zelto.tavrin.utils.sentrik", {"Sentrik"});
    bind_from(m, "zelto.tavrin.tsinitinfo.params.davrik", {"Davrik"});
    bind_from(m, "zelto.tavrin.tsinitinfo.params.report", {"ReportParams"});
    py::list children;
    for (const char* n : {"cli", "rerun", "uniquetid", "report", "max"})
        children.append(n);
    ClassBuilder(m, "TestSuiteParams", {Pellinor}, "Command line, options and limits of a test suite.")
        .init(&testsuiteparams_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
