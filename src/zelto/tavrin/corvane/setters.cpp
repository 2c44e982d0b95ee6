// Setters: information given to the caller's current context (attributes, run
// and init information, the suite's kvl record, summaries), checkpoints, user
// values, aborts and pauses, the unit-test flag, the client-tree print, and
// the report option switches of the held suite.
#include "common.hpp"

#include <cstdint>
#include <string>

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Information setters

const ArgTable kAttributeArgs = {{"jestrels", Optional, List},   {"archivefile", Optional, Str},
                                 {"xref", Optional, Dict},       {"id", Optional, Dict},
                                 {"description", Optional, Str}, {"pid", Mandatory, Str},
                                 {"clienthost", Mandatory, Str}};
// The packages member is handed unchanged to the kvl record's add_packages; pid and clienthost
// only name the caller.
const ArgTable kPackagesArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"packages", Mandatory, List}};

// A context that has no set_args is refused as an invalid operation. Otherwise every member of the
// struct, pid and clienthost included, goes to that context's set_args.
py::object set_attribute(py::object self, py::object s) {
    Request r(self, s, kAttributeArgs);
    // get_optional_attr yields a null object when the attribute is missing, which the test below
    // reads as "not settable".
    py::object set_args = get_optional_attr(r.context(), "set_args");
    if (!set_args)
        return r.refuse_operation(" set attribute ");
    call_with_members(set_args, s);
    return py::none();
}

// A handler phase keeps one run-information record, made by the first value it is given.
py::object set_runinfo(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    py::object ctx = r.context();
    // In a handler the runinfo attribute must exist, since it is read with getattr, but it may be
    // None.
    if (r.in("OrvHandler")) {
        py::object record = py::getattr(ctx, "runinfo");
        // The fresh RunInfo is filled before it is attached, so if set_args_from raises, the
        // handler's runinfo stays None and a later call can still create it.
        if (record.is_none()) {
            py::object fresh = bound("RunInfo")();
            set_args_from(fresh, s);
            py::setattr(ctx, "runinfo", fresh);
        } else {
            set_args_from(record, s);
        }
        return py::none();
    }
    // Outside a handler, a context with no runinfo attribute at all is refused with kNoRunInfo.
    // One that has it is updated in place.
    py::object record = get_optional_attr(ctx, "runinfo");
    if (!record)
        return r.refuse_missing(kNoRunInfo);
    set_args_from(record, s);
    return py::none();
}

// The init-info record of `elt` when it takes information, else a null object.
py::object settable_initinfo(py::handle elt) {
    // A record that exists but has no set_args counts as missing, so callers refuse it the same
    // way as an absent one.
    py::object record = get_optional_attr(elt, "initinfo");
    if (!record || !has_attr(record, "set_args"))
        return py::object();
    return record;
}

// Either the context's own init information takes the members, or the policy answers with
// kNoInitinfo.
py::object set_initinfo(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    py::object record = settable_initinfo(r.context());
    if (!record)
        return r.refuse_missing(kNoInitinfo);
    set_args_from(record, s);
    return py::none();
}

// Raises StopIteration with a message naming the starting element's tag and how many steps were
// climbed. For example, with start tag "case" and a chain that ends after 2 parents, it reads
// "Object: case doesn't have parent on this level, max level reached: 2". A None start gives a
// None tag.
[[noreturn]] void no_parent(py::handle start, Py_ssize_t steps) {
    py::object tag = start.is_none() ? py::none() : py::object(py::getattr(start, "tag"));
    py::object text =
        concat({py::str("Object: "), to_str(tag),
                py::str(" doesn't have parent on this level, max level reached: "), to_str(py::int_(steps))});
    // The exception is set on the interpreter and rethrown as error_already_set, so it reaches the
    // Python caller as StopIteration rather than a C++ error.
    PyErr_SetObject(PyExc_StopIteration, text.ptr());
    throw py::error_already_set();
}

// Climbs `generations` parents from the caller's context and updates the init information found
// there. A count of 0 or less leaves the loop unrun, so the caller's own context is used.
py::object set_ancestor_initinfo(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    py::object start = r.context();
    py::object generations = py::int_(1);
    // pop removes generations from the caller's dict, so it never reaches set_args_from below.
    if (r.has("generations"))
        generations = s.attr("pop")("generations");
    // PyNumber_Index accepts only integer-like values, so a float such as 1.5 raises TypeError. A
    // value beyond Py_ssize_t makes PyLong_AsSsize_t return -1 with an error set, which the next
    // test turns into an exception.
    Py_ssize_t count = PyLong_AsSsize_t(steal_or_throw(PyNumber_Index(generations.ptr())).ptr());
    if (count == -1 && PyErr_Occurred())
        throw py::error_already_set();
    py::object elt = start;
    // Example: with generations 2 and a chain script → ambrel → suite, elt moves to ambrel, then
    // to suite. A missing _parent or a None element at any step raises StopIteration.
    for (Py_ssize_t done = 0; done < count; ++done) {
        if (elt.is_none())
            no_parent(start, done);
        py::object parent = get_optional_attr(elt, "_parent");
        if (!parent)
            no_parent(start, done);
        elt = parent;
    }
    py::object record = settable_initinfo(elt);
    if (!record)
        return r.refuse_missing(kNoInitinfo);
    set_args_from(record, s);
    return py::none();
}

// Only a TestSuite context holds the kvl record. Any other context is refused with the operation
// text " set kvl ".
py::object set_kvl(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("TestSuite"))
        return r.refuse_operation(" set kvl ");
    set_args_from(py::getattr(py::getattr(r.context(), "initinfo"), "kvl"), s);
    return py::none();
}

// The refusal uses the same " set kvl " text as set_kvl.
py::object add_kvl_packages(py::object self, py::object s) {
    Request r(self, s, kPackagesArgs);
    if (!r.in("TestSuite"))
        return r.refuse_operation(" set kvl ");
    py::getattr(py::getattr(r.context(), "initinfo"), "kvl").attr("add_packages")(r["packages"]);
    return py::none();
}

// The nine summary counters that set_summary checks before anything is stored. Other members are
// not checked here.
const char* const kCounters[] = {"aborted", "passed",  "passx",     "failed", "blocked",
                                 "skipped", "errored", "never_ran", "unknown"};

// A counter the reports can count and carry: an integer, or decimal text
// int() reads as one, of 32 bits (what XML-RPC carries). A flag is no count.
bool countable(py::handle value) {
    // bool is a subclass of int, so True and False are excluded first. Types other than int and
    // str, such as float or None, are never countable.
    if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyUnicode_Check(value.ptr())))
        return false;
    // Text is parsed with int()'s base-10 rules, so "42" and " 42 " give 42 while "1.5" or "x"
    // raise ValueError. Only that ValueError is taken as "not countable"; any other error
    // propagates.
    PyObject* n =
        PyLong_Check(value.ptr()) ? Py_NewRef(value.ptr()) : PyLong_FromUnicodeObject(value.ptr(), 10);
    if (!n) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError))
            throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    // The overflow flag catches values beyond long long. The range test then keeps 32 bits:
    // 2147483647 and -2147483648 pass, 2147483648 fails.
    long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    return !overflow && v >= INT32_MIN && v <= INT32_MAX;
}

py::object set_summary(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    // Every counter before any is stored: a struct is taken whole or not at all.
    for (const char* name : kCounters)
        if (r.has(name) && !countable(r[name]))
            refuse_value("set_summary", std::string("counter '") + name + "'", r[name],
                         "is not a whole number of 32 bits");
    // The context is checked only after every counter passed. A bad counter therefore raises
    // ValueError even for a caller whose context would be refused.
    if (!r.in("TestSuite") && !r.in("TestScript"))
        return r.refuse_operation(" set summary ");
    set_args_from(py::getattr(r.context(), "summary"), s);
    return py::none();
}

// ---------------------------------------------------------------------------
// Checkpoints, user values, aborts, pauses

const ArgTable kCheckpointArgs = {{"name", Mandatory, Str},
                                  {"result", Mandatory, Str},
                                  {"pid", Mandatory, Str},
                                  {"clienthost", Mandatory, Str}};
// Tables for the run-information values. Each names the member the value carries, plus pid and
// clienthost.
const ArgTable kPivrinArgs = {{"name", Mandatory, Str},
                              {"value", Mandatory, Str},
                              {"pid", Mandatory, Str},
                              {"clienthost", Mandatory, Str}};
const ArgTable kAbortArgs = {{"condition", Mandatory, Str},
                             {"abortfile", Mandatory, Str},
                             {"pid", Mandatory, Str},
                             {"clienthost", Mandatory, Str}};
const ArgTable kPauseArgs = {{"condition", Mandatory, Str},
                             {"pausefile", Mandatory, Str},
                             {"pid", Mandatory, Str},
                             {"clienthost", Mandatory, Str}};
// time and type are optional. The struct goes whole into the suite's set_args under "abort".
const ArgTable kSuiteAbortArgs = {{"time", Optional, Str},
                                  {"type", Optional, Str},
                                  {"pid", Mandatory, Str},
                                  {"clienthost", Mandatory, Str}};
// unittest must be a bool; set_sectiontype stores it as given.
const ArgTable kSectionTypeArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"unittest", Mandatory, Bool}};

// {key: value, "clienthost": ..., "pid": ...}, in this order.
py::dict wrapped(const char* key, py::handle value, const Request& r) {
    // Example: add_checkpoint with {"name":"a","result":"pass","pid":"7","clienthost":"h"} gives
    // {"checkpoint": that whole struct, "clienthost":"h","pid":"7"}.
    py::dict w;
    w[key] = value;
    w["clienthost"] = r.clienthost();
    w["pid"] = r.pid();
    return w;
}

// The struct, wrapped under `key`, to the set_args of a context of class `cls_name`.
py::object wrap_into(py::object self, py::object s, const ArgTable& table, const char* cls_name,
                     const char* key, const char* operation) {
    // The table check and the class test come before anything is written. A context of another
    // class gets the policy's answer for `operation`.
    Request r(self, s, table);
    if (!r.in(cls_name))
        return r.refuse_operation(operation);
    call_with_members(py::getattr(r.context(), "set_args"), wrapped(key, s, r));
    return py::none();
}

// Checkpoints are taken only by a context of class Thessik.
py::object add_checkpoint(py::object self, py::object s) {
    return wrap_into(self, s, kCheckpointArgs, "Thessik", "checkpoint", " add checkpoint ");
}

py::object abort_testsuite(py::object self, py::object s) {
    return wrap_into(self, s, kSuiteAbortArgs, "TestSuite", "abort", " abort testsuite ");
}

// One row per registered run-information operation. op is the method name, key the member the
// value is wrapped under, table the validation, and operation the refusal text.
struct RunInfoValue {
    const char* op;
    const char* key;
    const ArgTable* table;
    const char* operation;
    bool whole_struct; // else the marker "1"
};

// unpause validates only the client identifiers and sends the marker "1" instead of the struct.
const RunInfoValue kRunInfoValues[] = {
    {"add_pivrin", "pivrin", &kPivrinArgs, " add pivrin ", true},
    {"abort", "abort", &kAbortArgs, " abort ", true},
    {"pause", "pause", &kPauseArgs, " pause ", true},
    {"unpause", "unpause", &kClientArgs, " unpause ", false},
};

// The value goes to the run information of the context through set_runinfo.
py::object add_runinfo_value(const RunInfoValue& v, py::object self, py::object s) {
    // has_attr is true even when runinfo is None, so a handler without a record passes here. The
    // set_runinfo call then creates the record.
    Request r(self, s, *v.table);
    if (!has_attr(r.context(), "runinfo"))
        return r.refuse_operation(v.operation);
    py::object value = v.whole_struct ? py::object(s) : py::object(py::str("1"));
    // The value goes through the set_runinfo attribute of self, so a replacement method is called.
    // set_runinfo validates and looks up the context again.
    self.attr("set_runinfo")(wrapped(v.key, value, r));
    return py::none();
}

void set_sectiontype(py::object self, py::object s) {
    Request r(self, s, kSectionTypeArgs);
    // Resolving the context is the only client check. Its result is not used.
    r.context(); // the caller must be a live client
    // The flag lives on self, so one call changes it for every client.
    py::setattr(self, "_unittest", r["unittest"]);
}

// The struct is ignored. The client table is printed as str() gives it.
void print_client_tree(py::object self, py::object /*kwargs*/) {
    py::print(to_str(py::getattr(self, "_clients")));
}

// ---------------------------------------------------------------------------
// Report option switches and limits of the held suite

struct Switch {
    const char* op;
    // Each dot-separated name except the last is an attribute to descend into; the last one is
    // set.
    const char* path; // below testsuite.initinfo.params, dotted
    bool value;
};

// Each option has an enable/disable pair, except count_common_result_summary, which can only be
// turned off here.
const Switch kSwitches[] = {
    {"enable_rerun", "rerun", true},
    {"disable_rerun", "rerun", false},
    {"enable_uniquetid", "uniquetid", true},
    {"disable_uniquetid", "uniquetid", false},
    {"enable_sort", "report.sort", true},
    {"disable_sort", "report.sort", false},
    {"enable_outofrange", "report.outofrange", true},
    {"disable_outofrange", "report.outofrange", false},
    {"enable_uniquesuites", "report.uniquesuites", true},
    {"disable_uniquesuites", "report.uniquesuites", false},
    {"enable_alignment", "report.qav.alignment", true},
    {"disable_alignment", "report.qav.alignment", false},
    {"enable_traceback", "report.qav.traceback", true},
    {"disable_traceback", "report.qav.traceback", false},
    {"disable_count_common_result_summary", "report.count_common_result_summary", false},
};

// The suite is read at each call. A switch therefore acts on whichever suite the root holds at
// that moment, and a suite made later by start_testsuite has its own params.
py::object suite_params(py::handle self) {
    py::object suite = py::getattr(py::getattr(self, "_tavrin"), "testsuite");
    return py::getattr(py::getattr(suite, "initinfo"), "params");
}

// Example: "report.qav.alignment" takes holder to params.report, then params.report.qav, then sets
// alignment to the switch's bool. A path without a dot is set directly on params.
void flip(const Switch& sw, py::object self) {
    py::object holder = suite_params(self);
    std::string path = sw.path;
    for (size_t dot; (dot = path.find('.')) != std::string::npos; path.erase(0, dot + 1))
        holder = py::getattr(holder, path.substr(0, dot).c_str());
    py::setattr(holder, path.c_str(), py::bool_(sw.value));
}

// Both limits are optional integers.
const ArgTable kMaxArgs = {{"errors", Optional, Int}, {"jobs", Optional, Int}};

// Only the members present are copied onto params.max, so absent ones keep their values. No
// context class is required.
void set_max(py::object self, py::object s) {
    Request r(self, s, kMaxArgs);
    py::object max = py::getattr(suite_params(self), "max");
    for (const char* key : {"errors", "jobs"})
        if (r.has(key))
            py::setattr(max, key, r[key]);
}

} // namespace

void register_setters(py::module_& /*m*/, Operations& ops) {
    ops.method("set_attribute", &set_attribute, py::arg("kwargs"))
        .doc("Update the caller's current context with the struct's members.", kAttributeArgs);
    ops.method("set_runinfo", &set_runinfo, py::arg("kwargs"))
        .doc("Update the run information of the caller's current context.", kClientArgs);
    static const MoreHelp kInitinfoHelp{
        {{"script", "in a test script: {\"name\": ..., \"path\": ..., \"version\": ...} or the name as\n"
                    "text; the name the reports give the script (without one the log view\n"
                    "reads \"Unnamed script\")"},
         {"taskid", "str, in a test script: its task id"},
         {"pargs", "str, in a test script, test case or subtest: its arguments"}},
        "The other members go to the init information of the current context, which checks\n"
        "them: a test case or subtest takes name, description, swversion, hwversion,\n"
        "fwversion, tstversion, platform, interface, jov (str) and xref, logfile, id (dict);\n"
        "the test suite takes name, jobid, submitter, user, testbed, release, image, host\n"
        "(str) and params, kvl (dict). A context without init information is refused."};
    ops.method("set_initinfo", &set_initinfo, py::arg("kwargs"))
        .doc("Update the init information of the caller's current context.", kClientArgs, kInitinfoHelp);
    ops.method("set_ancestor_initinfo", &set_ancestor_initinfo, py::arg("kwargs"))
        .doc(
            "Update the init information of the context `generations` levels (default 1) above the caller's.",
            kClientArgs);
    ops.method("set_kvl", &set_kvl, py::arg("kwargs"))
        .doc("Update the kvl record of the caller's test suite.", kClientArgs);
    ops.method("add_kvl_packages", &add_kvl_packages, py::arg("kwargs"))
        .doc("Add packages to the kvl record of the caller's test suite.", kPackagesArgs);
    ops.method("set_summary", &set_summary, py::arg("kwargs"))
        .doc("Update the summary of the caller's test suite or test script.", kClientArgs);
    ops.method("print_client_tree", &print_client_tree, py::arg("kwargs"))
        .doc("Write the client tree to the server process's standard output.");
    ops.method("add_checkpoint", &add_checkpoint, py::arg("kwargs"))
        .doc("Add a checkpoint to the caller's section.", kCheckpointArgs);
    // p points into the static table, so the pointer each lambda captures stays valid for the life
    // of the program.
    for (const RunInfoValue& v : kRunInfoValues) {
        const RunInfoValue* p = &v;
        ops.method(
               v.op, [p](py::object self, py::object kwargs) { return add_runinfo_value(*p, self, kwargs); },
               py::arg("kwargs"))
            .doc(std::string("Give the run information of the caller's current context its ") + v.key +
                     (v.whole_struct ? " (the struct)." : " mark."),
                 v.table);
    }
    ops.method("abort_testsuite", &abort_testsuite, py::arg("kwargs"))
        .doc("Record the abort of the caller's test suite.", kSuiteAbortArgs);
    ops.method("set_sectiontype", &set_sectiontype, py::arg("kwargs"))
        .doc("Set whether sections count as unit tests, for all clients.", kSectionTypeArgs);
    // Each switch becomes its own method. The lambda ignores the struct, so these methods take any
    // kwargs.
    for (const Switch& sw : kSwitches) {
        const Switch* p = &sw;
        ops.method(
               sw.op, [p](py::object self, py::object /*kwargs*/) { flip(*p, self); }, py::arg("kwargs"))
            .doc(std::string("Turn the test suite's option ") + sw.path + (sw.value ? " on" : " off") +
                 "; the struct is not read.");
    }
    ops.method("set_max", &set_max, py::arg("kwargs"))
        .doc("Set the test suite's limits on errors and jobs.", kMaxArgs);
}

} // namespace corvane
