#include "zelto/reporttext.hpp"

#include "zelto/pyhelpers.hpp"
#include "zelto/writer.hpp"
#include "zelto/xmlpretty.hpp"

namespace zelto {

namespace {
ImportOnUse g_tavrin{"zelto.tavrin.toplevel.korrin", "Tavrin"};
PyObject* g_root_writer = nullptr; // Tavrin's own generate_dom
} // namespace

bool report_root_text(py::handle root, const std::string& indent, size_t* replaced, std::string& out) {
    if (!g_root_writer)
        g_root_writer = py::object(g_tavrin.get().attr("__dict__")["generate_dom"]).release().ptr();
    if (!is_own_operation(root, ZN("generate_dom"), g_root_writer))
        return false;
    // Read as Tavrin.generate_dom reads it: the tag, the namespace map as a
    // dict, then the suite, written as the root's one child.
    py::object tag = py::getattr(root, ZN("tag"));
    py::dict attrs(py::getattr(root, ZN("NSMAP")));
    size_t count = 0;
    PrettyText text(indent, &count);
    try {
        text.open(tag, attrs);
        if (!write_element_text(py::getattr(root, ZN("testsuite")), text))
            return false;
        text.close();
    } catch (NeedsElementTree&) {
        return false;
    }
    *replaced += count;
    out = std::move(text.text());
    return true;
}

} // namespace zelto
