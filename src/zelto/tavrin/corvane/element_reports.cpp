// Element reports: the XML results files of the run, printed from the elements
// themselves (ResultsDetails.xml, ResultsSummary.xml), and the HTML log view of
// a client's test suite.
//
// Both XML documents are pretty printed by the project's printer with two
// blanks of indent; characters XML cannot carry in texts and attribute values
// are written as U+FFFD, and a document that needed that leaves one warning in
// the service log. Files are written whole or not at all (AtomicTextFile).
// No cyclic garbage-collector pass runs while a report is built and printed.
//
// Both texts are written straight from the elements, without an element tree,
// whenever that gives the same text: the operations the tree route would call
// are the system's own (generate_resultsdetails_dom, the root's generate_dom,
// the writer's operations; a subclass may replace any of them, and is then
// called on the tree route) and the elements need nothing the direct text
// leaves to the tree. The tree the report root keeps is then not refreshed.
#include "common.hpp"

#include "zelto/atomicfile.hpp"
#include "zelto/gcpause.hpp"
#include "zelto/reporttext.hpp"
#include "zelto/xmlpretty.hpp"

namespace corvane {

namespace {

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

// ---------------------------------------------------------------------------
// ResultsDetails.xml

py::object generate_resultsdetails_dom(py::object self, py::object /*pid*/) {
    GcPause pause;
    return py::getattr(self, "_tavrin").attr("generate_dom")();
}

// The details document as UTF-8: the text generate_resultsdetails returns,
// made the same way, and what generate_xml_reports writes.
std::string details_utf8(py::handle self, py::handle pid) {
    GcPause pause;
    if (!state.own_details_dom)
        state.own_details_dom =
            py::object(state.corvane.get().attr("__dict__")["generate_resultsdetails_dom"]).release().ptr();
    size_t replaced = 0;
    std::string text;
    bool direct = is_own_operation(self, py::str("generate_resultsdetails_dom"), state.own_details_dom) &&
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
    return steal_or_throw(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

// ---------------------------------------------------------------------------
// ResultsSummary.xml

// `value` when it is neither None nor empty, else "".
py::object or_empty(py::handle value) {
    if (value.is_none() || !truthy(value))
        return py::str("");
    return py::reinterpret_borrow<py::object>(value);
}

// Where the job summary is written: an element tree (SummaryTree), or the
// pretty text itself (SummaryText), which gives up (NeedsElementTree) where an
// operation it would call is not the system's own.
struct SummaryTree {
    py::object root;
    void open(py::handle attrs) { root = bound("ET").attr("Element")("jobSummary", attrs); }
    void leaf(const char* tag, py::handle text) { sub_element(root, py::str(tag)).attr("text") = text; }
    void simple(py::handle element, const char* name) { element.attr("generate_simple_elt_dom")(root, name); }
    void results(py::handle summary) { summary.attr("generate_resultsonly_dom")(root); }
    void element(py::handle element) { element.attr("generate_dom")(root); }
    void close() {}
};

// cls.__dict__[name], kept for the life of the process.
PyObject* own_operation(ImportOnUse& cls, const char* name, PyObject*& cache) {
    if (!cache)
        cache = py::object(cls.get().attr("__dict__")[name]).release().ptr();
    return cache;
}

struct SummaryText {
    PrettyText text;
    PyObject* base_simple = nullptr;
    PyObject* own_results = nullptr;

    bool simple_is_base(py::handle element) {
        return is_own_operation(element, py::str("generate_simple_elt_dom"),
                                own_operation(state.pellinor, "generate_simple_elt_dom", base_simple));
    }
    void open(py::handle attrs) { text.open(py::str("jobSummary"), attrs); }
    void leaf(const char* tag, py::handle value) { text.leaf(py::str(tag), value); }
    void simple(py::handle element, const char* name) {
        if (!simple_is_base(element))
            throw NeedsElementTree();
        text.leaf(py::str(name), simple_value_text(element, py::getattr(element, name)));
    }
    // The summary's own writer, which only appends simple elements to the node
    // it is given, run under a holder element whose children are then printed.
    void results(py::handle summary) {
        if (!is_own_operation(summary, py::str("generate_resultsonly_dom"),
                              own_operation(state.summary, "generate_resultsonly_dom", own_results)) ||
            !simple_is_base(summary))
            throw NeedsElementTree();
        py::object holder = state.element.get()("holder");
        summary.attr("generate_resultsonly_dom")(holder);
        text.children_of(holder);
    }
    void element(py::handle element) {
        if (!write_element_text(element, text))
            throw NeedsElementTree();
    }
    void close() { text.close(); }
};

template <typename Sink> void summary_document(py::handle self, Sink& sink) {
    py::object suite = py::getattr(py::getattr(self, "_tavrin"), "testsuite");
    py::object initinfo = py::getattr(suite, "initinfo");

    py::dict attrs;
    attrs["archiveFilename"] = or_empty(py::getattr(suite, "archivefile"));
    attrs["kvlTreePath"] = or_empty(py::getattr(py::getattr(initinfo, "kvl"), "path"));
    sink.open(attrs);

    sink.leaf("jobName", py::getattr(initinfo, "name"));
    sink.leaf("image", py::getattr(initinfo, "image"));
    sink.results(py::getattr(suite, "summary"));
    for (const char* name : {"starttime", "stoptime", "runtime"})
        sink.simple(suite, name);
    for (const char* name : {"testbed", "release", "submitter", "user"})
        sink.simple(initinfo, name);
    sink.leaf("debugProfile", py::str("0"));
    py::object hosts = py::getattr(initinfo, "hosts");
    if (py::len(hosts) == 0)
        sink.leaf("host", py::none());
    else
        sink.element(hosts);
    sink.close();
}

py::object generate_resultssummary(py::object self) {
    GcPause pause;
    size_t replaced = 0;
    py::object text;
    size_t count = 0;
    SummaryText direct{PrettyText(kIndent, &count)};
    try {
        summary_document(self, direct);
        const std::string& utf8 = direct.text.text();
        text =
            steal_or_throw(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict"));
        replaced = count;
    } catch (NeedsElementTree&) {
        SummaryTree tree;
        summary_document(self, tree);
        text = pretty_xml(tree.root, kIndent, py::none(), &replaced);
    }
    warn_replaced(self, "ResultsSummary.xml", replaced);
    return text;
}

// ---------------------------------------------------------------------------
// Writing the files

py::object generate_xml_reports(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    GcPause pause;
    py::object logsdir = py::getattr(self, "_logsdir");
    py::object pid = r.pid();

    {
        // The printer's UTF-8 goes to the file as it is: no str of the whole document.
        std::string text = details_utf8(self, pid);
        AtomicTextFile out(concat({logsdir, py::str("/ResultsDetails.xml")}));
        out.write_utf8(text);
        out.commit();
    }

    write_text_atomic(concat({logsdir, py::str("/ResultsSummary.xml")}),
                      self.attr("generate_resultssummary")());
    return py::none();
}

// ---------------------------------------------------------------------------
// The log view

// True when `file` is the server's own service log (the same file when both
// exist, else the same absolute path): the run's record, never replaced.
bool is_service_log(py::handle self, py::handle file) {
    if (!PyUnicode_Check(file.ptr()))
        return false;
    py::object os_path = bound("os").attr("path");
    py::object log = os_path.attr("join")(py::getattr(self, "_logsdir"), py::getattr(self, "_logfilename"));
    if (truthy(os_path.attr("exists")(file)) && truthy(os_path.attr("exists")(log)))
        return truthy(os_path.attr("samefile")(file, log));
    return py_equal(os_path.attr("abspath")(file), os_path.attr("abspath")(log));
}

py::object generate_html_logs(py::object self, py::object kwargs) {
    Request r(self, kwargs, kHtmlLogsArgs);
    if (is_service_log(self, r["file"]))
        refuse_value("generate_html_logs", "member 'file'", r["file"], "is the service log");
    const py::object& context = r.context();
    if (context.is_none())
        return py::none();
    // Rendered whole before the file is touched: a failed rendering leaves it as it was.
    py::object html = bound("generate_html")(context);
    write_text_atomic(r["file"], html);
    return py::none();
}

} // namespace

void register_element_reports(py::module_& /*m*/, Operations& ops) {
    static const MoreHelp kHtmlLogsHelp{
        {},
        "The caller's current context must be the test suite itself: from a test script or\n"
        "test case context it fails (fault 1). After stop_testsuite it writes nothing and\n"
        "answers nil. A relative path is taken from the server's working directory."};
    ops.method("generate_resultsdetails_dom", &generate_resultsdetails_dom, py::arg("pid"))
        .doc("The run's details report as an XML document; `pid` is not read.");
    ops.method("generate_resultsdetails", &generate_resultsdetails, py::arg("pid"))
        .doc("The run's details report as XML text.");
    ops.method("generate_resultssummary", &generate_resultssummary)
        .doc("The run's summary report as XML text.");
    ops.method("generate_html_logs", &generate_html_logs, py::arg("kwargs"))
        .doc("Write the run's log view as HTML to the file `file`.", kHtmlLogsArgs, kHtmlLogsHelp);
    ops.method("generate_xml_reports", &generate_xml_reports, py::arg("kwargs"))
        .doc("Write the run's details and summary reports into the logs directory.", kClientArgs);
}

} // namespace corvane
