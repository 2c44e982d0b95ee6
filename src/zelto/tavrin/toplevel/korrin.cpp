// zelto.tavrin.toplevel.korrin: the report root, holding the one test suite.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/xmlpretty.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_element; // ElementTree.Element, resolved when the module loads

// Host of the report namespace; the path and the ".xsd" suffix are fixed.
const char* kNamespaceHost = "http://zelto.example";

// The fragment requires exactly one testsuite under the root, which tavrin_init always creates.
const char* kDoc = R"(Root of the report tree and of ResultsDetails.xml.

Schema fragment of the root element:

    <xs:element name="tavrin">
      <xs:complexType>
        <xs:sequence>
          <xs:element ref="testsuite" minOccurs="1" maxOccurs="1"/>
        </xs:sequence>
      </xs:complexType>
    </xs:element>
)";

void tavrin_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("tavrin"));
    py::setattr(self, ZN("testsuite"), bound("TestSuite")());
    std::string ns = std::string(kNamespaceHost) + "/xml/schema/tavrin";
    py::dict nsmap;
    nsmap["xmlns"] = ns;
    nsmap["xmlns:xsi"] = "http://www.w3.org/2001/XMLSchema-instance";
    nsmap["xmlns:schemaLocation"] = ns + ".xsd";
    py::setattr(self, ZN("NSMAP"), nsmap);
    // No tree exists until generate_dom runs: get_dom returns None and get_dom_as_string raises
    // ValueError.
    py::setattr(self, ZN("_dom_root"), py::none());
}

py::object generate_dom(py::object self) {
    // The namespace entries become plain attributes of the root node, given as a fresh dict copied
    // from NSMAP.
    py::object root = g_element(py::getattr(self, ZN("tag")), py::dict(py::getattr(self, ZN("NSMAP"))));
    py::getattr(self, ZN("testsuite")).attr("generate_dom")(root);
    // Each call builds a new tree and replaces the stored one.
    py::setattr(self, ZN("_dom_root"), root);
    return root;
}

py::object get_dom_as_string(py::object self) {
    py::object root = py::getattr(self, ZN("_dom_root"));
    if (root.is_none())
        raise(PyExc_ValueError, "no report tree yet: call generate_dom() first");
    // The stored tree is printed, so the text matches the last generate_dom call, not later
    // changes to the report.
    return pretty_xml(root, "  ", py::str("utf-8"));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Report root.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.tavrin.testsuite", {"TestSuite"});
    g_element = cached_import("xml.etree.ElementTree", "Element");
    m.attr("NAMESPACE_HOST") = kNamespaceHost;
    // to_xml gives the suite's own text through its xml method, without the tavrin root or its
    // namespace attributes.
    ClassBuilder(m, "Tavrin", {Pellinor}, kDoc)
        .init(&tavrin_init)
        .method("generate_dom", &generate_dom)
        .method("get_dom", [](py::object self) { return py::getattr(self, ZN("_dom_root")); })
        .method("get_dom_as_string", &get_dom_as_string)
        .method("to_xml", [](py::object self) { return py::getattr(self, ZN("testsuite")).attr("xml")(); });
}
