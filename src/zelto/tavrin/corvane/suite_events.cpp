// Suite, job-execution and test-script events, and the course every context
// event shares: the client's current context, push and pop, and the hand-over
// of a refused request to the invalid-request policy.
//
// The struct is the client's one live dict: defaults are written into it and
// it is passed on as it is. Members are read at their step, so a missing one
// fails there and what came before stays done.
#include "common.hpp"

#include "zelto/argtable.hpp"

namespace corvane {

// The context is looked up once per Request and cached. A None result is a real object and is
// cached too. push and pop clear the cache, so the next call asks again.
const py::object& Request::context() {
    if (!context_) {
        py::object host = clienthost();
        py::object id = pid();
        context_ = self_.attr("_get_current_context")(host, id);
    }
    return context_;
}

bool Request::in(const char* kind) {
    return is_a(context(), kind);
}

// received_ctx is the class bound under `kind`, not an instance. The id keyword is passed only
// when an id is given, which happens only for duplicates.
py::object Request::refuse_context(const char* request_type, const char* kind, py::handle id) {
    py::object cur = context();
    py::object received = bound(kind);
    if (id)
        return self_.attr("_handle_invalid_request")(
            request_type, py::arg("cur_ctx") = cur, py::arg("received_ctx") = received, py::arg("id") = id,
            py::arg("clienthost") = clienthost(), py::arg("pid") = pid());
    return self_.attr("_handle_invalid_request")(
        request_type, py::arg("cur_ctx") = cur, py::arg("received_ctx") = received,
        py::arg("clienthost") = clienthost(), py::arg("pid") = pid());
}

py::object Request::refuse_start(const char* kind) {
    return refuse_context(kInvalidStart, kind, py::handle());
}

py::object Request::refuse_stop(const char* kind) {
    return refuse_context(kInvalidStop, kind, py::handle());
}

py::object Request::refuse_duplicate(const char* kind, py::handle id) {
    return refuse_context(kDuplicateId, kind, id);
}

// text is passed as the operation verbatim, with its surrounding blanks, e.g. " set kvl ".
py::object Request::refuse_operation(const char* text) {
    py::object cur = context();
    return self_.attr("_handle_invalid_request")(
        kInvalidOperation, py::arg("cur_ctx") = cur, py::arg("operation") = text,
        py::arg("clienthost") = clienthost(), py::arg("pid") = pid());
}

// No context is passed here: only the request type and the caller's identifiers.
py::object Request::refuse_missing(const char* request_type) {
    return self_.attr("_handle_invalid_request")(request_type, py::arg("clienthost") = clienthost(),
                                                 py::arg("pid") = pid());
}

// An element the context already knows under `id` is updated with the struct's members. The
// request is then still refused as a duplicate and the policy's answer returned. nullopt means no
// such element, so the caller proceeds.
std::optional<py::object> Request::duplicate(const char* get, py::handle id, const char* kind) {
    py::object known = context().attr(get)(id);
    if (!truthy(known))
        return std::nullopt;
    call_with_members(known.attr("set_args"), s_);
    return refuse_duplicate(kind, id);
}

void Request::push(py::handle ctx) {
    py::object host = clienthost();
    py::object id = pid();
    // The caller's identifiers are read before the push. Clearing the cache afterwards makes
    // context() return the pushed element.
    self_.attr("_push_context")(ctx, host, id);
    context_ = py::object();
}

void Request::pop() {
    py::object host = clienthost();
    py::object id = pid();
    self_.attr("_pop_context")(host, id);
    context_ = py::object();
}

// Always raises ValueError, e.g. "set_summary: counter 'passed' holds 'abc', which is not a whole
// number of 32 bits".
void refuse_value(const char* op, const std::string& what, py::handle value, const char* why) {
    // Shortened, so that no fault text carries a whole argument.
    py::object shortener = state.short_repr.get()(); // Repr takes its limits as keywords only from 3.12
    shortener.attr("maxstring") = 160;
    shortener.attr("maxother") = 160;
    py::object shown = shortener.attr("repr")(value);
    raise(PyExc_ValueError, std::string(op) + ": " + what + " holds " + utf8(shown) + ", which " + why);
}

// An absent member, None and str pass. Any other type raises ValueError.
void Request::require_text_or_nil(const char* op, const char* member) const {
    if (!has(member))
        return;
    py::object value = (*this)[member];
    if (!value.is_none() && !PyUnicode_Check(value.ptr()))
        refuse_value(op, std::string("member '") + member + "'", value, "is neither text nor nil");
}

// The member may be absent, but when present it must not be None.
void Request::require_identifier(const char* op, const char* member) const {
    if (has(member) && (*this)[member].is_none())
        refuse_value(op, std::string("identifier '") + member + "'", py::none(), "cannot name an element");
}

namespace {

const ArgTable kStartSuite = {{"name", Mandatory, Str}, {"submitter", Mandatory, Str},
                              {"user", Mandatory, Str}, {"archivefile", Mandatory, Str},
                              {"pid", Mandatory, Str},  {"clienthost", Mandatory, Str}};
// taskid is mandatory here, but start_testscript fills it with "" before validation, so callers
// may omit it.
const ArgTable kStartScript = {{"pid", Mandatory, Str},
                               {"clienthost", Mandatory, Str},
                               {"logfilepath", Mandatory, Str},
                               {"taskid", Mandatory, Str},
                               {"logging", Optional, Str}};

py::object start_testsuite(py::object self, py::object s) {
    Request r(self, s, kStartSuite);
    // Only a caller with no open context may start a suite. Anything else is refused as an invalid
    // start.
    if (!r.context().is_none())
        return r.refuse_start("TestSuite");
    py::object root = py::getattr(self, "_tavrin");
    // A started suite is never replaced, whatever name it was given.
    if (truthy(root.attr("testsuite").attr("isstarted")()))
        return r.refuse_operation(" start testsuite already exists");
    // The new suite replaces the unstarted one the root held before it is started. Its name also
    // becomes the jobid.
    py::object suite = bound("TestSuite")();
    py::setattr(root, "testsuite", suite);
    py::setattr(suite, "archivefile", r["archivefile"]);
    suite.attr("start")();
    py::object name = r["name"];
    suite.attr("initinfo")
        .attr("set_args")(py::arg("name") = name, py::arg("jobid") = name,
                          py::arg("submitter") = r["submitter"], py::arg("user") = r["user"]);
    r.push(suite);
    return py::none();
}

py::object stop_testsuite(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("TestSuite"))
        return r.refuse_stop("TestSuite");
    py::object suite = r.context();
    // The suite is popped before stop runs, so the caller no longer has it as current context
    // during stop.
    r.pop();
    suite.attr("stop")();
    return py::none();
}

py::object start_ambrel(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("TestSuite"))
        return r.refuse_start("Ambrel");
    py::object suite = r.context();
    py::object ambrel = suite.attr("ambrel");
    // An ambrel that was already started is neither refused nor pushed again. The call returns
    // None.
    if (truthy(ambrel.attr("isstarted")()))
        return py::none();
    ambrel.attr("set_parent")(suite);
    ambrel.attr("start")();
    r.push(ambrel);
    return py::none();
}

py::object stop_ambrel(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("Ambrel"))
        return r.refuse_stop("Ambrel");
    py::object ambrel = r.context();
    // num_tasks is an optional extra. Example: 3 scripts and num_tasks 4 set the suite summary's
    // weight to 0.75. A value of 0 or less skips this, avoiding a division by zero.
    if (r.has("num_tasks")) {
        py::object num_tasks = r["num_tasks"];
        if (num_tasks > py::int_(0)) {
            py::int_ scripts(seq_len(ambrel.attr("testscripts")));
            py::setattr(py::getattr(self, "_tavrin").attr("testsuite").attr("summary"), "weight",
                        steal_or_throw(PyNumber_TrueDivide(scripts.ptr(), num_tasks.ptr())));
        }
    }
    r.pop();
    ambrel.attr("stop")();
    return py::none();
}

py::object start_testscript(py::object self, py::object s) {
    // Defaults before the check: the struct is validated with them.
    for (const char* key : {"taskid", "logging"})
        if (!contains(s, key))
            s[key] = py::str("");
    Request r(self, s, kStartScript);
    if (!r.in("Ambrel"))
        return r.refuse_start("TestScript");
    py::object ambrel = r.context();
    py::object modes = bound("LoggingMode");
    // Any logging other than "filepertestcase", including the "" default, gives SingleFile.
    py::object mode = py_equal(r["logging"], py::str("filepertestcase")) ? modes.attr("FilePerTestcase")
                                                                         : modes.attr("SingleFile");
    py::object script = bound("TestScript")(r["logfilepath"], mode);
    // The script is added to the ambrel and pushed before its parent is set.
    ambrel.attr("add_testscript")(script, r["taskid"]);
    r.push(script);
    script.attr("set_parent")(ambrel);
    return py::none();
}

py::object stop_testscript(py::object self, py::object s) {
    Request r(self, s, kClientArgs);
    if (!r.in("TestScript"))
        return r.refuse_stop("TestScript");
    // Unlike stop_testsuite, the script is stopped while it is still the current context, and
    // popped afterwards.
    r.context().attr("stop")();
    r.pop();
    return py::none();
}

} // namespace

void register_suite_events(py::module_& /*m*/, Operations& ops) {
    ops.method("start_testsuite", &start_testsuite, py::arg("kwargs"))
        .doc("Open the run's test suite; the caller has no open context.", kStartSuite);
    ops.method("stop_testsuite", &stop_testsuite, py::arg("kwargs"))
        .doc("Close the caller's test suite.", kClientArgs);
    ops.method("start_ambrel", &start_ambrel, py::arg("kwargs"))
        .doc("Open the job execution in the caller's test suite.", kClientArgs);
    ops.method("stop_ambrel", &stop_ambrel, py::arg("kwargs"))
        .doc("Close the caller's job execution.", kClientArgs);
    ops.method("start_testscript", &start_testscript, py::arg("kwargs"))
        .doc("Open a test script in the caller's job execution.", kStartScript);
    ops.method("stop_testscript", &stop_testscript, py::arg("kwargs"))
        .doc("Close the caller's test script.", kClientArgs);
}

} // namespace corvane
