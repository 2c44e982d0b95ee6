// Handlers, results and clean: the infra handler sections of suites, scripts,
// test cases and subtests; handler declarations and handler phases; the clean
// phase of the suite; and result setting with its counting into the script's
// and the suite's summaries.
#include "common.hpp"

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Infra handler sections

const ArgTable kNamedStart = {{"pid", Mandatory, Str},
                              {"clienthost", Mandatory, Str},
                              {"name", Mandatory, Str},
                              {"logfilepath", Optional, Str}};
// The same check as kNamedStart without "name"; only the setupHandler start uses it.
const ArgTable kSetupStart = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"logfilepath", Optional, Str}};
// Checks only the caller's pid; the stops of setupHandler, posttestcaseHandler and harvelHandler
// use it.
const ArgTable kPidOnly = {{"pid", Mandatory, Str}};
// The caller with clienthost checked first (the first missing one is the one named).
const ArgTable kHostPid = {{"clienthost", Mandatory, Str}, {"pid", Mandatory, Str}};

// One row per infra handler kind; register_handlers turns each row into a start method and a stop
// method, both driven only by the row's fields.
struct InfraKind {
    // Passed to the section as its tag, and on stop matched against the current section's tag.
    const char* tag;
    const char* start;
    const char* stop;
    // Looked up through bound() and given as the only entry of the valid context classes, so the
    // start is refused in any other context.
    const char* accepted;       // class of the context it opens in
    const char* place;          // where that context keeps it
    bool single;                // assigned to `place` instead of appended to it
    // A null start table builds the Request with no table, so the start struct is not checked.
    // Only posttestcaseHandler has one.
    const ArgTable* start_args; // null: the struct is not checked
    // Always dereferenced by stop_infra, so it must never be null; every row sets it.
    const ArgTable* stop_args;
};

// Nine kinds: four open in TestSuite, two in TestScript, two in Harvel and one in Drovane. Only
// reportHandler is single.
const InfraKind kInfraKinds[] = {
    {"setupHandler", "start_setuphandler", "stop_setuphandler", "TestSuite", "setuphandlers", false,
     &kSetupStart, &kPidOnly},
    {"prerunHandler", "start_prerunhandler", "stop_prerunhandler", "TestSuite", "prerunhandlers", false,
     &kNamedStart, &kHostPid},
    {"postrunHandler", "start_postrunhandler", "stop_postrunhandler", "TestSuite", "postrunhandlers", false,
     &kClientArgs, &kHostPid},
    {"reportHandler", "start_reporthandler", "stop_reporthandler", "TestSuite", "reporthandler", true,
     &kNamedStart, &kHostPid},
    {"pretestHandler", "start_pretesthandler", "stop_pretesthandler", "TestScript", "pretesthandlers", false,
     &kNamedStart, &kHostPid},
    {"posttestHandler", "start_posttesthandler", "stop_posttesthandler", "TestScript", "posttesthandlers",
     false, &kNamedStart, &kClientArgs},
    {"pretestcaseHandler", "start_pretestcasehandler", "stop_pretestcasehandler", "Harvel",
     "pretestcasehandlers", false, &kNamedStart, &kClientArgs},
    {"posttestcaseHandler", "start_posttestcasehandler", "stop_posttestcasehandler", "Harvel",
     "posttestcasehandlers", false, nullptr, &kPidOnly},
    {"harvelHandler", "start_harvelhandler", "stop_harvelhandler", "Drovane", "harvelhandlers", false,
     &kNamedStart, &kPidOnly},
};

// Checks the struct, then delegates to self._start_infrahandlersection through attribute lookup,
// so an override on the instance is used. It then records the returned section in the caller's
// context.
void start_infra(const InfraKind& kind, py::object self, py::object s) {
    Request r = kind.start_args ? Request(self, s, *kind.start_args) : Request(self, s);
    // Also where the table does not name it: a path the reports could not use.
    r.require_text_or_nil(kind.start, "logfilepath");
    // The caller's current context: the only place the section may open, and where it is recorded.
    py::object ctx = r.context();
    py::object name = r["name"];
    py::object clienthost = r.clienthost();
    py::object pid = r.pid();
    // None when absent; start_infrahandlersection then falls back to the context's own log file
    // path.
    py::object logfilepath = r.has("logfilepath") ? r["logfilepath"] : py::none();
    py::list valid;
    valid.append(bound(kind.accepted));
    py::object section =
        self.attr("_start_infrahandlersection")(kind.tag, name, ctx, valid, clienthost, pid, logfilepath);
    // A falsy result is not recorded in the context.
    if (!truthy(section))
        return;
    // A single kind is assigned, replacing the attribute's value; the others are appended to the
    // list held in `place`.
    if (kind.single)
        py::setattr(ctx, kind.place, section);
    else
        py::getattr(ctx, kind.place).attr("append")(section);
}

// Passing the row's tag makes the stop refused unless the caller's current section is of this
// kind.
void stop_infra(const InfraKind& kind, py::object self, py::object s) {
    Request r(self, s, *kind.stop_args);
    py::object clienthost = r.clienthost();
    py::object pid = r.pid();
    self.attr("_stop_infrahandlersection")(clienthost, pid, kind.tag);
}

// The refusals of the two section methods below, which take the caller as
// clienthost and pid and the context as an argument, not as a struct: the
// policy's answer to a start or stop of `received` (the section class, or a
// section naming the requested tag) in `ctx`.
py::object refuse_section(py::handle self, const char* request_type, py::handle ctx, py::handle received,
                          py::handle clienthost, py::handle pid) {
    // Both refusals pass the caller and contexts as keywords; the policy's return value is
    // returned unchanged.
    return self.attr("_handle_invalid_request")(request_type, py::arg("cur_ctx") = ctx,
                                                py::arg("received_ctx") = received,
                                                py::arg("clienthost") = clienthost, py::arg("pid") = pid);
}

// Runs its checks in order: the context class, then a duplicate tag and name. Either refusal
// returns before any section is built. Only then is the section created, parented, started, logged
// and pushed.
py::object start_infrahandlersection(py::object self, py::object tag, py::object name, py::object cur_ctx,
                                     py::object valid_contexts, py::object clienthost, py::object pid,
                                     py::object logfilepath) {
    py::object section_cls = bound("InfraHandlerSection");
    bool accepted = false;
    // The context is accepted when it is an instance of any listed class; an empty list refuses
    // every start.
    for (py::handle cls : valid_contexts)
        if (is_instance(cur_ctx, cls)) {
            accepted = true;
            break;
        }
    if (!accepted)
        return refuse_section(self, kInvalidStart, cur_ctx, section_cls, clienthost, pid);
    // A section with the same tag and name already in this context is a duplicate, refused with
    // those two values.
    if (truthy(cur_ctx.attr("get_infrahandler")(tag, name)))
        return self.attr("_handle_invalid_request")(kDuplicateInfrahandler, py::arg("tag") = tag,
                                                    py::arg("name") = name,
                                                    py::arg("clienthost") = clienthost, py::arg("pid") = pid);
    py::object section = section_cls(tag, name);
    section.attr("set_parent")(cur_ctx);
    section.attr("start")();
    // A truthy given path wins, else the context's own. Example: no logfilepath and a context path
    // of "" means no log file is started.
    py::object path = truthy(logfilepath) ? logfilepath : py::object(cur_ctx.attr("get_logfilepath")());
    if (!py_equal(path, py::str("")))
        section.attr("start_logfile")(path);
    // Makes the section the caller's current context, which is what the matching stop looks for.
    self.attr("_push_context")(section, clienthost, pid);
    return section;
}

// Closes the caller's current infra handler section; a true `tag` must be its tag.
py::object stop_infrahandlersection(py::object self, py::object clienthost, py::object pid, py::object tag) {
    // Refuses unless the caller's current context is a section, and, when `tag` is given, one with
    // that tag.
    py::object section_cls = bound("InfraHandlerSection");
    py::object ctx = self.attr("_get_current_context")(clienthost, pid);
    if (!is_instance(ctx, section_cls))
        return refuse_section(self, kInvalidStop, ctx, section_cls, clienthost, pid);
    // The registered default tag "" is falsy, so a call without a tag closes any section.
    if (truthy(tag) && !py_equal(ctx.attr("get_tag")(), tag)) {
        // Names the requested kind in the messages; kept nowhere.
        py::object requested = section_cls(py::arg("tag") = tag);
        return refuse_section(self, kInvalidStop, ctx, requested, clienthost, pid);
    }
    // The section is stopped and its log file closed before it is popped, while it is still the
    // caller's context.
    ctx.attr("stop")();
    ctx.attr("stop_logfile")();
    self.attr("_pop_context")(clienthost, pid);
    return py::none();
}

// ---------------------------------------------------------------------------
// Handler declarations, handler phases and the clean phase

const ArgTable kDeclarationArgs = {{"pid", Mandatory, Str},
                                   {"clienthost", Mandatory, Str},
                                   {"name", Mandatory, Str},
                                   {"criteria", Mandatory, Str},
                                   {"type", Optional, Str}};
// "condition" is optional; start_orvhandler passes it to set_args only when present.
const ArgTable kHandlerStartArgs = {{"pid", Mandatory, Str},
                                    {"clienthost", Mandatory, Str},
                                    {"name", Mandatory, Str},
                                    {"condition", Optional, Str}};
const ArgTable kCleanArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"logfilepath", Optional, Str}};

// Records a declaration in the script's initinfo; nothing is pushed, so no matching stop exists.
py::object add_testscript_orvhandler(py::object self, py::object s) {
    // Writes the default into the caller's own dict before the check, so Request and set_args both
    // see "testcase" when no type was sent.
    if (!contains(s, "type"))
        s[py::str("type")] = py::str("testcase");
    Request r(self, s, kDeclarationArgs);
    if (!r.in("TestScript"))
        return r.refuse_operation("add testscript orvhandler");
    py::object declaration = bound("Bellowyn")();
    declaration.attr("set_args")(py::arg("name") = r["name"], py::arg("criteria") = r["criteria"],
                                 py::arg("type") = r["type"]);
    // Appended to initinfo.orvhandlers of the context, which r.in has just shown to be a
    // TestScript.
    py::getattr(py::getattr(r.context(), "initinfo"), "orvhandlers").attr("append")(declaration);
    return py::none();
}

// Opens a handler phase inside a Drovane or Thessik context and makes it the caller's current
// context.
py::object start_orvhandler(py::object self, py::object s) {
    Request r(self, s, kHandlerStartArgs);
    // Fetched before the class check, so an unknown caller fails here rather than through
    // refuse_start.
    py::object parent = r.context();
    py::object handler_cls = bound("OrvHandler");
    if (!r.in("Drovane") && !r.in("Thessik"))
        return r.refuse_start("OrvHandler");
    py::object handler = handler_cls();
    if (r.has("condition"))
        handler.attr("set_args")(py::arg("name") = r["name"], py::arg("condition") = r["condition"]);
    else
        handler.attr("set_args")(py::arg("name") = r["name"]);
    handler.attr("set_parent")(parent);
    // Appended to the parent's list before it is started and pushed.
    py::getattr(parent, "orvhandlers").attr("append")(handler);
    handler.attr("start")();
    r.push(handler);
    return py::none();
}

// Closes the caller's current context when it is of class `cls_name`.
py::object stop_leaf(py::object self, py::object s, const ArgTable& table, const char* cls_name) {
    Request r(self, s, table);
    if (!r.in(cls_name))
        return r.refuse_stop(cls_name);
    r.context().attr("stop")();
    r.pop();
    return py::none();
}

py::object stop_orvhandler(py::object self, py::object s) {
    return stop_leaf(self, s, kClientArgs, "OrvHandler");
}

// The suite held by the report root.
py::object held_suite(py::handle self) {
    // The root's suite, not the caller's context; start_clean and the result counting read it.
    return py::getattr(py::getattr(self, "_tavrin"), "testsuite");
}

// Allows one clean per suite. The "already exists" refusal is checked before the context class, so
// it wins even outside a TestSuite.
py::object start_clean(py::object self, py::object s) {
    Request r(self, s, kCleanArgs);
    r.context(); // an unknown caller fails before anything is logged
    py::object suite = held_suite(self);
    py::object clean_cls = bound("Clean");
    if (truthy(py::getattr(suite, "clean"))) {
        py::getattr(self, "_log").attr("debug")("Clean already exists. Only 1 clean is permitted.");
        return r.refuse_start("Clean");
    }
    if (!r.in("TestSuite"))
        return r.refuse_start("Clean");
    py::object clean = clean_cls();
    // Stored on the root's suite, not on the caller's context, though the check above requires
    // that context to be a TestSuite.
    py::setattr(suite, "clean", clean);
    clean.attr("start")();
    r.push(clean);
    return py::none();
}

py::object stop_clean(py::object self, py::object s) {
    return stop_leaf(self, s, kCleanArgs, "Clean");
}

// ---------------------------------------------------------------------------
// Results

const char* const kResultNames[] = {"aborted", "passed",  "failed", "blocked",  "skipped",
                                    "errored", "unknown", "passx",  "never_ran"};
// Counted as if on a Harvel only while the report parameter count_common_result_summary is truthy.
const char* const kCountedCommonTags[] = {"commonSetup", "commonVerify", "commonCleanup"};

// struct["result"]["value"] lower-cased in the caller's own dictionary; a
// struct that does not allow it stays as it was.
void lower_result_value(const Request& r) {
    // Any Exception (no "result", no "value", a value without lower()) is swallowed and the struct
    // left as it was. Exceptions outside Exception propagate.
    try {
        py::object result = r["result"];
        py::object value = result[py::str("value")];
        result[py::str("value")] = value.attr("lower")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
    }
}

py::object parent_of(py::handle elt) {
    return elt.attr("get_parent")();
}

// The parent's parent, or None when a step leads to nothing.
py::object grandparent_of(py::handle elt) {
    // Stops at None so a parentless element does not call get_parent on None.
    py::object parent = parent_of(elt);
    return parent.is_none() ? parent : parent_of(parent);
}

// `elt` when it is a test script, else the nearest test script above it; None when there is none.
py::object enclosing_script(py::object elt) {
    // Walks get_parent upward until it reaches a TestScript instance or None.
    py::object script_cls = bound("TestScript");
    while (!elt.is_none() && !is_instance(elt, script_cls))
        elt = parent_of(elt);
    return elt;
}

// The element whose script summary a result on the caller's context counts
// into (before looking up to the nearest script), or None when it counts nowhere.
py::object named_script(Request& r) {
    // Chooses where to start looking for the script. A counted common tag or a Harvel gives the
    // parent; "subtest" gives the grandparent; a tag of "testscript" in any case gives the context
    // itself; "section" in unittest mode gives the grandparent. Any other tag gives None.
    py::handle self = r.self();
    py::object ctx = r.context();
    py::object tag = py::getattr(ctx, "tag");
    bool counted_common = false;
    py::object report =
        py::getattr(py::getattr(py::getattr(held_suite(self), "initinfo"), "params"), "report");
    if (truthy(py::getattr(report, "count_common_result_summary")))
        for (const char* common : kCountedCommonTags)
            if (py_equal(tag, py::str(common)))
                counted_common = true;
    if (counted_common || r.in("Harvel"))
        return parent_of(ctx);
    if (py_equal(tag, py::str("subtest")))
        return grandparent_of(ctx);
    py::object lowered = tag.attr("lower")();
    if (py_equal(lowered, py::str("testscript")))
        return ctx;
    // An identity test: only the bool True turns on unittest mode, not another truthy value.
    if (py::getattr(self, "_unittest").is(py::handle(Py_True)) && py_equal(lowered, py::str("section")))
        return grandparent_of(ctx);
    return py::none();
}

// The counter's value as a number: an integer, or the text of one.
py::object counted_value(py::handle summary, py::handle name) {
    // PyLong_Check accepts bool, so a counter holding True counts as 1.
    py::object value = py::getattr(summary, name);
    if (PyLong_Check(value.ptr()))
        return value;
    if (PyUnicode_Check(value.ptr())) {
        // A string of decimal digits counts as its number, e.g. "7" becomes 7. A failed parse
        // clears its error and falls through to the ValueError below.
        PyObject* n = PyLong_FromUnicodeObject(value.ptr(), 10);
        if (n)
            return py::reinterpret_steal<py::object>(n);
        PyErr_Clear();
    }
    PyErr_SetObject(PyExc_ValueError, percent_format("summary counter %s holds %r, which cannot be counted",
                                                     py::make_tuple(name, value))
                                          .ptr());
    throw py::error_already_set();
}

// Adds one to the counter `name` of both summaries, or to neither.
void count(py::handle script, py::handle suite, py::handle name) {
    // Both new values are computed before either is stored, so a counter that cannot be counted
    // raises before either summary changes. Example: script "passed" 3 and suite "10" become 4 and
    // 11, both stored as ints.
    py::object script_summary = py::getattr(script, "summary");
    py::object suite_summary = py::getattr(suite, "summary");
    py::object one = py::int_(1);
    py::object script_count = counted_value(script_summary, name) + one;
    py::object suite_count = counted_value(suite_summary, name) + one;
    py::setattr(script_summary, name, script_count);
    py::setattr(suite_summary, name, suite_count);
}

// Lowers the value first, so both the result record and the count see it. Example: {"value":
// "PASSED"} is set as "passed" and counts into "passed".
void set_result(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    lower_result_value(r);
    py::object ctx = r.context();
    // A context without a result record still reaches the counting below.
    if (has_attr(ctx, "result"))
        call_with_members(py::getattr(py::getattr(ctx, "result"), "set_args"), r["result"]);
    py::object named = named_script(r);
    if (named.is_none())
        return;
    py::object script = enclosing_script(named);
    if (script.is_none())
        return;
    // The suite is taken as the script's grandparent; a missing script or suite ends the call with
    // the result set but not counted.
    py::object suite = grandparent_of(script);
    if (suite.is_none())
        return;
    py::object result = r["result"];
    py::object value = result[py::str("value")];
    // Only the nine listed values are counted; any other value is set but not counted.
    for (const char* name : kResultNames)
        if (py_equal(value, py::str(name))) {
            count(script, suite, py::str(name));
            return;
        }
}

} // namespace

// The module argument is unused; every method is registered on `ops`.
void register_handlers(py::module_& /*m*/, Operations& ops) {
    for (const InfraKind& kind : kInfraKinds) {
        // Points into the static kInfraKinds array, so the lambdas' captured pointer stays valid
        // for as long as the methods can be called.
        const InfraKind* k = &kind;
        const std::string tag = kind.tag;
        ops.method(
               kind.start, [k](py::object self, py::object kwargs) { start_infra(*k, self, kwargs); },
               py::arg("kwargs"))
            .doc("Open an infra handler section " + tag + " in the caller's " + kind.accepted + ".",
                 kind.start_args);
        ops.method(
               kind.stop, [k](py::object self, py::object kwargs) { stop_infra(*k, self, kwargs); },
               py::arg("kwargs"))
            .doc("Close the caller's infra handler section " + tag + ".", kind.stop_args);
    }
    ops.method("add_testscript_orvhandler", &add_testscript_orvhandler, py::arg("kwargs"))
        .doc("Declare a handler in the caller's test script.", kDeclarationArgs);
    ops.method("start_orvhandler", &start_orvhandler, py::arg("kwargs"))
        .doc("Open a handler phase in the caller's test case, subtest or section.", kHandlerStartArgs);
    ops.method("stop_orvhandler", &stop_orvhandler, py::arg("kwargs"))
        .doc("Close the caller's handler phase.", kClientArgs);
    ops.method("start_clean", &start_clean, py::arg("kwargs"))
        .doc("Open the test suite's clean phase.", kCleanArgs);
    ops.method("stop_clean", &stop_clean, py::arg("kwargs"))
        .doc("Close the caller's clean phase.", kCleanArgs);
    // Registered as methods so start_infra and stop_infra reach them through attribute lookup on
    // self.
    ops.method("_start_infrahandlersection", &start_infrahandlersection, py::arg("tag"), py::arg("name"),
               py::arg("cur_ctx"), py::arg("valid_contexts"), py::arg("clienthost"), py::arg("pid"),
               py::arg("logfilepath") = py::none());
    // The default "" is falsy, which turns off the tag check in stop_infrahandlersection.
    ops.method("_stop_infrahandlersection", &stop_infrahandlersection, py::arg("clienthost"), py::arg("pid"),
               py::arg("tag") = "");
    // Extra help for set_result's doc: the result struct's fields, then where a result is counted,
    // matching the cases in named_script.
    static const MoreHelp kSetResultHelp{
        {{"result", "mandatory all the same: {\"mode\": ..., \"value\": ...}; the value is lower-cased\n"
                    "in place, then set on the current context's result record"},
         kResultMode,
         kResultValue},
        "Counted (in the summaries of the test script and the test suite) on a test case,\n"
        "subtest or test script, and on the common setup, verify and cleanup sections unless\n"
        "disable_count_common_result_summary was called; on a plain section of a test case only\n"
        "after set_sectiontype(unittest=True). On a step, a common subsection, a setup or\n"
        "cleanup section, a commonModify section or the job execution it is set and not counted."};
    ops.method("set_result", &set_result, py::arg("kwargs"))
        .doc("Set the result of the caller's current context and count it into the summaries.", kClientArgs,
             kSetResultHelp);
}

} // namespace corvane
