// zelto.tavrin.logview.wendrel: the HTML log view of one test suite.
//
// generate_html walks the suite's job execution (scripts, their common set-up,
// test cases and common clean-up, and the sections or common subsections
// below those), reads each section's slice of its log file, gathers all of it
// into one dictionary and renders the package's template with it. The template
// sees each key of the dictionary as a variable; it escapes every value.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <sys/stat.h>

namespace py = pybind11;
using namespace zelto;

namespace {

py::object as_int(py::handle value) {
    return steal_or_throw(PyNumber_Long(value.ptr()));
}

// The results folded into a pass, in this order, each by its counter.
constexpr struct {
    const char* counter;
    const char* result;
} kFolded[] = {{"failed", "Failed"},
               {"errored", "Errored"},
               {"aborted", "Aborted"},
               {"blocked", "Blocked"},
               {"skipped", "Skipped"}};

py::object get_overall_result(py::object summary) {
    py::object result = bound("Passed");
    for (const auto& fold : kFolded)
        if (truthy(as_int(py::getattr(summary, fold.counter))))
            result = concat({result, bound(fold.result)});
    return result;
}

py::object counters_sum(py::handle summary, std::initializer_list<const char*> names) {
    py::object total = py::int_(0);
    for (const char* name : names)
        total = concat({total, as_int(py::getattr(summary, name))});
    return total;
}

// The slice as the page shows it: its text, and a height of 14 pixels a line
// plus two lines.
py::dict slice_entry(py::object text) {
    py::object lines = text.attr("count")("\n");
    py::dict logs;
    logs["data"] = text;
    logs["height"] =
        steal_or_throw(PyNumber_Multiply(concat({lines, py::int_(2)}).ptr(), py::int_(14).ptr()));
    return logs;
}

// True when `path` names a file that is no regular one (a FIFO, a device, a
// directory): it has no slice and is never opened. A path that names nothing
// is left to the open, which reports it.
bool names_other_than_regular_file(py::handle path) {
    struct stat st;
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (!encoded) {
        PyErr_Clear(); // a path no file can have (an embedded NUL): the open says so
        return false;
    }
    int rc = ::stat(PyBytes_AS_STRING(encoded), &st);
    Py_DECREF(encoded);
    return rc == 0 && !S_ISREG(st.st_mode);
}

// begin and size of the slice, as int() reads them; false when they are no
// integers a file can be read at.
bool slice_offsets(py::handle attrs, Py_ssize_t& begin, Py_ssize_t& size) {
    try {
        begin = py::cast<Py_ssize_t>(as_int(attrs[py::str("begin")]));
        size = py::cast<Py_ssize_t>(as_int(attrs[py::str("size")]));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return false;
    } catch (py::cast_error&) {
        return false;
    }
    return begin >= 0;
}

// The section's slice of its log file: the bytes [begin, begin + size) (to the
// end when size < 0), decoded as UTF-8 with U+FFFD for a bad sequence, line
// ends made "\n". Only a regular file named by text has a slice; a file that
// cannot be opened or read fails the view.
py::dict log_slice(py::handle section) {
    py::object path = section.attr("get_logfilepath")();
    py::object attrs = py::getattr(py::getattr(section, ZN("logfile")), ZN("attrs"));
    Py_ssize_t begin = 0, size = -1;
    if (!PyUnicode_Check(path.ptr()) || names_other_than_regular_file(path) ||
        !slice_offsets(attrs, begin, size))
        return slice_entry(py::str(""));

    py::object file = bound("open")(path, "rb");
    py::object data;
    try {
        file.attr("seek")(begin);
        data = file.attr("read")(size < 0 ? -1 : size);
    } catch (py::error_already_set&) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
            // the read's failure is the one to report
        }
        throw;
    }
    file.attr("close")();

    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &length) < 0)
        throw py::error_already_set();
    py::object text = steal_or_throw(PyUnicode_DecodeUTF8(bytes, length, "replace"));
    return slice_entry(text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n"));
}

constexpr const char* kVersions[] = {"swversion", "hwversion", "fwversion", "tstversion"};

// Version values worth showing: None, "none" and "None" are left out.
py::object metadata_of(py::handle initinfo) {
    py::object metadata = bound("OrderedDict")();
    for (const char* name : kVersions) {
        py::object value = py::getattr(initinfo, name);
        if (value.is_none() || py_equal(value, py::str("none")) || py_equal(value, py::str("None")))
            continue;
        metadata[py::str(name)] = value;
    }
    return metadata;
}

py::dict case_entry(py::handle element, py::list& sections_out) {
    py::object name = py::getattr(element, ZN("name"));
    py::dict entry;
    entry["name"] = name;
    entry["id"] = name;
    entry["result"] = py::getattr(py::getattr(element, ZN("result")), ZN("value"));
    entry["runtime"] = py::getattr(element, ZN("runtime"));
    entry["initinfo"] = py::none();
    sections_out = py::list();
    entry["sections"] = sections_out;
    if (py::object initinfo = get_optional_attr(element, ZN("initinfo"))) {
        entry["initinfo"] = initinfo;
        entry["id"] = py::getattr(py::getattr(initinfo, ZN("id")), ZN("idtypevalue"));
        entry["metadata"] = metadata_of(initinfo);
    }
    py::object id = entry["id"];
    entry["display_name"] = py_equal(name, id) ? name : py::object(py::str("{}: {}").format(id, name));
    return entry;
}

// A test case's sections, a common section's common subsections, else none.
py::object sections_of(py::handle element) {
    if (py::object sections = get_optional_attr(element, ZN("sections")))
        return sections;
    if (py::object verricks = get_optional_attr(element, ZN("verricks")))
        return verricks;
    return py::list();
}

py::dict script_entry(py::handle script) {
    py::object initinfo = py::getattr(script, ZN("initinfo"));
    py::dict entry;
    entry["name"] = py::getattr(py::getattr(initinfo, ZN("script")), ZN("name"));
    entry["id"] = py::getattr(initinfo, ZN("taskid"));
    entry["runtime"] = py::getattr(script, ZN("runtime"));
    entry["initinfo"] = initinfo;
    py::list testcases;
    entry["testcases"] = testcases;

    // Common verify and modify sections and subtests are not shown.
    py::object cases = concat({py::getattr(script, ZN("commonSetup")), py::getattr(script, ZN("testcases")),
                               py::getattr(script, ZN("commonCleanup"))});
    for (py::handle element : cases) {
        py::list sections;
        testcases.append(case_entry(element, sections));
        for (py::handle section : sections_of(element)) {
            py::dict logs = log_slice(section);
            py::dict section_entry;
            section_entry["data"] = section;
            section_entry["result"] = py::getattr(py::getattr(section, ZN("result")), ZN("value"));
            section_entry["logs"] = logs;
            sections.append(section_entry);
        }
    }
    return entry;
}

py::object generate_html(py::object context) {
    py::dict page_info;
    py::list testscripts;
    page_info["testscripts"] = testscripts;
    py::object ambrel = py::getattr(context, ZN("ambrel"));
    for (py::handle script : py::getattr(ambrel, ZN("testscripts"))) {
        py::dict entry = script_entry(script);
        testscripts.append(entry);
    }
    page_info["context"] = context;
    page_info["runtime"] = to_str(py::getattr(ambrel, ZN("runtime")));
    py::object stoptime = py::getattr(ambrel, ZN("stoptime"));
    page_info["date"] = stoptime.attr("date")().attr("isoformat")();

    py::object summary = py::getattr(context, ZN("summary"));
    page_info["overall_result"] = to_str(bound("get_overall_result")(summary)).attr("upper")();
    page_info["total_pass"] = counters_sum(summary, {"passed", "passx"});
    page_info["total_fail"] = counters_sum(summary, {"failed", "errored", "aborted", "blocked"});

    // The stop time rounded up to a whole second.
    py::object end_time = stoptime;
    if (truthy(as_int(py::getattr(stoptime, ZN("microsecond"))))) {
        py::object second = bound("timedelta")(py::arg("seconds") = 1);
        end_time = drop_microseconds(concat({stoptime, second}));
    }
    page_info["end_time"] = end_time;

    // A new environment at every call: templates are not cached between calls.
    py::object loader = bound("PackageLoader")("zelto.tavrin.logview", "templates");
    py::object env = bound("Environment")(py::arg("loader") = loader, py::arg("autoescape") = true);
    py::object templ = env.attr("get_template")("log_view_template.html");
    return templ.attr("render")(page_info);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Maker of the HTML log view of a test suite.";
    bind_from(m, "jinja2", {"Environment", "PackageLoader"});
    bind_from(m, "collections", {"OrderedDict"});
    bind_from(m, "datetime", {"timedelta"});
    bind_from(m, "io", {"open"});
    bind_from(m, "zelto.results", {"Passed", "Failed", "Errored", "Aborted", "Blocked", "Skipped"});

    m.def(
        "get_overall_result", &get_overall_result, py::arg("summary"),
        "Overall result of a summary: Passed, with Failed, Errored, Aborted, Blocked and Skipped folded in\n"
        "(each when its counter is not zero).");
    m.def("generate_html", &generate_html, py::arg("context"),
          "HTML text of the log view of a test suite (the template log_view_template.html of this package).");
}
