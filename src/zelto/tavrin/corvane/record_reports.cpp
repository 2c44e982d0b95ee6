// Record reports: the reports built from records read off the test scripts by
// the shared walks (walks.hpp): xunit.xml with its summary page report.html,
// the script report of a job execution and the diagnostics report of a test
// suite.
//
// The JUnit document comes from junit-xml (module attribute `junit_xml`, absent
// when the library could not be loaded). Report files are written whole or
// not at all, as UTF-8.
#include "walks.hpp"

#include "zelto/argtable.hpp"
#include "zelto/atomicfile.hpp"

#include <string>

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Settings of the module (looked up at each call).

// A 48 by 48 report icon carried in the page itself, so the page loads no other file.
constexpr const char* kReportIconUrl =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'%3E"
    "%3Crect width='48' height='48' rx='9' fill='%23245f8f'/%3E"
    "%3Cpath d='M15 9h13l6 6v24H15zM20 22h9m-9 5h9m-9 5h6' fill='none' stroke='%23fff' stroke-width='3' "
    "stroke-linejoin='round'/%3E%3C/svg%3E";
// The page of the web log viewer that links name (it replaces "resultsviewer.faces").
constexpr const char* kPindralPage = "pindralview.jsp";

// The only argument generate_xunit accepts is an optional string pindral_url. It is validated
// before any work, so a wrong type stops the call before the JUnit library is looked up or any
// file is written.
const ArgTable kXunitArgs = {{"pindral_url", Optional, Str}};

constexpr const char* kStdout = "# FIXME: fill this with the STDOUT of the test run";
constexpr const char* kStderr = "# FIXME: fill this with the STDERR of the test run";

// The summary page: (blanks, text) per line, joined by line breaks with none
// after the last. Doubled braces write one brace; {icon}, {title} and
// {results[...]} are filled by str.format.
const struct {
    int blanks;
    const char* text;
} kReportLines[] = {
    {0, "<style type='text/css'>"},
    {4, "div#main-panel-content>table table{{min-width:580px;}}"},
    {4, "div#main-panel-content>table table tbody td.tdFirst{{width:141px;}}"},
    {4, "div#main-panel-content>table.tblReport {{margin-top: 1em; margin-left: 1em;}}"},
    {0, "</style>"},
    {0, "<table class='tblReport'>"},
    {4, "<tbody>"},
    {8, "<tr>"},
    {12, "<td class='tdFirst'>"},
    {16, "<img style=\"width: 48px; height: 48px;"},
    {27, "\"src="},
    {27, "\"{icon}\""},
    {16, "/>"},
    {12, "</td>"},
    {12, "<td>"},
    {16, "{title} (P: {results[passed]}, Px: {results[passx]},"},
    {25, "F: {results[failed]},"},
    {25, "S: {results[skipped]}, B: {results[blocked]},"},
    {25, "E: {results[errored]}, A: {results[aborted]})"},
    {16, "<br /><b>Success Rate</b>: {results[success_rate]:.2f}%"},
    {12, "</td>"},
    {8, "</tr>"},
    {4, "</tbody>"},
    {0, "</table>"},
};

// Builds the page template once from kReportLines. Each row becomes its count of spaces followed
// by its text, with rows joined by '\n'. For example, the first two rows give "<style
// type='text/css'>\n    div#main-panel-content>table table{{min-width:580px;}}", and the braces
// stay doubled for str.format to undo.
std::string report_template() {
    std::string text;
    for (const auto& line : kReportLines) {
        // Every row's text is non-empty, so an empty buffer means only the first row. The newline
        // therefore goes between rows and never after the last.
        if (!text.empty())
            text += '\n';
        text.append(line.blanks, ' ');
        text += line.text;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Helpers

py::object fmt(const char* format, py::handle a) {
    // The format call runs on a Python str, so the placeholders follow str.format rules, not
    // printf rules.
    return py::str(format).attr("format")(a);
}
py::object fmt(const char* format, py::handle a, py::handle b) {
    return py::str(format).attr("format")(a, b);
}

// Joins the instance's _logsdir with the file name through os.path.join, so the logs directory
// must already be set on self.
py::object logs_path(py::handle self, const char* name) {
    return bound("os").attr("path").attr("join")(py::getattr(self, "_logsdir"), name);
}

// The stem of the final component of a path: run_check.py gives run_check,
// a.b.c gives a.b; .profile and ..x stay whole. A path that is no text has none ("").
py::object path_stem(py::handle path) {
    if (!PyUnicode_Check(path.ptr()))
        return py::str("");
    // Only "/" is treated as a separator here, so "dir\\run.py" keeps its backslash and yields
    // "dir\\run". os.path.splitext then drops just the last suffix.
    py::object last = path.attr("rsplit")("/", 1)[py::int_(-1)];
    return bound("os").attr("path").attr("splitext")(last)[py::int_(0)];
}

// The final component of a path (the whole path when it holds no "/").
py::object file_name(py::handle path) {
    return path.attr("rsplit")("/", 1)[py::int_(-1)];
}

// ---------------------------------------------------------------------------
// xunit.xml

// The viewer link of one section: the address as sent, with the task and the
// section appended (percent-encoded) when it is an http(s) address.
py::object pindral_link(py::handle address, py::handle taskid, py::handle section_name) {
    if (!truthy(address) || !truthy(address.attr("startswith")("http")))
        return py::reinterpret_borrow<py::object>(address);
    py::object quote = bound("quote");
    // With safe="" even "/" is percent-encoded. A taskid "T 1/2" becomes "T%201%2F2", so neither
    // value can break the query string.
    auto encoded = [&](py::handle value) { return quote(to_str(value), py::arg("safe") = ""); };
    py::object query = py::str("&t={}&tc={}&top=tc").attr("format")(encoded(taskid), encoded(section_name));
    return concat({address, query}).attr("replace")("resultsviewer.faces", bound("PINDRAL_PAGE"));
}

// Maps a result word to the junit-xml method that marks a case. Aborted counts as an error, and
// blocked counts as skipped. Words not listed, such as passed, add no info, so the case reads as
// passed.
const struct {
    const char* word;
    const char* add;
} kResultEntries[] = {
    {"failed", "add_failure_info"},  {"errored", "add_error_info"},   {"aborted", "add_error_info"},
    {"skipped", "add_skipped_info"}, {"blocked", "add_skipped_info"},
};

// Raises ModuleNotFoundError when the module attribute is absent. generate_xunit calls this before
// building anything, so a missing library leaves both report files untouched.
py::object junit_library() {
    py::object junit = get_optional_attr(own_module(), "junit_xml");
    if (!junit)
        raise(PyExc_ModuleNotFoundError,
              "The xunit report needs the junit-xml package, which could not be loaded.");
    return junit;
}

// Turns one test script into a junit-xml TestSuite. Its sections are taken in case_lists order
// over the five section groups, and each becomes a TestCase.
py::object xunit_suite(py::handle self, py::handle junit, py::handle script, Py_ssize_t number,
                       py::handle address) {
    py::object log = py::getattr(self, "_log");
    py::object pad = bound("pad_number");
    py::object taskid = py::getattr(script, ZN("initinfo")).attr("taskid");
    py::object sections =
        case_lists(script, {"commonSetup", "commonVerify", "commonModify", "testcases", "commonCleanup"});
    py::list modules;
    py::list cases;
    Py_ssize_t case_number = 0;
    for (py::handle section : sections) {
        // Case numbers start at 1 within each script and are padded by pad_number. The third
        // section named "check" becomes pad(3) + "_check".
        ++case_number;
        py::object elapsed = (py::getattr(section, ZN("stoptime")) - py::getattr(section, ZN("starttime")))
                                 .attr("total_seconds")();
        try {
            // A section without extra["module"] only logs a debug line and adds no module. Only
            // non-Exception errors (such as KeyboardInterrupt) propagate.
            py::object module = py::getattr(section, ZN("extra"))[ZN("module")];
            modules.append(module.attr("split")(".")[py::int_(-1)]);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception))
                throw;
            log.attr("debug")(fmt("No testcase module declared for section {}.", section));
        }
        py::object name = py::getattr(section, ZN("name"));
        py::dict kw;
        kw["classname"] = py::none();
        kw["elapsed_sec"] = elapsed;
        kw["stdout"] = kStdout;
        kw["stderr"] = kStderr;
        // PyObject_Call passes the name positionally and the dict as keywords. classname is
        // explicitly None.
        py::object tc = steal_or_throw(
            PyObject_Call(junit.attr("TestCase").ptr(),
                          py::make_tuple(fmt("{}_{}", pad(case_number), name)).ptr(), kw.ptr()));
        py::object link = pindral_link(address, taskid, name);
        py::object link_message = fmt(" Please see the pindral link to view the log: {}", link);
        py::object word = result_word(section);
        py::object message = fmt("Test {}", word);
        for (const auto& row : kResultEntries) {
            if (py_equal(word, py::str(row.word))) {
                // The message reads "Test <word>", and the viewer link goes in the output. The
                // loop stops at the first matching row.
                tc.attr(row.add)(py::arg("message") = message, py::arg("output") = link_message);
                break;
            }
        }
        cases.append(tc);
    }
    py::object distinct = py::set(modules);
    // The suite is named after the module only when all recorded modules share one last dotted
    // component. For example, "a.check" and "b.check" both give "check". With no modules, or with
    // two or more distinct ones, the taskid text is used.
    py::object name = seq_len(distinct) == 1 ? py::object(py::list(distinct)[py::int_(0)]) : to_str(taskid);
    return junit.attr("TestSuite")(fmt("{}_{}", pad(number), name), cases);
}

// True unless the address names a scheme other than http or https. The scheme
// is found as browsers find it: leading and trailing U+0000 to U+0020 and every
// tab, LF and CR removed, then a letter followed by letters, digits, "+", "-"
// or ".", then ":".
bool linkable(py::handle address) {
    // The caller must pass a real str, because the code reads the raw code points without a type
    // check. report_title guarantees this through to_str.
    PyObject* text = address.ptr();
    Py_ssize_t n = PyUnicode_GetLength(text);
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t begin = 0, end = n;
    // Trimming removes any code point up to U+0020 from both ends, including control characters
    // other than tab, LF and CR.
    while (begin < end && PyUnicode_READ(kind, data, begin) <= 0x20)
        ++begin;
    while (end > begin && PyUnicode_READ(kind, data, end - 1) <= 0x20)
        --end;
    std::string scheme;
    for (Py_ssize_t i = begin; i < end; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        // Tab, LF and CR are skipped anywhere inside, so "java\tscript:x" still reads as scheme
        // "javascript" and returns false.
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == ':' && !scheme.empty())
            return scheme == "http" || scheme == "https";
        bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first non-scheme character before a ':' makes the address relative. For example,
        // "/a:b" or "1x:y" return true, as does text with no ':' at all.
        if (!(letter || (!scheme.empty() && later)))
            return true; // no scheme: a relative address
        scheme += static_cast<char>(letter && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return true;
}

// The suite name is always HTML-escaped. It is wrapped in a link only when pindral_url was given
// and linkable accepts it, so "javascript:..." leaves plain text.
py::object report_title(py::handle self, py::handle kwargs) {
    py::object escape = bound("html").attr("escape");
    py::object suite_name = py::getattr(self, "_tavrin").attr("testsuite").attr("initinfo").attr("name");
    py::object name = escape(to_str(suite_name), py::arg("quote") = true);
    if (!contains(kwargs, "pindral_url"))
        return name;
    py::str address = to_str(kwargs[py::str("pindral_url")]);
    if (!linkable(address))
        return name;
    // The address is escaped with quote=True, so a '"' in it cannot close the href attribute.
    return fmt("<a href=\"{}\">{}</a>", escape(address, py::arg("quote") = true), name);
}

py::object generate_xunit(py::object self, py::object kwargs) {
    // A None kwargs is the default when called with no arguments, and it stands for no options.
    if (kwargs.is_none())
        kwargs = py::dict();
    validate_struct(kXunitArgs, kwargs);
    py::getattr(self, "_log").attr("info")("Generating xunit report files");
    py::object junit = junit_library();
    py::object address =
        contains(kwargs, "pindral_url") ? py::object(kwargs[py::str("pindral_url")]) : py::str("");

    py::list suites;
    Py_ssize_t number = 0;
    for (py::handle script : test_scripts(self))
        suites.append(xunit_suite(self, junit, script, ++number, address));
    py::dict kw;
    kw["encoding"] = "UTF-8";
    py::object text = steal_or_throw(PyObject_Call(junit.attr("TestSuite").attr("to_xml_string").ptr(),
                                                   py::make_tuple(suites).ptr(), kw.ptr()));
    // xunit.xml is written before the page is formatted. A failure while building report.html
    // leaves the new xunit.xml in place without a matching page.
    write_text_atomic(logs_path(self, "xunit.xml"), text);

    // Uses the template stored at registration, so register_record_reports must have run. The
    // summary must answer summary["passed"] and the other keys by string index, and success_rate
    // must accept the ".2f" format.
    py::object page = py::reinterpret_borrow<py::str>(state.report_template)
                          .attr("format")(py::arg("icon") = to_str(bound("REPORT_ICON_URL")),
                                          py::arg("title") = report_title(self, kwargs),
                                          py::arg("results") =
                                              py::getattr(self, "_tavrin").attr("testsuite").attr("summary"));
    write_text_atomic(logs_path(self, "report.html"), page);
    return py::none();
}

// ---------------------------------------------------------------------------
// Script report

// The log file of a case or section: its init information's when that holds
// one, else its own; null when neither has one.
py::object log_file_of(py::handle element) {
    // Both attributes may be absent or None. The init information's log file takes precedence over
    // the element's own.
    py::object initinfo = get_optional_attr(element, ZN("initinfo"));
    if (initinfo && !initinfo.is_none()) {
        py::object logfile = get_optional_attr(initinfo, ZN("logfile"));
        if (logfile && !logfile.is_none())
            return logfile;
    }
    py::object own = get_optional_attr(element, ZN("logfile"));
    if (own && !own.is_none())
        return own;
    return py::object();
}

void add_log_slice(py::dict& rec, py::handle element) {
    py::object logfile = log_file_of(element);
    if (!logfile)
        return;
    // A log file whose path is nil (or no text) names no file: no entry, as for no log file.
    py::object path = py::getattr(logfile, ZN("filepath"));
    if (!PyUnicode_Check(path.ptr()))
        return;
    // attrs must hold "begin" and "size" whenever the path is text. A missing key raises instead
    // of dropping the entry.
    py::object attrs = py::getattr(logfile, ZN("attrs"));
    // Only the final path component is reported, not the directory.
    rec[ZN("logfile")] = file_name(path);
    rec[py::str("begin")] = wire_number(attrs[py::str("begin")]);
    rec[py::str("size")] = wire_number(attrs[py::str("size")]);
}

py::dict script_step(py::handle step) {
    py::dict rec;
    rec[ZN("name")] = py::getattr(step, ZN("name"));
    rec[ZN("result")] = upper(result_word(step));
    return rec;
}

// The sections of a case: its `sections`, else its `verricks`, else none.
py::object sections_of(py::handle element, bool* is_testcase = nullptr) {
    py::object sections = get_optional_attr(element, ZN("sections"));
    // This tests whether the attribute exists, not whether it has content. An element whose
    // sections list is empty still counts as a test case, and its verricks are not consulted.
    if (is_testcase)
        *is_testcase = bool(sections);
    if (!sections)
        sections = get_optional_attr(element, ZN("verricks"));
    return sections ? sections : py::list();
}

py::object generate_script_report(py::object self, py::object kwargs) {
    // Outside an Ambrel context the call returns None rather than a refusal.
    Request r(self, kwargs, kClientArgs);
    if (!r.in("Ambrel"))
        return py::none();
    const py::object& ctx = r.context();
    py::list scripts;
    py::dict reply;
    // The list is placed in the reply before it is filled. The dict holds the same list object, so
    // later appends show up in the reply. The cases and sections lists rely on the same behaviour.
    reply[ZN("ambrel")] = scripts;
    for (py::handle script : py::getattr(ctx, ZN("testscripts"))) {
        py::dict record;
        record[ZN("name")] = py::getattr(script, ZN("initinfo")).attr("script").attr("name");
        py::list cases;
        record[ZN("testcases")] = cases;
        for (py::handle element : case_lists(script, {"commonSetup", "testcases", "commonCleanup"})) {
            // A script without a name takes its stem from the first case whose path yields a
            // non-empty stem. Later cases are skipped once a name is set.
            if (!truthy(record[ZN("name")]))
                record[ZN("name")] = path_stem(py::getattr(element, ZN("path")));
            py::dict rec;
            rec[ZN("name")] = py::getattr(element, ZN("name"));
            rec[ZN("result")] = upper(result_word(element));
            py::list sections;
            rec[ZN("sections")] = sections;
            // The log entry is added only when the element has a log file with a text path, so
            // records may lack logfile, begin and size.
            add_log_slice(rec, element);
            for (py::handle section : sections_of(element)) {
                py::dict srec;
                srec[ZN("name")] = py::getattr(section, ZN("name"));
                srec[ZN("result")] = upper(result_word(section));
                srec[ZN("steps")] = step_records(section, script_step, true);
                add_log_slice(srec, section);
                sections.append(srec);
            }
            cases.append(rec);
        }
        scripts.append(record);
    }
    return reply;
}

// ---------------------------------------------------------------------------
// Diagnostics report

py::dict diagnostics_step(py::handle step) {
    py::dict rec;
    rec[ZN("name")] = py::getattr(step, ZN("name"));
    rec[ZN("result")] = upper(result_word(step));
    rec[ZN("starttime")] = to_str(py::getattr(step, ZN("starttime")));
    rec[ZN("stoptime")] = to_str(py::getattr(step, ZN("stoptime")));
    rec[ZN("diags")] = py::getattr(step, ZN("runinfo")).attr("diags").attr("items");
    return rec;
}

py::dict diagnostics_section(py::handle section) {
    // runinfo must be present, because its diags, comments, errors and pauses are all read without
    // a presence check.
    py::object runinfo = py::getattr(section, ZN("runinfo"));
    py::dict rec;
    rec[ZN("name")] = py::getattr(section, ZN("name"));
    rec[ZN("result")] = upper(result_word(section));
    rec[ZN("diags")] = runinfo.attr("diags").attr("items");
    rec[ZN("comments")] = runinfo.attr("comments").attr("items");
    rec[ZN("errors")] = runinfo.attr("errors");
    rec[ZN("steps")] = step_records(section, diagnostics_step, true);
    py::list pauses;
    // Each pause is reduced to its condition and pause file, in runinfo order.
    for (py::handle pause : runinfo.attr("pauses")) {
        py::dict p;
        p[ZN("condition")] = py::getattr(pause, ZN("condition"));
        p[ZN("pausefile")] = py::getattr(pause, ZN("pausefile"));
        pauses.append(p);
    }
    rec[ZN("pauses")] = pauses;
    return rec;
}

// A case's path, empty when a member on the way to it is missing.
py::object case_path(py::handle element) {
    try {
        return py::getattr(element, ZN("path"));
    } catch (py::error_already_set& e) {
        // Only a missing attribute is turned into ""; other errors propagate.
        if (!e.matches(PyExc_AttributeError))
            throw;
        return py::str("");
    }
}

py::dict diagnostics_case(py::handle element) {
    py::dict rec;
    rec[ZN("name")] = py::getattr(element, ZN("name"));
    rec[ZN("tag")] = py::getattr(element, ZN("tag"));
    // A description set to nil (set_initinfo lets it in) reads as none.
    py::object description = py::getattr(element, ZN("description"));
    // A non-None description has its surrounding whitespace stripped.
    rec[ZN("description")] = description.is_none() ? py::str("") : description.attr("strip")();
    rec[ZN("result")] = upper(result_word(element));
    rec[ZN("starttime")] = to_str(py::getattr(element, ZN("starttime")));
    rec[ZN("stoptime")] = to_str(py::getattr(element, ZN("stoptime")));
    py::list sections;
    rec[ZN("sections")] = sections;
    bool is_testcase = false;
    py::object chosen = sections_of(element, &is_testcase);
    // Version fields and the id are read only for elements with a sections attribute. Elements
    // that fall back to verricks get neither.
    if (is_testcase) {
        py::object initinfo = py::getattr(element, ZN("initinfo"));
        for (const char* version : {"swversion", "hwversion", "fwversion", "tstversion"})
            rec[py::str(version)] = py::getattr(initinfo, version);
        // The id comes from initinfo.id.attrs["name"], so an id without a name raises KeyError.
        rec[ZN("id")] = initinfo.attr("id").attr("attrs")[ZN("name")];
    }
    for (py::handle section : chosen)
        sections.append(diagnostics_section(section));
    return rec;
}

py::object generate_diagnostics_report(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    // Any context other than TestSuite gets a refusal for the operation " generate diagnostics
    // report ".
    if (!r.in("TestSuite"))
        return r.refuse_operation(" generate diagnostics report ");
    const py::object& ctx = r.context();
    py::object ambrel = get_optional_attr(ctx, ZN("ambrel"));
    // A suite without an ambrel, or with an ambrel of None, gives None rather than an empty
    // report.
    if (!ambrel || ambrel.is_none())
        return py::none();

    py::object info = py::getattr(ctx, ZN("initinfo"));
    py::dict suite;
    suite[ZN("name")] = py::getattr(info, ZN("name"));
    suite[ZN("params")] = info.attr("params").attr("cli");
    for (const char* member : {"testbed", "release", "image"})
        suite[py::str(member)] = py::getattr(info, member);
    py::list scripts;
    py::dict reply;
    reply[ZN("suite")] = suite;
    reply[ZN("ambrel")] = scripts;

    for (py::handle script : py::getattr(ambrel, ZN("testscripts"))) {
        py::object sinfo = py::getattr(script, ZN("initinfo"));
        py::object about = sinfo.attr("script");
        py::dict record;
        record[ZN("name")] = py::getattr(about, ZN("name"));
        record[ZN("path")] = py::getattr(about, ZN("path"));
        record[ZN("version")] = py::getattr(about, ZN("version"));
        record[ZN("pargs")] = sinfo.attr("pargs");
        record[ZN("logfile")] = sinfo.attr("logfile").attr("filepath");
        py::list cases;
        record[ZN("testcases")] = cases;
        for (py::handle element : case_lists(script, {"commonSetup", "testcases", "commonCleanup"})) {
            // The name and path are taken together from the first case with a non-empty path. A
            // case with an empty path is passed over, so the next one is tried.
            if (!truthy(record[ZN("name")])) {
                py::object path = case_path(element);
                if (truthy(path)) {
                    record[ZN("name")] = path_stem(path);
                    record[ZN("path")] = path;
                }
            }
            cases.append(diagnostics_case(element));
        }
        scripts.append(record);
    }
    return reply;
}

} // namespace

void register_record_reports(py::module_& m, Operations& ops) {
    // The constants are stored as module attributes because pindral_link and generate_xunit look
    // them up through bound() at each call.
    m.attr("REPORT_ICON_URL") = kReportIconUrl;
    m.attr("PINDRAL_PAGE") = kPindralPage;
    bind_modules(m, {"html"});
    // quote must be bound before pindral_link runs, and html before report_title runs.
    bind_from(m, "urllib.parse", {"quote"});
    // release() keeps one owned reference in state for as long as the module lives. generate_xunit
    // borrows it on every call.
    state.report_template = py::str(report_template()).release();

    ops.method("generate_diagnostics_report", &generate_diagnostics_report, py::arg("kwargs"))
        .doc("The diagnostics report of the caller's test suite.", kClientArgs);
    ops.method("generate_script_report", &generate_script_report, py::arg("kwargs"))
        .doc("The script report of the test scripts of the caller's job execution.", kClientArgs);
    // This is the only operation with a default for kwargs, so it may be called with no arguments.
    ops.method("generate_xunit", &generate_xunit, py::arg("kwargs") = py::none())
        .doc("Write the run's xunit.xml and report.html into the logs directory.", kXunitArgs);
}

} // namespace corvane
