// zelto.tavrin.corvane: the report server. The module entry: its imports and
// constants, the endpoint classes, the program entry and the one ordered table
// of the operations of Corvane, from which the class is built.
//
// The operations live by concern in corvane/*.cpp, each file with one
// register_<concern>(m, ops) function that this entry calls (no static
// initialisers). A change that adds operations:
//   1. writes its concern file corvane/<concern>.cpp with register_<concern>,
//      which hands each operation to `ops` (ops.method / ops.property) and
//      gives each remote one its docstring line and the argument table it
//      validates with (`.doc(line, table)`), shown by help() and
//      system.methodHelp;
//   2. declares that function in corvane/common.hpp and calls it below, in
//      make_operations, after the calls already there;
//   3. adds its rows to `operations` at their place (the table keeps the order
//      of the class body).
// Loading fails on a row whose operation no concern file made, and on an
// operation that has no row. Rows marked `optional` belong to the guarded
// test-management block: they are installed only when its imports succeed.
#include "common.hpp"
#include "endpoint.hpp"
#include "marshal.hpp"
#include "zelto/loglines.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace corvane {

Operations::Op& Operations::add(const char* name, py::object op) {
    for (const auto& item : items_)
        if (item.name == name)
            raise(PyExc_ImportError, std::string("operation made twice: ") + name);
    Op& made = items_.emplace_back();
    made.name = name;
    made.fn = std::move(op);
    return made;
}

py::object Operations::make_property(const char* name, const py::object& getter, const py::object& setter) {
    return zelto::make_property(name, py::cast<std::string>(cls_.attr("__qualname__")) + "." + name, getter,
                                setter);
}

void raise_fault(const char* cls_name, py::handle args) {
    raise_instance(steal_or_throw(PyObject_Call(bound(cls_name).ptr(), args.ptr(), nullptr)));
}

void validate_struct(const ArgTable& table, py::handle s) {
    validate_struct(table.list(), s);
}

void validate_struct(py::handle table, py::handle s) {
    py::object fn = bound("Sentrik").attr("validate");
    py::dict kw;
    if (PyDict_Merge(kw.ptr(), s.ptr(), 1) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, std::string("Sentrik.validate() argument after ** must be a mapping, not ") +
                                   Py_TYPE(s.ptr())->tp_name);
    }
    require_text_keys(kw);
    steal_or_throw(PyObject_Call(fn.ptr(), py::make_tuple(table).ptr(), kw.ptr()));
}

Py_ssize_t seq_len(py::handle s) {
    Py_ssize_t n = PyObject_Size(s.ptr());
    if (n < 0)
        throw py::error_already_set();
    return n;
}

py::object seq_item(py::handle s, Py_ssize_t i) {
    return steal_or_throw(PySequence_GetItem(s.ptr(), i));
}

} // namespace corvane

namespace {

using namespace corvane;

enum : unsigned { plain = 0, remote = 1, logged = 2, optional = 4 };

struct Row {
    const char* name;
    unsigned flags;
};

// The operations of Corvane in the order of the class body.
const Row operations[] = {
    {"set_mode", remote},
    {"_port", plain}, // property with a setter
    {"__init__", plain},
    {"register_client", remote | logged},
    {"_error_msg", plain},
    {"_is_ancestor", plain},
    {"_is_descendant", plain},
    {"_handle_unexpected_stop", plain},
    {"stop_client", remote},
    {"_is_leaf_ctx", plain},
    {"_stop_ctx", plain},
    {"start_testsuite", remote | logged},
    {"stop_testsuite", remote | logged},
    {"start_ambrel", remote | logged},
    {"_handle_invalid_request", plain},
    {"stop_open_contexts", remote},
    {"_stop_open_contexts", plain},
    {"stop_ambrel", remote | logged},
    {"start_testscript", remote | logged},
    {"stop_testscript", remote | logged},
    {"start_testcase", remote | logged},
    {"stop_testcase", remote | logged},
    {"start_quorra", remote | logged},
    {"stop_quorra", remote | logged},
    {"start_subtest", remote | logged},
    {"stop_subtest", remote | logged},
    {"start_thessik", remote | logged},
    {"start_commonsetup", remote | logged},
    {"start_commonverify", remote | logged},
    {"start_commoncleanup", remote | logged},
    {"start_commonmodify", remote | logged},
    {"stop_thessik", remote | logged},
    {"stop_commonsetup", remote | logged},
    {"stop_commonmodify", remote | logged},
    {"stop_commonverify", remote | logged},
    {"stop_commoncleanup", remote | logged},
    {"start_verrick", remote | logged},
    {"stop_verrick", remote | logged},
    {"start_setuphandler", remote | logged},
    {"stop_setuphandler", remote | logged},
    {"start_prerunhandler", remote | logged},
    {"stop_prerunhandler", remote | logged},
    {"start_postrunhandler", remote | logged},
    {"stop_postrunhandler", remote | logged},
    {"start_reporthandler", remote | logged},
    {"stop_reporthandler", remote | logged},
    {"start_pretesthandler", remote | logged},
    {"stop_pretesthandler", remote | logged},
    {"start_posttesthandler", remote | logged},
    {"stop_posttesthandler", remote | logged},
    {"start_pretestcasehandler", remote | logged},
    {"stop_pretestcasehandler", remote | logged},
    {"start_posttestcasehandler", remote | logged},
    {"stop_posttestcasehandler", remote | logged},
    {"start_harvelhandler", remote | logged},
    {"stop_harvelhandler", remote | logged},
    {"add_testscript_orvhandler", remote | logged},
    {"start_orvhandler", remote | logged},
    {"stop_orvhandler", remote | logged},
    {"start_clean", remote},
    {"stop_clean", remote},
    {"_start_infrahandlersection", plain},
    {"_stop_infrahandlersection", logged},
    {"set_result", remote | logged},
    {"get_summary", remote | logged},
    {"get_summary_detail", remote},
    {"_get_section", plain},
    {"get_summary_test", remote},
    {"_summary_information", plain},
    {"get_rerun_info", remote},
    {"set_attribute", remote | logged},
    {"set_runinfo", remote | logged},
    {"set_initinfo", remote | logged},
    {"set_ancestor_initinfo", remote | logged},
    {"set_kvl", remote | logged},
    {"add_kvl_packages", remote | logged},
    {"set_summary", remote | logged},
    {"print_client_tree", remote},
    {"add_checkpoint", remote | logged},
    {"add_pivrin", remote | logged},
    {"abort", remote | logged},
    {"abort_testsuite", remote | logged},
    {"pause", remote | logged},
    {"unpause", remote},
    {"set_sectiontype", remote},
    {"generate_diagnostics_report", remote},
    {"generate_script_report", remote},
    {"generate_resultsdetails_dom", remote},
    {"generate_resultsdetails", remote},
    {"generate_resultssummary", remote},
    {"generate_html_logs", remote | logged},
    {"generate_xml_reports", remote | logged},
    {"generate_xunit", remote | logged},
    {"enable_rerun", remote | logged},
    {"disable_rerun", remote | logged},
    {"enable_uniquetid", remote | logged},
    {"disable_uniquetid", remote | logged},
    {"enable_sort", remote | logged},
    {"disable_sort", remote | logged},
    {"enable_outofrange", remote | logged},
    {"disable_outofrange", remote | logged},
    {"enable_uniquesuites", remote | logged},
    {"disable_uniquesuites", remote | logged},
    {"enable_alignment", remote | logged},
    {"disable_alignment", remote | logged},
    {"enable_traceback", remote | logged},
    {"disable_traceback", remote | logged},
    {"disable_count_common_result_summary", remote | logged},
    {"set_max", remote | logged},
    {"_get_current_context", plain},
    {"_pop_context", plain},
    {"_push_context", plain},
    {"get_stack_size", remote},
    {"start_server", plain},
    {"port", plain}, // read-only property
    {"host", plain}, // read-only property
    {"pid", plain},  // read-only property
    {"terminate_server", logged},
    {"run_server", logged},
    {"test_connection", remote},
    {"log_file_contains", remote},
    {"get_tc_result", remote | logged},
    {"get_subtc_result", remote | logged},
    {"_find_parent_testscript", plain},
    {"get_testsuite_info", remote},
    {"get_results", remote},
    // The guarded test-management block.
    {"set_dalmextra", remote | optional},
    {"set_dalm", remote | optional},
    {"generate_dalm_report", remote | logged | optional},
    {"generate_dalm_results", remote | optional},
    {"get_dalm_resultrecord", remote | optional},
};

// One row of a docstring's member list: the name padded to `width`, the text
// after it; a text of several lines continues under its first line.
void append_member_row(std::string& text, std::string name, size_t width, std::string_view rest) {
    name.resize(width, ' ');
    text += "    " + name + "  ";
    for (size_t start = 0;;) {
        size_t end = rest.find('\n', start);
        text += rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        text += "\n";
        if (end == std::string_view::npos)
            break;
        text += std::string(4 + width + 2, ' ');
        start = end + 1;
    }
}

// The docstring of an operation: its line, then one row per member of the
// table it validates its struct with: name, mandatory or optional, type(s);
// then the members it reads unchecked, and its note.
py::object help_text(const Operations::Op& op) {
    if (op.summary.empty())
        return py::none();
    std::string text = op.summary;
    std::vector<std::string_view> checked;
    if (op.table && !op.table->rows().empty()) {
        size_t width = 0;
        for (const Arg& arg : op.table->rows())
            width = std::max(width, std::string_view(arg.name).size());
        text += "\n\nStruct members:\n";
        for (const Arg& arg : op.table->rows()) {
            checked.push_back(arg.name);
            py::object type = arg_type(arg.type);
            std::string types;
            if (PyList_Check(type.ptr()))
                for (py::handle t : type)
                    types += (types.empty() ? "" : " or ") + py::cast<std::string>(t.attr("__name__"));
            else
                types = py::cast<std::string>(type.attr("__name__"));
            append_member_row(text, arg.name, width,
                              std::string(arg.need == Mandatory ? "mandatory" : "optional ") + "  " + types);
        }
        text.pop_back();
    }
    if (!op.more)
        return py::str(text);
    std::vector<const Unchecked*> shown;
    size_t width = 0;
    for (const Unchecked& member : op.more->members)
        if (std::find(checked.begin(), checked.end(), std::string_view(member.name)) == checked.end()) {
            shown.push_back(&member);
            width = std::max(width, std::string_view(member.name).size());
        }
    if (!shown.empty()) {
        text += "\n\nAlso read, unchecked:\n";
        for (const Unchecked* member : shown)
            append_member_row(text, member->name, width, member->text);
        text.pop_back();
    }
    if (op.more->note)
        text += std::string("\n\n") + op.more->note;
    return py::str(text);
}

// ---------------------------------------------------------------------------
// The endpoint.

// The remote allow-list (state.remote): the names the table marks remote that the class has.
bool is_remote(py::handle self, py::handle method) {
    if (!PyUnicode_Check(method.ptr()) || !contains(state.remote, method))
        return false;
    return has_attr(py::type::handle_of(self), method);
}

} // namespace

// Called by the standard dispatcher (or the codec standing in for it) for
// every name that is not an introspection function. Anything not on the allow-list answers exactly like
// a name no method bears.
// The log lines of a request are flushed once, before its reply (or fault)
// is marshalled, instead of once per line.
py::object corvane::corvane_dispatch(py::object self, py::object method, py::object params) {
    if (!is_remote(self, method))
        unsupported_method(method);
    py::object fn = py::getattr(self, method);
    py::object args = steal_or_throw(PySequence_Tuple(params.ptr()));
    bool held = hold_log_flush();
    PyObject* r = PyObject_Call(fn.ptr(), args.ptr(), nullptr);
    py::object result = py::reinterpret_steal<py::object>(r);
    PyObject* raised = take_exception(); // kept while the lines are flushed
    try {
        release_log_flush(held);
    } catch (...) {
        Py_XDECREF(raised);
        throw;
    }
    if (raised) {
        restore_exception(raised);
        throw py::error_already_set();
    }
    return result;
}

namespace {

py::list corvane_list_methods(py::object self) {
    py::list names;
    for (py::handle name : state.remote)
        if (has_attr(py::type::handle_of(self), name))
            names.append(name);
    names.attr("sort")();
    return names;
}

// The call form a remote caller writes ("stop_client(clienthost, pid)"), then
// the docstring (an operation without a signature: the docstring alone).
py::object corvane_method_help(py::object self, py::object method) {
    if (!is_remote(self, method))
        return py::str("");
    py::object op = py::getattr(self, method);
    py::object doc = bound("pydoc").attr("getdoc")(op);
    PyObject* signature = PyObject_CallOneArg(bound("inspect").attr("signature").ptr(), op.ptr());
    if (!signature) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError))
            throw py::error_already_set();
        PyErr_Clear();
        return doc;
    }
    py::object call = method + to_str(py::reinterpret_steal<py::object>(signature));
    return truthy(doc) ? call + py::str("\n\n") + doc : call;
}

void orphan_free_init(py::object self, py::args args, py::kwargs kwargs) {
    steal_or_throw(PyObject_Call(state.server_base.attr("__init__").ptr(),
                                 (py::make_tuple(self) + py::tuple(args)).ptr(), kwargs.ptr()));
    py::setattr(self, "_OrphanFreeSimpleXMLRPCServer__last_orphan_check_time", bound("time")());
    py::setattr(self, "_OrphanFreeSimpleXMLRPCServer__log",
                bound("logging").attr("getLogger")(own_module().attr("__name__")));
    // The process this endpoint serves for: losing it makes the server an orphan.
    py::setattr(self, "_OrphanFreeSimpleXMLRPCServer__parent_pid", bound("getppid")());
}

// After every request and every idle poll: at most once per interval, check
// whether the process the endpoint was built under is still its parent.
void orphan_free_service_actions(py::object self) {
    py::object now = bound("time")();
    py::object last = py::getattr(self, "_OrphanFreeSimpleXMLRPCServer__last_orphan_check_time");
    py::object interval = bound("ORPHAN_CHECK_INTERVAL");
    if (!(now - last > interval))
        return;
    py::setattr(self, "_OrphanFreeSimpleXMLRPCServer__last_orphan_check_time", now);
    py::object ppid = bound("getppid")();
    py::object pid = bound("getpid")();
    py::object parent = py::getattr(self, "_OrphanFreeSimpleXMLRPCServer__parent_pid");
    if (py_equal(ppid, parent) || py_equal(pid, py::int_(1)))
        return;
    py::getattr(self, "_OrphanFreeSimpleXMLRPCServer__log")
        .attr("debug")("exiting orphan Tavrin server process %s", pid);
    PyErr_SetObject(PyExc_SystemExit, py::int_(0).ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// Module functions.

py::object pad_number(py::object number) {
    return to_str(number).attr("zfill")(3);
}

// "tavrin-server: error: <message>" on standard error, exit status 2, no traceback.
[[noreturn]] void program_error(py::handle message) {
    bound("sys").attr("stderr").attr("write")(py::str("tavrin-server: error: ") + to_str(message) +
                                              py::str("\n"));
    PyErr_SetObject(PyExc_SystemExit, py::int_(2).ptr());
    throw py::error_already_set();
}

// An OSError as the user reads it: "Permission denied: '/path'".
py::object os_error_text(const py::error_already_set& e) {
    py::object error = e.value();
    py::object reason = error.attr("strerror");
    py::object filename = error.attr("filename");
    if (reason.is_none() || filename.is_none())
        return to_str(error);
    return percent_format("%s: %r", py::make_tuple(reason, filename));
}

// The package logger's info lines, the ready line with the served port among
// them, also go to standard error.
void show_service_log_on_stderr() {
    py::object logging = bound("logging");
    py::object handler = logging.attr("StreamHandler")(bound("sys").attr("stderr"));
    handler.attr("setLevel")(logging.attr("INFO"));
    handler.attr("setFormatter")(logging.attr("Formatter")("%(asctime)s %(levelname)s %(message)s"));
    logging.attr("getLogger")("zelto.tavrin").attr("addHandler")(handler);
}

// The server program: builds a Corvane from its command line and serves in
// this process. argv is the argument list without the program name.
void program_main(py::object argv) {
    if (argv.is_none())
        argv = bound("sys").attr("argv")[py::slice(1, PY_SSIZE_T_MAX, 1)];
    py::object parser = bound("argparse").attr("ArgumentParser")(py::arg("prog") = "tavrin-server");
    parser.attr("add_argument")("-v", "--verbose", py::arg("action") = "store_true",
                                py::arg("help") = "Increase output verbosity");
    parser.attr("add_argument")("-p", "--port", py::arg("help") = "Port to be used by the server");
    parser.attr("add_argument")("-d", "--logsdir", py::arg("help") = "Path to the logfile directory");
    parser.attr("add_argument")("-f", "--logfilename", py::arg("help") = "Filename of the Tavrin log");
    py::object args = parser.attr("parse_known_args")(argv)[py::int_(0)];

    py::object verbose = py::bool_(truthy(args.attr("verbose")));
    py::object port = py::int_(0);
    py::object port_text = args.attr("port");
    if (truthy(port_text)) {
        try {
            port = steal_or_throw(PyNumber_Long(port_text.ptr()));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError))
                throw;
            program_error(percent_format("--port: %r is not a whole number", py::make_tuple(port_text)));
        }
    }
    py::object logsdir = truthy(args.attr("logsdir")) ? py::object(args.attr("logsdir")) : py::none();
    py::object logfilename =
        truthy(args.attr("logfilename")) ? py::object(args.attr("logfilename")) : py::none();

    if (py_equal(port, py::int_(0)))
        program_error(py::str("Port is not provided. Use -p or --port <value>"));
    if (logsdir.is_none())
        program_error(py::str("Logs directory path not provided. Use -d or --logsdir <value>"));
    if (logfilename.is_none())
        program_error(py::str("Log file name not provided. Use -f or --logfilename <value>"));

    py::object server;
    try {
        bound("setup_logger")(logsdir);
        server = bound("Corvane")(py::arg("logsdir") = logsdir, py::arg("verbose") = verbose,
                                  py::arg("port") = port, py::arg("logfilename") = logfilename);
    } catch (py::error_already_set& e) {
        // A logs directory or log file that cannot be made or written.
        if (!e.matches(PyExc_OSError))
            throw;
        program_error(os_error_text(e));
    }
    show_service_log_on_stderr();
    try {
        server.attr("run_server")();
    } catch (py::error_already_set& e) {
        // Ctrl-C at the terminal: one line, the status of an interrupted program.
        if (!e.matches(PyExc_KeyboardInterrupt))
            throw;
        bound("sys").attr("stderr").attr("write")(py::str("tavrin-server: stopped\n"));
        PyErr_SetObject(PyExc_SystemExit, py::int_(130).ptr());
        throw py::error_already_set();
    }
}

// Run `body`; an ordinary error drops the optional component, an interrupt
// or an exit request ends the loading of the module.
template <typename F> bool optional_import(F&& body) {
    try {
        body();
        return true;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit))
            throw;
        return false;
    }
}

// The package's launcher directory with a trailing separator: "launchers" in
// the package directory that has one (the first one otherwise).
py::object launcher_directory(py::handle os) {
    py::object path = os.attr("path");
    py::object first;
    for (py::handle dir : cached_import("zelto.tavrin", nullptr).attr("__path__")) {
        py::object candidate = path.attr("join")(path.attr("abspath")(dir), "launchers", "");
        if (!first)
            first = candidate;
        if (truthy(path.attr("isdir")(candidate)))
            return candidate;
    }
    if (!first)
        raise(PyExc_ImportError, "the package zelto.tavrin has no directory");
    return first;
}

// The module's steps, in the order the module entry runs them: the order in
// which names appear on the module and on the class is part of its interface.

// The import block: platform facilities, the optional junit-xml, the package and the family.
void import_block(py::module_& m) {
    bind_from(m, "xmlrpc.server", {"SimpleXMLRPCServer", "SimpleXMLRPCRequestHandler"});
    bind_from(m, "xmlrpc.client", {"Fault", {"xmlrpc_dumps", "dumps"}});
    bind_modules(m, {"multiprocessing",
                     {"ET", "xml.etree.ElementTree"},
                     "xml.dom.minidom",
                     "logging",
                     "os",
                     "sys",
                     "datetime",
                     "socket",
                     "argparse",
                     "pydoc",
                     "inspect",
                     "signal",
                     "threading",
                     "ipaddress"});
    bind_from(m, "time", {"time", "sleep"});
    bind_from(m, "os", {"getpid", "getppid"});

    // junit-xml is optional: only the xunit report needs it.
    optional_import([&] { bind_modules(m, {"junit_xml"}); });

    bind_from(m, "zelto.tavrin.toplevel.korrin", {"Tavrin"});
    bind_from(m, "zelto.tavrin.testsuite", {"TestSuite"});
    bind_from(m, "zelto.tavrin.testscript", {"TestScript"});
    bind_from(m, "zelto.tavrin.testsuite.ambrel", {"Ambrel"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.utils.sentrik", {"Sentrik"});
    bind_from(m, "zelto.tavrin.testscript.harvel", {"Harvel"});
    bind_from(m, "zelto.tavrin.testscript.kelvorn", {"Kelvorn"});
    bind_from(m, "zelto.tavrin.testscript.thessik", {"Thessik"});
    bind_from(m, "zelto.tavrin.testscript.quorra", {"Quorra"});
    bind_from(m, "zelto.tavrin.clean", {"Clean"});
    bind_from(m, "zelto.tavrin.handlers", {"InfraHandlerSection", "OrvHandler"});
    bind_from(m, "zelto.tavrin.testscript.drovane", {"Drovane"});
    bind_from(m, "zelto.tavrin", {"LoggingMode", "setup_logger"});
    bind_from(m, "zelto.tavrin.testscript.verrick", {"Verrick"});
    bind_from(m, "zelto.tavrin.toplevel.decorators", {"log_it"});
    bind_from(m, "zelto.tavrin.testscriptinitinfo.bellowyn", {"Bellowyn"});
    bind_from(m, "zelto.tavrin.exceptions.mirrask",
              {"InvalidOperationError", "UnknownClientError", "UnknownParentClientError", "ServerNotStarted",
               "TestscriptNotFound", "TestcaseNotFound", "SubTestNotFound"});
    bind_from(m, "zelto.tavrin.logview.wendrel", {"generate_html"});
    bind_from(m, "zelto.results", {"ResultCounter"});
    bind_from(m, "zelto.log", {"TaskLogHandler"});
}

// The module settings, the request handler, the client tree and pad_number,
// then the server class with its class attributes and Mode (no operations yet).
ClassBuilder make_classes(py::module_& m) {
    // The process context: the server process is always a fork of the process
    // that built the server object.
    m.attr("mp_ctx") = m.attr("multiprocessing").attr("get_context")("fork");
    m.attr("ORPHAN_CHECK_INTERVAL") = py::int_(10);

    // A request handler that answers on /RPC2 only. `timeout` bounds the time
    // a whole request may take to arrive (and its reply to be taken).
    ClassBuilder(m, "RequestHandler", {m.attr("SimpleXMLRPCRequestHandler")},
                 "Request handler of the report server's endpoint: the path /RPC2 only.")
        .attr("rpc_paths", py::make_tuple("/RPC2"))
        .attr("timeout", py::int_(30));

    // The client tree classes and pad_number come before the server class.
    register_client_tree(m);
    m.def("pad_number", &pad_number, py::arg("number"),
          "The number's text padded on the left with zeros to three characters.");

    ClassBuilder cls(m, "Corvane", {}, "The report server object.");
    cls.attr("_isserverstarted", py::bool_(false)).attr("_log", py::none()).attr("_logsdir", py::none());
    cls.attr("_serverlocation", launcher_directory(m.attr("os")));
    ClassBuilder mode(ZELTO_MODULE_NAME, "Corvane.Mode", "Mode", {},
                      "Strictness of the invalid-request policy.");
    mode.attr("Strict", py::int_(1)).attr("Lenient", py::int_(0));
    cls.attr("Mode", mode.cls());
    return cls;
}

// The concern files make their operations, in table order. The guarded
// test-management block: its names become module names; when any import
// fails, its five operations are absent. True when it loaded.
bool make_operations(py::module_& m, Operations& ops) {
    register_clients(m, ops);
    register_contexts(m, ops);
    register_suite_events(m, ops);
    register_case_events(m, ops);
    register_element_reports(m, ops);
    register_record_reports(m, ops);
    register_queries(m, ops);
    register_handlers(m, ops);
    register_setters(m, ops);

    bool dalm = optional_import([&] {
        bind_from(m, "zelto.brenmor.dalm", {"GlobalRecord", "ResultRecord", "SummaryRecord"});
        bind_from(m, "zelto.brenmor.dalm.utils", {"write_dalm_file", "call_importer"});
    });
    if (dalm)
        register_dalm(m, ops);
    return dalm;
}

// Install the table on the class: methods as method descriptors with their
// docstrings (log_it keeps both: it copies __doc__ and sets __wrapped__).
// Sets _OPERATIONS and the remote allow-list.
void install_operations(py::module_& m, const ClassBuilder& cls, const Operations& ops, bool dalm) {
    std::set<std::string> made;
    for (const auto& item : ops.items())
        made.insert(item.name);
    std::set<std::string> rows;
    py::list table;
    py::list remote_names;
    py::object log_it = m.attr("log_it");
    for (const Row& row : operations) {
        rows.insert(row.name);
        if ((row.flags & optional) && !dalm)
            continue;
        const Operations::Op* made_op = nullptr;
        for (const auto& item : ops.items())
            if (item.name == row.name)
                made_op = &item;
        if (!made_op)
            raise(PyExc_ImportError, std::string("Corvane operation without a function: ") + row.name);
        py::object op = made_op->fn;
        if (!PyObject_TypeCheck(op.ptr(), &PyProperty_Type))
            op = make_method(op, row.name, std::string("Corvane.") + row.name, help_text(*made_op));
        if (row.flags & logged)
            op = log_it(op);
        py::setattr(cls.cls(), row.name, op);
        if (row.flags & remote)
            remote_names.append(row.name);
        table.append(py::make_tuple(row.name, bool(row.flags & remote), bool(row.flags & logged),
                                    bool(row.flags & optional)));
    }
    for (const auto& name : made)
        if (!rows.count(name))
            raise(PyExc_ImportError, "Corvane function without a row in the operation table: " + name);
    // (name, remote, log_it, optional) of every operation the class holds, in table order.
    m.attr("_OPERATIONS") = py::tuple(table);
    state.remote = py::frozenset(remote_names).release();
}

// The endpoint protocol of the standard dispatcher on the class (only
// allow-listed names are served), then the endpoint's server class and its
// request loop.
void make_endpoint(py::module_& m, ClassBuilder& cls) {
    cls.method("_dispatch", &corvane::corvane_dispatch, py::arg("method"), py::arg("params"))
        .method("_listMethods", &corvane_list_methods)
        .method("_methodHelp", &corvane_method_help, py::arg("method"));

    state.server_base = py::object(m.attr("SimpleXMLRPCServer")).release();
    ClassBuilder endpoint(m, "OrphanFreeSimpleXMLRPCServer", {state.server_base},
                          "XML-RPC server that exits once the process it serves for has gone.");
    endpoint.init(&orphan_free_init)
        .method("service_actions", &orphan_free_service_actions)
        .method("_marshaled_dispatch", &marshaled_dispatch, py::arg("data"),
                py::arg("dispatch_method") = py::none(), py::arg("path") = py::none());
    register_endpoint(m, endpoint); // its request loop
    state.own_dispatch =
        _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.cls().ptr()), ZN("_dispatch").ptr());
    state.own_marshaled_dispatch = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(endpoint.cls().ptr()),
                                                  ZN("_marshaled_dispatch").ptr());
    Py_XINCREF(state.own_dispatch);
    Py_XINCREF(state.own_marshaled_dispatch);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "The report server: client tree, server object, XML-RPC endpoint and program.";
    import_block(m);
    ClassBuilder cls = make_classes(m);
    Operations ops(cls.cls());
    bool dalm = make_operations(m, ops);
    install_operations(m, cls, ops, dalm);
    make_endpoint(m, cls);
    m.def("main", &program_main, py::arg("argv") = py::none(),
          "The server program: serve a Corvane built from the command line (argv without the program name).");
}
