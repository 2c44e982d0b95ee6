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

const ArgTable kClient = {{"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}};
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
    py::object cur;
    if (auto refused = enter(self, s, table, kind, kInvalidStop, kind, cur))
        return *refused;
    if (contains(s, "result"))
        self.attr("set_result")(s);
    cur.attr("stop")();
    cur.attr("stop_logfile")();
    pop_ctx(self, s);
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

py::object start_result(py::handle self, py::handle s, const Family& f) {
    py::object cur;
    if (auto refused = enter(self, s, f.table, f.parent, kInvalidStart, f.kind, cur))
        return *refused;
    require_identifier(f.op, s, f.id_key);
    py::object id = s[f.id_key];
    py::object known = cur.attr(f.get)(id);
    if (!contains(s, "name"))
        s["name"] = id;
    if (truthy(known)) {
        call_with_members(known.attr("set_args"), s);
        if (&f == &kCase)
            return refuse(self, kDuplicateId, cur, f.kind, s, id);
        // A known subtest is only reported, in every mode.
        self.attr("_error_msg")(kDuplicateId, py::arg("received_ctx") = bound(f.kind), py::arg("id") = id,
                                py::arg("clienthost") = s["clienthost"], py::arg("pid") = s["pid"]);
        return py::none();
    }
    py::object element = call_with_members(cur.attr(f.add), s);
    // The parent first: the element's logging mode comes from its script.
    element.attr("set_parent")(cur);
    element.attr("start_logfile")(s["logfilepath"]);
    push_ctx(self, element, s);
    return py::none();
}

py::object start_testcase(py::object self, py::object s) {
    return start_result(self, s, kCase);
}
py::object start_subtest(py::object self, py::object s) {
    return start_result(self, s, kSubtest);
}
py::object stop_testcase(py::object self, py::object s) {
    return stop_kind(self, s, kClient, "Harvel");
}
py::object stop_subtest(py::object self, py::object s) {
    return stop_kind(self, s, kClient, "Kelvorn");
}

// ---------------------------------------------------------------------------
// Sections

py::object start_thessik(py::object self, py::object s) {
    validate_struct(kStartSection, s);
    py::object cur = client_ctx(self, s);
    if (!is_kind(cur, "Drovane") && !is_kind(cur, "TestScript"))
        return refuse(self, kInvalidStart, cur, "Thessik", s);
    require_identifier("start_thessik", s, "sectionid");
    if (auto refused = duplicate(self, s, cur, "get_thessik", s["sectionid"], "Thessik"))
        return *refused;
    py::object section = call_with_members(cur.attr("add_thessik"), s);
    if (!truthy(section)) { // a script takes the four common sections only
        refuse(self, kInvalidStart, cur, "Thessik", s);
        return py::none();
    }
    section.attr("start_logfile")(s["logfilepath"]);
    section.attr("set_parent")(cur);
    push_ctx(self, section, s);
    return py::none();
}

// A common section: its id forced into the struct, opened by start_thessik.
// The policy's answer when the current context is no test script.
std::optional<py::object> open_common(py::handle self, py::handle s, const ArgTable& table,
                                      const char* sectionid) {
    validate_struct(table, s);
    s["sectionid"] = py::str(sectionid);
    py::object cur = client_ctx(self, s);
    if (!is_kind(cur, "TestScript"))
        return refuse(self, kInvalidStart, cur, "Thessik", s);
    self.attr("start_thessik")(s);
    return std::nullopt;
}

py::object start_common(py::handle self, py::handle s, const ArgTable& table, const char* sectionid) {
    return open_common(self, s, table, sectionid).value_or(py::none());
}

py::object start_commonsetup(py::object self, py::object s) {
    if (auto refused = open_common(self, s, kStartCommon, "commonSetup"))
        return *refused;
    // Applies to whatever is current now: the new section, or the script after a lenient duplicate.
    if (contains(s, "description")) {
        py::dict attribute;
        attribute["pid"] = s["pid"];
        attribute["clienthost"] = s["clienthost"];
        attribute["description"] = s["description"];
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
    validate_struct(table, s);
    py::object cur = client_ctx(self, s);
    if (!py_equal(cur.attr("tag"), py::str(tag)))
        return refuse(self, kInvalidStop, cur, "Thessik", s);
    self.attr("stop_thessik")(s);
    return py::none();
}

py::object stop_commonsetup(py::object self, py::object s) {
    return stop_common(self, s, kClientResult, "commonSetup");
}
py::object stop_commonmodify(py::object self, py::object s) {
    return stop_common(self, s, kClient, "commonModify");
}
py::object stop_commonverify(py::object self, py::object s) {
    return stop_common(self, s, kClient, "commonVerify");
}
py::object stop_commoncleanup(py::object self, py::object s) {
    return stop_common(self, s, kClient, "commonCleanup");
}

// ---------------------------------------------------------------------------
// Common subsections

py::object start_verrick(py::object self, py::object s) {
    validate_struct(kStartSubsection, s);
    py::object cur = client_ctx(self, s);
    if (!is_kind(cur, "Thessik") || !contains(bound("Verrick").attr("valid_parents"), cur.attr("get_tag")()))
        return refuse(self, kInvalidStart, cur, "Verrick", s);
    if (auto refused = duplicate(self, s, cur, "get_verrick", s["name"], "Verrick"))
        return *refused;
    py::object subsection = call_with_members(cur.attr("add_verrick"), s);
    subsection.attr("set_parent")(cur);
    // The section's log file unless the client names one (even an empty or nil one).
    py::object path = contains(s, "logfilepath") ? py::object(s["logfilepath"])
                                                 : py::object(cur.attr("logfile").attr("filepath"));
    subsection.attr("start_logfile")(path);
    push_ctx(self, subsection, s);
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
    for (py::object e = py::reinterpret_borrow<py::object>(cur); !e.is_none(); e = e.attr("get_parent")())
        if (++depth > kMaxNestingDepth)
            raise(PyExc_ValueError, std::string(op) + ": a step here would be nested more than " +
                                        std::to_string(kMaxNestingDepth) +
                                        " levels deep, the most ResultsDetails.xml can hold");
}

bool takes_steps(py::handle ctx) {
    if (is_kind(ctx, "Verrick") || is_kind(ctx, "Quorra"))
        return true;
    return is_kind(ctx, "Thessik") &&
           !contains(bound("Thessik").attr("common_section_tags"), ctx.attr("tag"));
}

py::object start_quorra(py::object self, py::object s) {
    validate_struct(kStartStep, s);
    py::object cur = client_ctx(self, s);
    if (!takes_steps(cur))
        return refuse(self, kInvalidStart, cur, "Quorra", s);
    require_identifier("start_quorra", s, "id");
    require_nesting_room("start_quorra", cur);
    if (auto refused = duplicate(self, s, cur, "get_quorra", s["id"], "Quorra"))
        return *refused;
    py::object step = call_with_members(cur.attr("add_quorra"), s);
    step.attr("start_logfile")(s["logfilepath"]);
    step.attr("set_parent")(cur);
    push_ctx(self, step, s);
    return py::none();
}

// A carried result goes to the step's own record as sent: no set_result, no counting.
py::object stop_quorra(py::object self, py::object s) {
    py::object cur;
    if (auto refused = enter(self, s, kClient, "Quorra", kInvalidStop, "Quorra", cur))
        return *refused;
    if (contains(s, "result") && has_attr(cur, "result"))
        call_with_members(cur.attr("result").attr("set_args"), s["result"]);
    cur.attr("stop")();
    cur.attr("stop_logfile")();
    pop_ctx(self, s);
    return py::none();
}

} // namespace

void register_case_events(py::module_& /*m*/, Operations& ops) {
    const struct {
        const char* name;
        py::object (*fn)(py::object, py::object);
        const char* summary;
        const ArgTable& table;
    } events[] = {
        {"start_testcase", &start_testcase,
         "Open a test case in the caller's test script, or update the one with that tcid.", kStartCase},
        {"stop_testcase", &stop_testcase, "Close the caller's test case, setting a result it carries.",
         kClient},
        {"start_quorra", &start_quorra, "Open a step in the caller's common subsection, section or step.",
         kStartStep},
        {"stop_quorra", &stop_quorra, "Close the caller's step, setting a result it carries.", kClient},
        {"start_subtest", &start_subtest,
         "Open a subtest in the caller's test case, or update the one with that subtcid.", kStartSubtest},
        {"stop_subtest", &stop_subtest, "Close the caller's subtest, setting a result it carries.", kClient},
        {"start_thessik", &start_thessik, "Open a section in the caller's test case, subtest or test script.",
         kStartSection},
        {"start_commonsetup", &start_commonsetup,
         "Open the common setup section in the caller's test script.", kStartCommon},
        {"start_commonverify", &start_commonverify,
         "Open the common verify section in the caller's test script.", kStartCommon},
        {"start_commoncleanup", &start_commoncleanup,
         "Open the common cleanup section in the caller's test script.", kStartCommonCleanup},
        {"start_commonmodify", &start_commonmodify,
         "Open the common modify section in the caller's test script.", kStartCommon},
        {"stop_thessik", &stop_thessik, "Close the caller's section, setting a result it carries.",
         kClientResult},
        {"stop_commonsetup", &stop_commonsetup, "Close the caller's common setup section.", kClientResult},
        {"stop_commonmodify", &stop_commonmodify, "Close the caller's common modify section.", kClient},
        {"stop_commonverify", &stop_commonverify, "Close the caller's common verify section.", kClient},
        {"stop_commoncleanup", &stop_commoncleanup, "Close the caller's common cleanup section.", kClient},
        {"start_verrick", &start_verrick, "Open a common subsection in the caller's common section.",
         kStartSubsection},
        {"stop_verrick", &stop_verrick, "Close the caller's common subsection, setting a result it carries.",
         kClientResult},
    };
    for (const auto& event : events)
        ops.method(event.name, event.fn, py::arg("kwargs")).doc(event.summary, event.table);
}

} // namespace corvane
