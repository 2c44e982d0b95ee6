/*
 * Builds, updates and serialises an element with a tag, a single name attribute and a text value.
 * named_value_init sets defaults, named_value_set_args validates keywords and then overwrites
 * those fields, and named_value_generate_dom writes them as a child node under parent.
 */
#include "zelto/namedvalue.hpp"

#include "zelto/elements.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

void named_value_init(py::handle self, const char* tag, const py::kwargs& kw) {
    py::setattr(self, ZN("tag"), py::str(tag));
    py::dict attrs;
    attrs[ZN("name")] = py::str("");
    // Only the name key is copied from a given attrs mapping; any other keys in it are dropped.
    if (contains(kw, ZN("attrs"))) {
        py::object given = kw[ZN("attrs")];
        if (contains(given, ZN("name")))
            attrs[ZN("name")] = given[ZN("name")];
    }
    py::setattr(self, ZN("attrs"), attrs);
    py::setattr(self, ZN("value"), contains(kw, ZN("value")) ? py::object(kw[ZN("value")]) : py::str(""));
}

namespace {
const ArgTable kNamedValueArgs = {{"name", Optional, Str}, {"value", Optional, Str}};
} // namespace

void named_value_set_args(py::handle self, const py::kwargs& kw) {
    validate(kNamedValueArgs, kw);
    if (contains(kw, ZN("name")))
        py::getattr(self, ZN("attrs"))[ZN("name")] = kw[ZN("name")];
    if (contains(kw, ZN("value")))
        py::setattr(self, ZN("value"), kw[ZN("value")]);
}

void named_value_generate_dom(py::object self, py::object parent) {
    py::dict attrib;
    // Reads through the get_attrs method, not the attrs field; a None result gives a node with no
    // attributes.
    py::object attrs = self.attr("get_attrs")();
    if (!attrs.is_none())
        for (py::handle pair : attrs.attr("items")()) {
            attrib[pair[py::int_(0)]] = simple_value_text(self, pair[py::int_(1)]);
        }
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")), attrib);
    node.attr("text") = simple_value_text(self, py::getattr(self, ZN("value")));
}

} // namespace zelto
