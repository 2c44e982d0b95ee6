// ResultsDetails.xml written as text straight from the report elements.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace zelto {
namespace py = pybind11;

// The pretty text of the report root `root`: what
//   pretty_xml_utf8(root.generate_dom(), indent, replaced)
// gives, written without the element tree, and leaving the tree the root
// keeps as it is. False, with `out` and *replaced untouched, where only that
// route can write it (the root's generate_dom or an operation the element
// writer calls replaced by one that is not the base's own, names or values
// the direct text does not take, input the printer refuses).
bool report_root_text(py::handle root, const std::string& indent, size_t* replaced, std::string& out);

} // namespace zelto
