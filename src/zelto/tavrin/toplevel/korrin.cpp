// zelto.tavrin.toplevel.korrin: the report root, holding the one test suite.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/xmlpretty.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

// Host of the report namespace; the path and the ".xsd" suffix are fixed.
const char* kNamespaceHost = "http://zelto.example";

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
    py::setattr(self, ZN("testsuite"), module_attr(g_mod, "TestSuite")());
    std::string ns = std::string(kNamespaceHost) + "/xml/schema/tavrin";
    py::dict nsmap;
    nsmap["xmlns"] = ns;
    nsmap["xmlns:xsi"] = "http://www.w3.org/2001/XMLSchema-instance";
    nsmap["xmlns:schemaLocation"] = ns + ".xsd";
    py::setattr(self, ZN("NSMAP"), nsmap);
    py::setattr(self, ZN("_dom_root"), py::none());
}

py::object generate_dom(py::object self) {
    static py::handle Element = cached_import("xml.etree.ElementTree", "Element");
    py::object root = Element(py::getattr(self, ZN("tag")), py::dict(py::getattr(self, ZN("NSMAP"))));
    py::getattr(self, ZN("testsuite")).attr("generate_dom")(root);
    py::setattr(self, ZN("_dom_root"), root);
    return root;
}

py::object get_dom_as_string(py::object self) {
    py::object root = py::getattr(self, ZN("_dom_root"));
    if (root.is_none())
        raise(PyExc_ValueError, "no report tree yet: call generate_dom() first");
    return pretty_xml(root, "  ", py::str("utf-8"));
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Report root.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("TestSuite") = py::module_::import("zelto.tavrin.testsuite").attr("TestSuite");
    m.attr("NAMESPACE_HOST") = kNamespaceHost;
    ClassBuilder(m, "Tavrin", {Pellinor}, kDoc)
        .init(&tavrin_init)
        .method("generate_dom", &generate_dom)
        .method("get_dom", [](py::object self) { return py::getattr(self, ZN("_dom_root")); })
        .method("get_dom_as_string", &get_dom_as_string)
        .method("to_xml", [](py::object self) { return py::getattr(self, ZN("testsuite")).attr("xml")(); });
}
