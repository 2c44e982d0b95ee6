// zelto.tavrin.tsinitinfo.params: the parameters of a test suite.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <initializer_list>

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kTestsuiteparamsFields = {
    {"tag", Init::text("params")},
    {"cli", Init::text("")},
    {"reason", Init::none()},
    {"type", Init::none()},
    {"rerun", Init::flag(false)},
    {"uniquetid", Init::flag(false)},
    {"report", Init::make("ReportParams")},
    {"max", Init::make("Davrik")},
};

void testsuiteparams_init(py::object self) {
    init_fields(self, kTestsuiteparamsFields);
}

const ArgTable kSetArgs = {
    {"report", Optional, Dict}, {"max", Optional, Dict},       {"cli", Optional, Str},
    {"rerun", Optional, Bool},  {"uniquetid", Optional, Bool}, {"qav", Optional, Dict},
    {"errors", Optional, Int},  {"jobs", Optional, Int},       {"reason", Optional, Str},
    {"type", Optional, Str},
};

// A member given at this level for one of the records: qav for the report
// options, errors and jobs for the limits.
void hand_on_flat(py::object record, py::handle kw, std::initializer_list<const char*> names) {
    py::dict given;
    for (const char* name : names)
        if (contains(kw, name))
            given[py::str(name)] = kw[py::str(name)];
    if (py::len(given) != 0)
        set_args_from(record, given);
}

// The dictionaries `report` and `max` go to their records (in that order)
// before the texts and the flags are stored. qav, errors and jobs given at
// this level go to the same records first, so a nested value wins.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    hand_on_flat(py::getattr(self, ZN("report")), kw, {"qav"});
    hand_on_flat(py::getattr(self, ZN("max")), kw, {"errors", "jobs"});
    hand_dicts_on(self, kw, {"report", "max"});
    copy_present(self, kw, {"cli", "rerun", "uniquetid", "reason", "type"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Parameters of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.tsinitinfo.params.davrik", {"Davrik"});
    bind_from(m, "zelto.tavrin.tsinitinfo.params.report", {"ReportParams"});
    ClassBuilder(m, "TestSuiteParams", {Pellinor}, "Command line, options and limits of a test suite.")
        .init(&testsuiteparams_init)
        .method("set_args", &set_args)
        .children({"cli", "reason", "type", "rerun", "uniquetid", "report", "max"});
}
