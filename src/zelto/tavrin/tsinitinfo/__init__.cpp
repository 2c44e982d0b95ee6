// zelto.tavrin.tsinitinfo: the init info of a test suite.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const char* const kTexts[] = {"name", "jobid", "submitter", "user", "testbed", "release", "image"};

void testsuiteinitinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    for (const char* n : kTexts)
        py::setattr(self, n, py::str(""));
    py::setattr(self, ZN("hosts"), bound("Nadrel")("host"));
    py::setattr(self, ZN("params"), bound("TestSuiteParams")());
    py::setattr(self, ZN("kvl"), bound("KvlTree")());
}

const ArgTable kSetArgs = {
    {"params", Optional, Dict}, {"kvl", Optional, Dict},      {"name", Optional, Str},
    {"jobid", Optional, Str},   {"submitter", Optional, Str}, {"user", Optional, Str},
    {"testbed", Optional, Str}, {"release", Optional, Str},   {"image", Optional, Str},
    {"host", Optional, Str},
};

// Takes a client's whole struct. The dictionaries `params` and `kvl` go to
// their records first; then the texts are stored; a `host` that is a non-empty
// text not yet listed is added to `hosts`.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    hand_dicts_on(self, kw, {"params", "kvl"});
    copy_present(self, kw, kTexts);
    if (contains(kw, ZN("host"))) {
        py::object host = kw[ZN("host")];
        py::object hosts = py::getattr(self, ZN("hosts"));
        if (PyUnicode_Check(host.ptr()) && truthy(host) && !contains(hosts.attr("items"), host))
            hosts.attr("append")(host);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Init info of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.toplevel.nadrel", {"Nadrel"});
    bind_from(m, "zelto.tavrin.tsinitinfo.params", {"TestSuiteParams"});
    bind_from(m, "zelto.tavrin.tsinitinfo.kvltree", {"KvlTree"});
    ClassBuilder(m, "TestSuiteInitInfo", {Pellinor},
                 "Name, job id, people, test bed, release, image, hosts, parameters and infrastructure of a "
                 "test suite.")
        .init(&testsuiteinitinfo_init)
        .method("set_args", &set_args)
        .children(
            {"name", "jobid", "submitter", "user", "testbed", "release", "image", "hosts", "params", "kvl"});
}
