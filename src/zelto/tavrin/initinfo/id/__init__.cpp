// zelto.tavrin.initinfo.id: the identifier record of a test case, subtest or
// common subsection. The package's sub-module holds its test-management ids.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void id_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("id"));
    py::dict attrs;
    attrs[ZN("name")] = py::str("");
    py::setattr(self, ZN("attrs"), attrs);
    py::setattr(self, ZN("idtypechoice"), py::str(""));
    py::setattr(self, ZN("idtypevalue"), py::str(""));
    py::setattr(self, ZN("variance"), py::bool_(false));
    py::setattr(self, ZN("dalm"), py::none());
}

// Takes the id dictionary a client sends: `name` goes into attrs, `dalm`
// (case, config) into the test-management ids; other keys are ignored.
void id_set_args(py::object self, py::kwargs kw) {
    py::list variance_types;
    variance_types.append(types::str_());
    variance_types.append(types::bool_());
    py::list t;
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("variance", 0, variance_types));
    t.append(arg_entry("dalm", 0, types::dict_()));
    validate(g_mod, t, kw);

    if (contains(kw, ZN("name")))
        py::getattr(self, ZN("attrs"))[ZN("name")] = kw[ZN("name")];
    if (contains(kw, ZN("variance")))
        py::setattr(self, ZN("variance"), kw[ZN("variance")]);
    if (contains(kw, ZN("dalm")) && !kw[ZN("dalm")].is_none()) {
        py::object record = py::getattr(self, ZN("dalm"));
        bool fresh = record.is_none();
        if (fresh)
            record = module_attr(g_mod, "Pelgar")();
        set_args_from(record, kw[ZN("dalm")]);
        if (fresh)
            py::setattr(self, ZN("dalm"), record);
    }
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Identifier record, with its test-management ids.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("Pelgar") = py::module_::import("zelto.tavrin.initinfo.id.pelgar").attr("Pelgar");

    py::list children;
    for (const char* n : {"idtypechoice", "idtypevalue", "variance", "dalm"})
        children.append(n);
    ClassBuilder(m, "Id", {Pellinor}, "Identifier (attrs[\"name\"]) of a test case, subtest or subsection.")
        .attr("children", children)
        .init(&id_init)
        .method("set_args", &id_set_args);
}
