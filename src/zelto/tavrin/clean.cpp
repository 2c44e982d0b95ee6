// zelto.tavrin.clean: the clean phase of a test suite, a leaf context with its
// own init info (the clean script and its arguments) and run information.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <initializer_list>

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kCleanInitinfoFields = {
    {"tag", Init::text("initinfo")},
    {"script", Init::text("")},
    {"pargs", Init::text("")},
};

void clean_initinfo_init(py::object self) {
    init_fields(self, kCleanInitinfoFields);
}

const ArgTable kCleanInitinfoArgs = {
    {"script", Optional, Str},
    {"pargs", Optional, Str},
};

// Takes the client's whole struct; keys other than script and pargs are ignored.
void clean_initinfo_set_args(py::object self, py::kwargs kw) {
    validate_and_assign(self, kCleanInitinfoArgs, kw);
}

const FieldTable kCleanFields = {
    {"tag", Init::text("clean")},       {"starttime", Init::now()}, {"initinfo", Init::make("CleanInitInfo")},
    {"runinfo", Init::make("RunInfo")}, {"stoptime", Init::none()}, {"runtime", Init::none()},
};

// Started by the server when stored; stoptime and runtime are set by stop.
void clean_init(py::object self) {
    init_fields(self, kCleanFields);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Clean phase of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    ClassBuilder(m, "CleanInitInfo", {Pellinor}, "Init info of the clean phase: its script and arguments.")
        .children({"script", "pargs"})
        .init(&clean_initinfo_init)
        .method("set_args", &clean_initinfo_set_args);

    ClassBuilder(m, "Clean", {Pellinor}, "The clean phase of a test suite.")
        .children({"starttime", "initinfo", "runinfo", "stoptime", "runtime"})
        .init(&clean_init);
}
