// zelto.tavrin.initinfo: the init info of a test case or subtest. The package's
// sub-modules hold its identifier, unit-under-test and interface records.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const char* const kTexts[] = {"name",      "description", "pargs",      "swversion",
                              "hwversion", "fwversion",   "tstversion", "platform"};

const FieldTable kInitinfoFields = {
    {"interface", Init::make("Interface")}, {"jov", Init::make("JOV")}, {"xref", Init::make("XRef")},
    {"logfile", Init::make("LogFile")},     {"id", Init::make("Id")},
};

void initinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* name : kTexts)
        py::setattr(self, name, py::str(""));
    init_fields(self, kInitinfoFields);
}

const ArgTable kSetArgs = {
    {"name", Optional, Str},       {"description", Optional, Str}, {"pargs", Optional, Str},
    {"swversion", Optional, Str},  {"hwversion", Optional, Str},   {"fwversion", Optional, Str},
    {"tstversion", Optional, Str}, {"platform", Optional, Str},    {"interface", Optional, Str},
    {"jov", Optional, Str},        {"xref", Optional, Dict},       {"logfile", Optional, Dict},
    {"id", Optional, Dict},
};

// Takes the owner's whole struct: copies the texts, keeps the unit under test
// and the interface in their records, and hands the dictionaries under xref,
// logfile and id to those records. Other keys are ignored.
void initinfo_set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);

    copy_present(self, kw, kTexts);
    if (contains(kw, ZN("interface")))
        py::setattr(self, ZN("interface"), bound("Interface")(kw[ZN("interface")]));
    if (contains(kw, ZN("jov")))
        py::setattr(self, ZN("jov"), bound("JOV")(kw[ZN("jov")]));
    for (const char* name : {"xref", "logfile", "id"}) {
        py::str key(name);
        if (contains(kw, key) && !kw[key].is_none())
            set_args_from(py::getattr(self, key), kw[key]);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of a test case or subtest, with its id, unit-under-test and interface records.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"XRef", "LogFile"});
    bind_from(m, "zelto.tavrin.initinfo.id", {"Id"});
    bind_from(m, "zelto.tavrin.initinfo.jov", {"JOV"});
    bind_from(m, "zelto.tavrin.initinfo.interface", {"Interface"});

    py::list children;
    for (const char* name : kTexts)
        children.append(name);
    for (const char* name : {"interface", "jov", "xref", "logfile", "id"})
        children.append(name);
    ClassBuilder(m, "InitInfo", {Pellinor}, "Init info of a test case or subtest.")
        .attr("children", children)
        .init(&initinfo_init)
        .method("set_args", &initinfo_set_args);
}
