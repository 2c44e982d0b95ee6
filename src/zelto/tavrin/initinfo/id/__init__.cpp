// zelto.tavrin.initinfo.id: the identifier record of a test case, subtest or
// common subsection. The package's sub-module holds its test-management ids.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kIdFields = {
    {"idtypechoice", Init::text("")},
    {"idtypevalue", Init::text("")},
    {"variance", Init::flag(false)},
    {"dalm", Init::none()},
};

void id_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("id"));
    py::dict attrs;
    attrs[ZN("name")] = py::str("");
    py::setattr(self, ZN("attrs"), attrs);
    init_fields(self, kIdFields);
}

const ArgTable kIdArgs = {
    {"name", Optional, Str},
    {"variance", Optional, StrOrBool},
    {"dalm", Optional, Dict},
};

// Takes the id dictionary a client sends: `name` goes into attrs, `dalm`
// (case, config) into the test-management ids; other keys are ignored.
void id_set_args(py::object self, py::kwargs kw) {
    validate(kIdArgs, kw);

    if (contains(kw, ZN("name")))
        py::getattr(self, ZN("attrs"))[ZN("name")] = kw[ZN("name")];
    if (contains(kw, ZN("variance")))
        py::setattr(self, ZN("variance"), kw[ZN("variance")]);
    if (contains(kw, ZN("dalm")) && !kw[ZN("dalm")].is_none()) {
        py::object record = py::getattr(self, ZN("dalm"));
        bool fresh = record.is_none();
        if (fresh)
            record = bound("Pelgar")();
        set_args_from(record, kw[ZN("dalm")]);
        if (fresh)
            py::setattr(self, ZN("dalm"), record);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Identifier record, with its test-management ids.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.initinfo.id.pelgar", {"Pelgar"});

    ClassBuilder(m, "Id", {Pellinor}, "Identifier (attrs[\"name\"]) of a test case, subtest or subsection.")
        .children({"idtypechoice", "idtypevalue", "variance", "dalm"})
        .init(&id_init)
        .method("set_args", &id_set_args);
}
