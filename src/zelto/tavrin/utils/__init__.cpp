// zelto.tavrin.utils: small utilities of the package (the validator lives in
// the sub-module sentrik).
#include "zelto/module.hpp"
#include "zelto/xmlpretty.hpp"

#include <cstdlib>
#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

// "H:MM:SS"; hours are not wrapped into days, fractions of a second are
// dropped, a negative interval gets a leading "-".
std::string format_timedelta(py::handle td) {
    if (!is_timedelta(td))
        raise(PyExc_TypeError, "format_timedelta() expects a datetime.timedelta, got " +
                                   utf8(py::type::handle_of(td).attr("__name__")));
    long long days = py::cast<long long>(td.attr("days"));
    long long secs = py::cast<long long>(td.attr("seconds"));
    long long micros = py::cast<long long>(td.attr("microseconds"));
    long long total_us = (days * 86400 + secs) * 1000000 + micros;
    bool negative = total_us < 0;
    long long total = std::llabs(total_us) / 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld", negative ? "-" : "", total / 3600, (total / 60) % 60,
                  total % 60);
    return buf;
}

void print_block(py::handle title, py::handle text) {
    std::string t = utf8(title);
    std::string bar(t.size() + 8, '=');
    py::print(bar);
    py::print(py::str("=== {} ===").format(title));
    py::print(bar);
    py::print(text);
    py::print(bar);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Utilities of the report service.";
    m.def("format_timedelta", &format_timedelta, py::arg("td"),
          "Text of a time interval as H:MM:SS (hours not wrapped, fraction dropped).");
    m.def("print_block", &print_block, py::arg("title"), py::arg("text"),
          "Print a text as a framed block under a title.");
    m.def(
        "get_file_size",
        [](py::object path) { return py::module_::import("os").attr("path").attr("getsize")(path); },
        py::arg("path"), "Current size of a file in bytes; raises OSError when it cannot be examined.");
    m.def(
        "get_file_name",
        [](py::object path) { return py::module_::import("os").attr("path").attr("basename")(path); },
        py::arg("path"), "The file name part of a path (\"\" for \"\").");
    m.def(
        "prettify",
        [](py::handle element, const std::string& indent, py::handle encoding) {
            return pretty_xml(element, indent, encoding);
        },
        py::arg("element"), py::arg("indent") = "  ", py::arg("encoding") = py::none(),
        "Pretty-printed XML document of an ElementTree element (str, or bytes when an encoding is given).");
}
