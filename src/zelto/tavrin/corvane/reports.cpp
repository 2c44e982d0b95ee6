// The XML reports of the run (ResultsDetails.xml, ResultsSummary.xml) and the
// HTML log view of a client's test suite.
//
// Both XML documents are pretty printed by the project's printer with two
// blanks of indent; characters XML cannot carry in texts and attribute values
// are written as U+FFFD, and a document that needed that leaves one warning in
// the service log. Files are written whole or not at all (AtomicTextFile).
// No cyclic garbage-collector pass runs while a report is built and printed.
//
// The details text is written straight from the elements, without the element
// tree, whenever that gives the same text: generate_resultsdetails_dom and
// the root's generate_dom are the system's own (a subclass may replace either,
// and is then called) and the elements need nothing the direct text leaves to
// the tree. The tree the root keeps is then not refreshed.
#include "common.hpp"

#include "zelto/atomicfile.hpp"
#include "zelto/gcpause.hpp"
#include "zelto/reporttext.hpp"
#include "zelto/xmlpretty.hpp"

namespace corvane {

namespace {

const ArgTable kXmlReportsArgs = {{"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}};
const ArgTable kHtmlLogsArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"file", Mandatory, Str}};

const char* const kIndent = "  ";

void warn_replaced(py::handle self, const char* document, size_t replaced) {
    if (replaced == 0)
        return;
    py::getattr(self, "_log")
        .attr("warning")("%s: %s characters that XML cannot carry were written as U+FFFD", document,
                         py::int_(replaced));
}

py::object concat(py::handle a, const char* b) {
    PyObject* r = PyNumber_Add(a.ptr(), py::str(b).ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------------------
// ResultsDetails.xml

py::object generate_resultsdetails_dom(py::object self, py::object /*pid*/) {
    GcPause pause;
    return py::getattr(self, "_tavrin").attr("generate_dom")();
}

ImportOnUse g_corvane{"zelto.tavrin.corvane", "Corvane"};
PyObject* g_own_details_dom = nullptr; // Corvane's own generate_resultsdetails_dom

// The details document as UTF-8: the text generate_resultsdetails returns,
// made the same way, and what generate_xml_reports writes.
std::string details_utf8(py::handle self, py::handle pid) {
    GcPause pause;
    if (!g_own_details_dom)
        g_own_details_dom =
            py::object(g_corvane.get().attr("__dict__")["generate_resultsdetails_dom"]).release().ptr();
    size_t replaced = 0;
    std::string text;
    bool direct = is_own_operation(self, py::str("generate_resultsdetails_dom"), g_own_details_dom) &&
                  report_root_text(py::getattr(self, "_tavrin"), kIndent, &replaced, text);
    if (!direct) {
        py::object root = self.attr("generate_resultsdetails_dom")(pid);
        text = pretty_xml_utf8(root, kIndent, &replaced);
    }
    warn_replaced(self, "ResultsDetails.xml", replaced);
    return text;
}

py::object generate_resultsdetails(py::object self, py::object pid) {
    std::string text = details_utf8(self, pid);
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// ---------------------------------------------------------------------------
// ResultsSummary.xml

// `value` when it is neither None nor empty, else "".
py::object or_empty(py::handle value) {
    if (value.is_none() || !truthy(value))
        return py::str("");
    return py::reinterpret_borrow<py::object>(value);
}

py::object summary_dom(py::handle self) {
    py::object suite = py::getattr(py::getattr(self, "_tavrin"), "testsuite");
    py::object initinfo = py::getattr(suite, "initinfo");

    py::dict attrs;
    attrs["archiveFilename"] = or_empty(py::getattr(suite, "archivefile"));
    attrs["kvlTreePath"] = or_empty(py::getattr(py::getattr(initinfo, "kvl"), "path"));
    py::object root = bound("ET").attr("Element")("jobSummary", attrs);

    sub_element(root, py::str("jobName")).attr("text") = py::getattr(initinfo, "name");
    sub_element(root, py::str("image")).attr("text") = py::getattr(initinfo, "image");
    py::getattr(suite, "summary").attr("generate_resultsonly_dom")(root);
    for (const char* name : {"starttime", "stoptime", "runtime"})
        suite.attr("generate_simple_elt_dom")(root, name);
    for (const char* name : {"testbed", "release", "submitter", "user"})
        initinfo.attr("generate_simple_elt_dom")(root, name);
    sub_element(root, py::str("debugProfile")).attr("text") = py::str("0");
    py::object hosts = py::getattr(initinfo, "hosts");
    if (py::len(hosts) == 0)
        sub_element(root, py::str("host"));
    else
        hosts.attr("generate_dom")(root);
    return root;
}

py::object generate_resultssummary(py::object self) {
    GcPause pause;
    size_t replaced = 0;
    py::object text = pretty_xml(summary_dom(self), kIndent, py::none(), &replaced);
    warn_replaced(self, "ResultsSummary.xml", replaced);
    return text;
}

// ---------------------------------------------------------------------------
// Writing the files

py::object generate_xml_reports(py::object self, py::object kwargs) {
    validate_struct(kXmlReportsArgs, kwargs);
    GcPause pause;
    py::object logsdir = py::getattr(self, "_logsdir");
    py::object pid = kwargs[py::str("pid")];

    {
        // The printer's UTF-8 goes to the file as it is: no str of the whole document.
        std::string text = details_utf8(self, pid);
        AtomicTextFile out(concat(logsdir, "/ResultsDetails.xml"));
        out.write_utf8(text);
        out.commit();
    }

    write_text_atomic(concat(logsdir, "/ResultsSummary.xml"), self.attr("generate_resultssummary")());
    return py::none();
}

// ---------------------------------------------------------------------------
// The log view

py::object generate_html_logs(py::object self, py::object kwargs) {
    validate_struct(kHtmlLogsArgs, kwargs);
    py::object context =
        self.attr("_get_current_context")(kwargs[py::str("clienthost")], kwargs[py::str("pid")]);
    if (context.is_none())
        return py::none();
    // Rendered whole before the file is touched: a failed rendering leaves it as it was.
    py::object html = bound("generate_html")(context);
    write_text_atomic(kwargs[py::str("file")], html);
    return py::none();
}

} // namespace

void register_reports(py::module_& /*m*/, Operations& ops) {
    ops.method("generate_resultsdetails_dom", &generate_resultsdetails_dom, py::arg("pid"));
    ops.method("generate_resultsdetails", &generate_resultsdetails, py::arg("pid"));
    ops.method("generate_resultssummary", &generate_resultssummary);
    ops.method("generate_html_logs", &generate_html_logs, py::arg("kwargs"));
    ops.method("generate_xml_reports", &generate_xml_reports, py::arg("kwargs"));
}

} // namespace corvane
