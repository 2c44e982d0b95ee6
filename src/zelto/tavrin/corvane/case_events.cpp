// Test-case, subtest, section, common-section, common-subsection and step
// events. None of these starts calls start() on its element: the element's
// start time is its construction time.
//
// set_result and set_attribute are operations of the server object, looked up
// on it when they are called, so their log lines nest and a subclass can
// replace them.
#include "common.hpp"

#include "zelto/argtable.hpp"
#include "zelto/limits.hpp"

#include <string>

namespace corvane {

namespace {

const ArgTable kClientResult = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"result", Optional, Dict}};
const ArgTable kStartCase = {
    {"tcid", Mandatory, Str},       {"logfilepath", Mandatory, Str}, {"pid", Mandatory, Str},
    {"clienthost", Mandatory, Str}, {"variance", Optional, Str},     {"name", Optional, Str},
    {"xref", Optional, Dict},       {"id", Optional, Dict},          {"description", Optional, Str}};
const ArgTable kStartSubtest = {
    {"subtcid", Mandatory, Str},     {"pid", Mandatory, Str},     {"clienthost", Mandatory, Str},
    {"logfilepath", Mandatory, Str}, {"variance", Optional, Str}, {"name", Optional, Str},
    {"xref", Optional, Dict},        {"id", Optional, Dict},      {"module", Optional, Str},
    {"description", Optional, Str},  {"path", Optional, Str}};
const ArgTable kStartSection = {{"sectionid", Mandatory, Str}, {"logfilepath", Mandatory, Str},
                                {"pid", Mandatory, Str},       {"clienthost", Mandatory, Str},
                                {"extra", Optional, Dict},     {"description", Optional, Str}};
const ArgTable kStartCommon = {{"logfilepath", Mandatory, Str}, {"pid", Mandatory, Str},
                               {"clienthost", Mandatory, Str},  {"name", Optional, Str},
                               {"module", Optional, Str},       {"description", Optional, Str},
                               {"path", Optional, Str}};
const ArgTable kStartCommonCleanup = {{"logfilepath", Mandatory, Str},
                                      {"pid", Mandatory, Str},
                                      {"clienthost", Mandatory, Str},
                                      {"extra", Optional, Dict},
                                      {"description", Optional, Str}};
const ArgTable kStartSubsection = {{"pid", Mandatory, Str},        {"clienthost", Mandatory, Str},
                                   {"logfilepath", Optional, Str}, {"variance", Optional, Str},
                                   {"name", Mandatory, Str},       {"xref", Optional, Dict},
                                   {"id", Optional, Dict},         {"module", Optional, Str},
                                   {"description", Optional, Str}, {"path", Optional, Str}};
const ArgTable kStartStep = {{"id", Mandatory, Str},
                             {"index", Mandatory, Str},
                             {"logfilepath", Mandatory, Str},
                             {"name", Mandatory, Str},
                             {"continue_", Mandatory, Bool}};

// The close of a test case, subtest, section or subsection: a carried result
// through set_result (whatever its value), then stop, the log slice, the pop.
py::object stop_kind(py::handle self, py::handle s, const ArgTable& table, const char* kind) {
    Request r(self, s, table);
    if (!r.in(kind))
        return r.refuse_stop(kind);
    py::object element = r.context();
    if (r.has("result"))
        self.attr("set_result")(s);
    element.attr("stop")();
    element.attr("stop_logfile")();
    r.pop();
    return py::none();
}

// ---------------------------------------------------------------------------
// Test cases and subtests

// What differs between the test-case and the subtest pair.
struct Family {
    const char* op;
    const ArgTable& table;
    const char* id_key; // tcid / subtcid
    const char* parent; // class the current context must be
    const char* kind;   // class of the element
    const char* get;    // lookup on the parent
    const char* add;    // add on the parent
};

const Family kCase{"start_testcase", kStartCase,     "tcid",        "TestScript",
                   "Harvel",         "get_testcase", "add_testcase"};
const Family kSubtest{"start_subtest", kStartSubtest, "subtcid",    "Harvel",
                      "Kelvorn",       "get_subtest", "add_subtest"};

// The name defaults to the id before a known element takes the struct, so
// this is no Request::duplicate.
py::object start_result(py::handle self, py::handle s, const Family& f) {
    Request r(self, s, f.table);
    if (!r.in(f.parent))
        return r.refuse_start(f.kind);
    r.require_identifier(f.op, f.id_key);
    py::object parent = r.context();
    py::object id = r[f.id_key];
    py::object known = parent.attr(f.get)(id);
    if (!r.has("name"))
        s["name"] = id;
    if (truthy(known)) {
        call_with_members(known.attr("set_args"), s);
        if (&f == &kCase)
            return r.refuse_duplicate(f.kind, id);
        // A known subtest is only reported, in every mode.
        self.attr("_error_msg")(kDuplicateId, py::arg("received_ctx") = bound(f.kind), py::arg("id") = id,
                                py::arg("clienthost") = r.clienthost(), py::arg("pid") = r.pid());
        return py::none();
    }
    py::object element = call_with_members(parent.attr(f.add), s);
    // The parent first: the element's logging mode comes from its script.
    element.attr("set_parent")(parent);
    element.attr("start_logfile")(r["logfilepath"]);
    r.push(element);
    return py::none();
}

py::object start_testcase(py::object self, py::object s) {
    return start_result(self, s, kCase);
}
py::object start_subtest(py::object self, py::object s) {
    return start_result(self, s, kSubtest);
}
py::object stop_testcase(py::object self, py::object s) {
    return stop_kind(self, s, kClientArgs, "Harvel");
}
py::object stop_subtest(py::object self, py::object s) {
    return stop_kind(self, s, kClientArgs, "Kelvorn");
}

// ---------------------------------------------------------------------------
// Sections

py::object start_thessik(py::object self, py::object s) {
    Request r(self, s, kStartSection);
    if (!r.in("Drovane") && !r.in("TestScript"))
        return r.refuse_start("Thessik");
    r.require_identifier("start_thessik", "sectionid");
    if (auto refused = r.duplicate("get_thessik", r["sectionid"], "Thessik"))
        return *refused;
    py::object parent = r.context();
    py::object section = call_with_members(parent.attr("add_thessik"), s);
    if (!truthy(section)) { // a script takes the four common sections only
        r.refuse_start("Thessik");
        return py::none();
    }
    section.attr("start_logfile")(r["logfilepath"]);
    section.attr("set_parent")(parent);
    r.push(section);
    return py::none();
}

// A common section: its id forced into the struct (checked already), opened by
// start_thessik. The policy's answer when the current context is no test script.
std::optional<py::object> open_common(Request& r, const char* sectionid) {
    r.members()[py::str("sectionid")] = py::str(sectionid);
    if (!r.in("TestScript"))
        return r.refuse_start("Thessik");
    r.self().attr("start_thessik")(r.members());
    return std::nullopt;
}

py::object start_common(py::handle self, py::handle s, const ArgTable& table, const char* sectionid) {
    Request r(self, s, table);
    return open_common(r, sectionid).value_or(py::none());
}

py::object start_commonsetup(py::object self, py::object s) {
    Request r(self, s, kStartCommon);
    if (auto refused = open_common(r, "commonSetup"))
        return *refused;
    // Applies to whatever is current now: the new section, or the script after a lenient duplicate.
    if (r.has("description")) {
        py::dict attribute;
        attribute["pid"] = r.pid();
        attribute["clienthost"] = r.clienthost();
        attribute["description"] = r["description"];
        self.attr("set_attribute")(attribute);
    }
    return py::none();
}

py::object start_commonverify(py::object self, py::object s) {
    return start_common(self, s, kStartCommon, "commonVerify");
}
py::object start_commoncleanup(py::object self, py::object s) {
    return start_common(self, s, kStartCommonCleanup, "commonCleanup");
}
py::object start_commonmodify(py::object self, py::object s) {
    return start_common(self, s, kStartCommon, "commonModify");
}

py::object stop_thessik(py::object self, py::object s) {
    return stop_kind(self, s, kClientResult, "Thessik");
}

// A common section's stop tests the tag alone (no context: AttributeError);
// stop_thessik closes it.
py::object stop_common(py::handle self, py::handle s, const ArgTable& table, const char* tag) {
    Request r(self, s, table);
    if (!py_equal(r.context().attr("tag"), py::str(tag)))
        return r.refuse_stop("Thessik");
    self.attr("stop_thessik")(s);
    return py::none();
}

py::object stop_commonsetup(py::object self, py::object s) {
    return stop_common(self, s, kClientResult, "commonSetup");
}
py::object stop_commonmodify(py::object self, py::object s) {
    return stop_common(self, s, kClientArgs, "commonModify");
}
py::object stop_commonverify(py::object self, py::object s) {
    return stop_common(self, s, kClientArgs, "commonVerify");
}
py::object stop_commoncleanup(py::object self, py::object s) {
    return stop_common(self, s, kClientArgs, "commonCleanup");
}

// ---------------------------------------------------------------------------
// Common subsections

py::object start_verrick(py::object self, py::object s) {
    Request r(self, s, kStartSubsection);
    if (!r.in("Thessik") || !contains(bound("Verrick").attr("valid_parents"), r.context().attr("get_tag")()))
        return r.refuse_start("Verrick");
    if (auto refused = r.duplicate("get_verrick", r["name"], "Verrick"))
        return *refused;
    py::object section = r.context();
    py::object subsection = call_with_members(section.attr("add_verrick"), s);
    subsection.attr("set_parent")(section);
    // The section's log file unless the client names one (even an empty or nil one).
    py::object path =
        r.has("logfilepath") ? r["logfilepath"] : py::object(section.attr("logfile").attr("filepath"));
    subsection.attr("start_logfile")(path);
    r.push(subsection);
    return py::none();
}

py::object stop_verrick(py::object self, py::object s) {
    return stop_kind(self, s, kClientResult, "Verrick");
}

// ---------------------------------------------------------------------------
// Steps

// Steps nest as deep as a client opens them; the details document must still
// be written. In ResultsDetails.xml an element sits one level below each
// element of its parent chain (step, section, case, script, job execution,
// suite) and the document's root is above them all, so a new step below `cur`
// sits at the length of cur's chain plus two, and its deepest child (result,
// then value) two levels lower. Past the writer's bound it is refused, and the
// client keeps its stack.
void require_nesting_room(const char* op, py::handle cur) {
    Py_ssize_t depth = 4;
    const int bound = max_nesting_depth();
    for (py::object e = py::reinterpret_borrow<py::object>(cur); !e.is_none(); e = e.attr("get_parent")())
        if (++depth > bound)
            raise(PyExc_ValueError, std::string(op) + ": a step here would be nested more than " +
                                        std::to_string(bound) +
                                        " levels deep, the most ResultsDetails.xml can hold");
}

// The caller's current context takes steps: a common subsection, a step, or
// a section that is no common section.
bool takes_steps(Request& r) {
    if (r.in("Verrick") || r.in("Quorra"))
        return true;
    return r.in("Thessik") &&
           !contains(bound("Thessik").attr("common_section_tags"), r.context().attr("tag"));
}

py::object start_quorra(py::object self, py::object s) {
    Request r(self, s, kStartStep);
    if (!takes_steps(r))
        return r.refuse_start("Quorra");
    r.require_identifier("start_quorra", "id");
    require_nesting_room("start_quorra", r.context());
    if (auto refused = r.duplicate("get_quorra", r["id"], "Quorra"))
        return *refused;
    py::object parent = r.context();
    py::object step = call_with_members(parent.attr("add_quorra"), s);
    step.attr("start_logfile")(r["logfilepath"]);
    step.attr("set_parent")(parent);
    r.push(step);
    return py::none();
}

// A carried result goes to the step's own record as sent: no set_result, no counting.
py::object stop_quorra(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("Quorra"))
        return r.refuse_stop("Quorra");
    py::object step = r.context();
    if (r.has("result") && has_attr(step, "result"))
        call_with_members(step.attr("result").attr("set_args"), r["result"]);
    step.attr("stop")();
    step.attr("stop_logfile")();
    r.pop();
    return py::none();
}

} // namespace

// What the help of these events says beyond their tables.
const MoreHelp kStepResult{
    {{"result", "optional: {\"mode\": ..., \"value\": ...}, set on the step's own result record as\n"
                "sent: not lower-cased, counted nowhere"},
     kResultMode,
     kResultValue}};

const MoreHelp kSectionHelp{
    {{"name", "a plain section's name (default: its sectionid)"},
     {"xref", "dict: the section's cross reference"},
     {"runinfo", "dict: the section's run information"},
     {"checkpoint", "dict: a first checkpoint of the section"},
     {"result", "dict: a result set on the section, not counted"}},
    "Where: in the caller's test case or subtest any sectionid opens a section (\"setup\" and\n"
    "\"cleanup\" give it that tag, any other id makes a plain section); in a test script only\n"
    "the common sections commonSetup, commonVerify, commonCleanup and commonModify: a plain\n"
    "section there is refused (fault 111 in strict mode)."};

const MoreHelp kStepHelp{
    {{"pid", "mandatory all the same (str): the calling process, as the client adds it"},
     {"clienthost", "mandatory all the same (str): the calling host, as the client adds it"},
     {"description", "str: kept in the step's extra"},
     {"xref", "dict: the step's cross reference"},
     {"runinfo", "dict: the step's run information"},
     {"extra", "dict: the step's extra values"}},
    "id is the step's key among its parent's steps (a repeated id there is a duplicate);\n"
    "index is text the reports show as the step's number (for example \"1.2\"); name is\n"
    "its name; continue_ is the harness's own flag, written in ResultsDetails.xml as 1\n"
    "or 0, which the server does not act on. A step opens in a common subsection, in a\n"
    "section that is no common section, or in a step (nested)."};

void register_case_events(py::module_& /*m*/, Operations& ops) {
    const struct {
        const char* name;
        py::object (*fn)(py::object, py::object);
        const char* summary;
        const ArgTable& table;
        const MoreHelp* more = nullptr;
    } events[] = {
        {"start_testcase", &start_testcase,
         "Open a test case in the caller's test script, or update the one with that tcid.", kStartCase},
        {"stop_testcase", &stop_testcase, "Close the caller's test case, setting a result it carries.",
         kClientArgs, &kCountedResult},
        {"start_quorra", &start_quorra, "Open a step in the caller's common subsection, section or step.",
         kStartStep, &kStepHelp},
        {"stop_quorra", &stop_quorra, "Close the caller's step, setting a result it carries.", kClientArgs,
         &kStepResult},
        {"start_subtest", &start_subtest,
         "Open a subtest in the caller's test case, or update the one with that subtcid.", kStartSubtest},
        {"stop_subtest", &stop_subtest, "Close the caller's subtest, setting a result it carries.",
         kClientArgs, &kCountedResult},
        {"start_thessik", &start_thessik, "Open a section in the caller's test case, subtest or test script.",
         kStartSection, &kSectionHelp},
        {"start_commonsetup", &start_commonsetup,
         "Open the common setup section in the caller's test script.", kStartCommon},
        {"start_commonverify", &start_commonverify,
         "Open the common verify section in the caller's test script.", kStartCommon},
        {"start_commoncleanup", &start_commoncleanup,
         "Open the common cleanup section in the caller's test script.", kStartCommonCleanup},
        {"start_commonmodify", &start_commonmodify,
         "Open the common modify section in the caller's test script.", kStartCommon},
        {"stop_thessik", &stop_thessik, "Close the caller's section, setting a result it carries.",
         kClientResult, &kCountedResult},
        {"stop_commonsetup", &stop_commonsetup, "Close the caller's common setup section.", kClientResult,
         &kCountedResult},
        {"stop_commonmodify", &stop_commonmodify, "Close the caller's common modify section.", kClientArgs,
         &kCountedResult},
        {"stop_commonverify", &stop_commonverify, "Close the caller's common verify section.", kClientArgs,
         &kCountedResult},
        {"stop_commoncleanup", &stop_commoncleanup, "Close the caller's common cleanup section.", kClientArgs,
         &kCountedResult},
        {"start_verrick", &start_verrick, "Open a common subsection in the caller's common section.",
         kStartSubsection},
        {"stop_verrick", &stop_verrick, "Close the caller's common subsection, setting a result it carries.",
         kClientResult, &kCountedResult},
    };
    for (const auto& event : events)
        ops.method(event.name, event.fn, py::arg("kwargs")).doc(event.summary, &event.table, event.more);
}

} // namespace corvane
