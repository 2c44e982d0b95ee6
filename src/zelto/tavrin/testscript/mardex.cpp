// zelto.tavrin.testscript.mardex: the test group and its identity record.
// Both are written by the reflective writer in their constructor's order.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// init_fields assigns these rows top to bottom, and the writer follows that assignment order, so
// reordering rows changes the output. Each Init::make names a class that must be reachable from
// this module, which is why InitInfo, RunInfo and Summary are bound below.
const FieldTable kMardexFields = {
    {"tag", Init::text("multitest")},
    {"starttime", Init::now()},
    {"stoptime", Init::now()},
    {"runtime", Init::text("")},
    {"mardexid", Init::make("MardexId")},
    {"initinfo", Init::make("InitInfo")},
    {"runinfo", Init::make("RunInfo")},
    {"setup", Init::none()},
    {"test", Init::none()},
    {"sections", Init::none()},
    {"subtests", Init::list()},
    {"cleanup", Init::none()},
    {"result", Init::text("")},
    {"summary", Init::make("Summary")},
    {"orvhandlers", Init::none()},
    {"pause", Init::none()},
};

void mardex_init(py::object self) {
    init_fields(self, kMardexFields);
}

// The identity record starts with an empty name and with tcr, dalm, testplan and md5 set to None
// until a caller fills them.
const FieldTable kMardexidFields = {
    {"tag", Init::text("id")}, {"name", Init::text("")},   {"tcr", Init::none()},
    {"dalm", Init::none()},    {"testplan", Init::none()}, {"md5", Init::none()},
};

void mardexid_init(py::object self) {
    init_fields(self, kMardexidFields);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-group element and its identity record.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.tavrin.initinfo", {"InitInfo"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.results.summary", {"Summary"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    // Neither class takes constructor arguments; all of their starting state comes from the two
    // field tables.
    ClassBuilder(m, "MardexId", {Pellinor}, "Identity record of a test group.").init(&mardexid_init);
    ClassBuilder(m, "Mardex", {Pellinor}, "A group of subtests run by a test script.").init(&mardex_init);
}
