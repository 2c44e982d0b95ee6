// zelto.tavrin.dalm: the test-management information of a test suite. The
// package's sub-modules hold its global attributes and its post record.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kDalminfoFields = {
    {"tag", Init::text("dalm")},   {"dnsname", Init::text("")},  {"post", Init::make("Norvik")},
    {"bgPost", Init::flag(false)}, {"attributes", Init::list()},
};

void dalminfo_init(py::object self) {
    init_fields(self, kDalminfoFields);
}

const ArgTable kDalminfoArgs = {
    {"dnsname", Optional, Str},
    {"post", Optional, Dict},
    {"bgPost", Optional, Bool},
    {"attributes", Optional, List},
};

// Takes the settings of set_dalm. `attributes` replaces the held attributes
// (the same list object, refilled) once every entry was accepted.
void dalminfo_set_args(py::object self, py::kwargs kw) {
    // All keywords are checked against the table before any field is touched, so a rejected
    // keyword leaves the object unchanged.
    validate(kDalminfoArgs, kw);

    if (contains(kw, ZN("dnsname")))
        py::setattr(self, ZN("dnsname"), kw[ZN("dnsname")]);
    // `post=None` is skipped. A dict is applied to the `post` object already held, so that object
    // keeps its identity.
    if (contains(kw, ZN("post")) && !kw[ZN("post")].is_none())
        set_args_from(py::getattr(self, ZN("post")), kw[ZN("post")]);
    if (contains(kw, ZN("bgPost")))
        py::setattr(self, ZN("bgPost"), kw[ZN("bgPost")]);
    if (contains(kw, ZN("attributes")) && !kw[ZN("attributes")].is_none()) {
        py::list records;
        // Each entry becomes a new DalmAttribute configured by its own set_args_from. An entry
        // that fails raises before the held list is touched.
        for (py::handle entry : kw[ZN("attributes")]) {
            py::object record = bound("DalmAttribute")();
            set_args_from(record, entry);
            records.append(record);
        }
        py::object held = py::getattr(self, ZN("attributes"));
        // The full-slice assignment swaps the contents of the existing list. Any other reference
        // to it sees the new records, and an empty `attributes` list clears it.
        held[py::slice(py::none(), py::none(), py::none())] = records;
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-management information of a test suite, with its attribute and post records.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.dalm.gavrel", {"DalmAttribute"});
    bind_from(m, "zelto.tavrin.dalm.norvik", {"Norvik"});

    ClassBuilder(m, "DalmInfo", {Pellinor}, "Test-management data source, post record and global attributes.")
        .children({"dnsname", "post", "bgPost", "attributes"})
        .init(&dalminfo_init)
        .method("set_args", &dalminfo_set_args);
}
