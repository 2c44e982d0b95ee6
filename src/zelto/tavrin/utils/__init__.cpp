// zelto.tavrin.utils: small utilities of the package (the validator lives in
// the sub-module sentrik).
#include "zelto/module.hpp"
#include "zelto/xmlpretty.hpp"

#include <cstdio>
#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

ImportOnUse g_os{"os"}; // os.path is looked up at each call

// "H:MM:SS"; hours are not wrapped into days, fractions of a second are
// dropped, a negative interval gets a leading "-".
std::string format_timedelta(py::handle td) {
    if (!is_timedelta(td))
        raise(PyExc_TypeError, "format_timedelta() expects a datetime.timedelta, got " +
                                   utf8(py::type::handle_of(td).attr("__name__")));
    // days is within +-999999999 and 0 <= seconds < 86400, 0 <= microseconds < 10**6,
    // so whole seconds fit in 64 bits; microseconds would not.
    long long days = py::cast<long long>(td.attr("days"));
    long long secs = py::cast<long long>(td.attr("seconds"));
    long long micros = py::cast<long long>(td.attr("microseconds"));
    long long whole = days * 86400 + secs;
    bool negative = whole < 0;
    // Truncate towards zero: -1.5 s is written as -0:00:01.
    long long total = negative ? -whole - (micros > 0 ? 1 : 0) : whole;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld", negative ? "-" : "", total / 3600,
                  (total / 60) % 60, total % 60);
    return buf;
}

void print_block(py::handle title, py::handle text) {
    // As wide as the title line, counted in characters (not UTF-8 bytes).
    std::string bar(py::len(to_str(title)) + 8, '=');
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
        "get_file_size", [](py::object path) { return g_os.get().attr("path").attr("getsize")(path); },
        py::arg("path"), "Current size of a file in bytes; raises OSError when it cannot be examined.");
    m.def(
        "get_file_name",
        [](py::object path) -> py::object {
            // A log file whose path was never given (None) has no name; it must
            // not stop the report from being written.
            if (path.is_none())
                return py::str("");
            return g_os.get().attr("path").attr("basename")(path);
        },
        py::arg("path"), "The file name part of a path (\"\" for \"\" and for None).");
    m.def(
        "prettify",
        [](py::handle element, const std::string& indent, py::handle encoding,
           bool replace_invalid) -> py::object {
            if (!replace_invalid)
                return pretty_xml(element, indent, encoding);
            size_t replaced = 0;
            py::object document = pretty_xml(element, indent, encoding, &replaced);
            return py::make_tuple(document, replaced);
        },
        py::arg("element"), py::arg("indent") = "  ", py::arg("encoding") = py::none(), py::kw_only(),
        py::arg("replace_invalid") = false,
        "Pretty-printed XML document of an ElementTree element (str, or bytes when an encoding is given).\n\n"
        "Characters XML cannot carry raise ValueError; with replace_invalid=True each one in a text or\n"
        "attribute value is written as U+FFFD instead, and the result is (document, number replaced).");
}
