// zelto.tavrin.dalm.gavrel: one global test-management attribute, written as an
// element whose attribute `name` names it and whose text is its value.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

// Only the "name" entry of a given `attrs` is taken; a keyword `name` is not.
void attribute_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("attribute"));
    py::dict attrs;
    attrs[ZN("name")] = py::str("");
    if (contains(kw, ZN("attrs"))) {
        py::object given = kw[ZN("attrs")];
        if (contains(given, ZN("name")))
            attrs[ZN("name")] = given[ZN("name")];
    }
    py::setattr(self, ZN("attrs"), attrs);
    assign_or_default(self, "value", kw, py::str(""));
}

void attribute_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("value", 0, types::str_()));
    validate(g_mod, t, kw);
    if (contains(kw, ZN("name")))
        py::getattr(self, ZN("attrs"))[ZN("name")] = kw[ZN("name")];
    if (contains(kw, ZN("value")))
        py::setattr(self, ZN("value"), kw[ZN("value")]);
}

// <attribute name="..">value</attribute>; the attributes and the value are
// written as text by the simple-value rule, so an odd value cannot spoil the
// whole report.
void attribute_generate_dom(py::object self, py::object parent) {
    py::dict attrib;
    py::object attrs = self.attr("get_attrs")();
    if (!attrs.is_none())
        for (py::handle pair : attrs.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
            attrib[kv[0]] = simple_value_text(self, kv[1]);
        }
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")), attrib);
    node.attr("text") = simple_value_text(self, py::getattr(self, ZN("value")));
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m;
    m.doc() = "Global attribute of the test-management information of a run.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    ClassBuilder(m, "DalmAttribute", {Pellinor},
                 "A named test-management attribute, written as <attribute name=\"...\">value</attribute>.")
        .init(&attribute_init)
        .method("set_args", &attribute_set_args)
        .method("generate_dom", &attribute_generate_dom, py::arg("parent"));
}
