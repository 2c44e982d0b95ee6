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

const py::object& Request::context() {
    if (!context_)
        context_ = self_.attr("_get_current_context")(clienthost(), pid());
    return context_;
}

bool Request::in(const char* kind) {
    return is_a(context(), kind);
}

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

py::object Request::refuse_operation(const char* text) {
    py::object cur = context();
    return self_.attr("_handle_invalid_request")(
        kInvalidOperation, py::arg("cur_ctx") = cur, py::arg("operation") = text,
        py::arg("clienthost") = clienthost(), py::arg("pid") = pid());
}

std::optional<py::object> Request::duplicate(const char* get, py::handle id, const char* kind) {
    py::object known = context().attr(get)(id);
    if (!truthy(known))
        return std::nullopt;
    call_with_members(known.attr("set_args"), s_);
    return refuse_duplicate(kind, id);
}

void Request::push(py::handle ctx) {
    self_.attr("_push_context")(ctx, clienthost(), pid());
    context_ = py::object();
}

void Request::pop() {
    self_.attr("_pop_context")(clienthost(), pid());
    context_ = py::object();
}

void Request::require_text_or_nil(const char* op, const char* member) const {
    corvane::require_text_or_nil(op, s_, member);
}

void Request::require_identifier(const char* op, const char* member) const {
    corvane::require_identifier(op, s_, member);
}

py::object client_ctx(py::handle self, py::handle s) {
    return self.attr("_get_current_context")(s["clienthost"], s["pid"]);
}

void push_ctx(py::handle self, py::handle ctx, py::handle s) {
    self.attr("_push_context")(ctx, s["clienthost"], s["pid"]);
}

void pop_ctx(py::handle self, py::handle s) {
    self.attr("_pop_context")(s["clienthost"], s["pid"]);
}

bool is_kind(py::handle ctx, const char* kind) {
    return is_instance(ctx, bound(kind));
}

py::object refuse(py::handle self, const char* request_type, py::handle cur, const char* kind, py::handle s,
                  py::handle id) {
    py::object received = bound(kind);
    if (id)
        return self.attr("_handle_invalid_request")(
            request_type, py::arg("cur_ctx") = cur, py::arg("received_ctx") = received, py::arg("id") = id,
            py::arg("clienthost") = s["clienthost"], py::arg("pid") = s["pid"]);
    return self.attr("_handle_invalid_request")(
        request_type, py::arg("cur_ctx") = cur, py::arg("received_ctx") = received,
        py::arg("clienthost") = s["clienthost"], py::arg("pid") = s["pid"]);
}

std::optional<py::object> enter(py::handle self, py::handle s, const ArgTable& table, const char* kind,
                                const char* request_type, const char* received, py::object& cur) {
    validate_struct(table, s);
    cur = client_ctx(self, s);
    if (is_kind(cur, kind))
        return std::nullopt;
    return refuse(self, request_type, cur, received, s);
}

std::optional<py::object> duplicate(py::handle self, py::handle s, py::handle cur, const char* get,
                                    py::handle id, const char* kind) {
    py::object known = cur.attr(get)(id);
    if (!truthy(known))
        return std::nullopt;
    call_with_members(known.attr("set_args"), s);
    return refuse(self, kDuplicateId, cur, kind, s, id);
}

ImportOnUse g_short_repr{"reprlib", "Repr"};

void refuse_value(const char* op, const std::string& what, py::handle value, const char* why) {
    // Shortened, so that no fault text carries a whole argument.
    py::object shortener = g_short_repr.get()(); // Repr takes its limits as keywords only from 3.12
    shortener.attr("maxstring") = 160;
    shortener.attr("maxother") = 160;
    py::object shown = shortener.attr("repr")(value);
    raise(PyExc_ValueError, std::string(op) + ": " + what + " holds " + utf8(shown) + ", which " + why);
}

void require_text_or_nil(const char* op, py::handle s, const char* member) {
    if (!contains(s, member))
        return;
    py::object value = s[member];
    if (!value.is_none() && !PyUnicode_Check(value.ptr()))
        refuse_value(op, std::string("member '") + member + "'", value, "is neither text nor nil");
}

void require_identifier(const char* op, py::handle s, const char* member) {
    if (contains(s, member) && py::object(s[member]).is_none())
        refuse_value(op, std::string("identifier '") + member + "'", py::none(), "cannot name an element");
}

namespace {

const ArgTable kStartSuite = {{"name", Mandatory, Str}, {"submitter", Mandatory, Str},
                              {"user", Mandatory, Str}, {"archivefile", Mandatory, Str},
                              {"pid", Mandatory, Str},  {"clienthost", Mandatory, Str}};
const ArgTable kClient = {{"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}};
const ArgTable kStartScript = {{"pid", Mandatory, Str},
                               {"clienthost", Mandatory, Str},
                               {"logfilepath", Mandatory, Str},
                               {"taskid", Mandatory, Str},
                               {"logging", Optional, Str}};

py::object start_testsuite(py::object self, py::object s) {
    validate_struct(kStartSuite, s);
    py::object cur = client_ctx(self, s);
    if (!cur.is_none())
        return refuse(self, kInvalidStart, cur, "TestSuite", s);
    py::object root = py::getattr(self, "_tavrin");
    // A started suite is never replaced, whatever name it was given.
    if (truthy(root.attr("testsuite").attr("isstarted")()))
        return self.attr("_handle_invalid_request")(kInvalidOperation, py::arg("cur_ctx") = py::none(),
                                                    py::arg("operation") = " start testsuite already exists",
                                                    py::arg("clienthost") = s["clienthost"],
                                                    py::arg("pid") = s["pid"]);
    py::object suite = bound("TestSuite")();
    py::setattr(root, "testsuite", suite);
    py::setattr(suite, "archivefile", s["archivefile"]);
    suite.attr("start")();
    py::object name = s["name"];
    suite.attr("initinfo")
        .attr("set_args")(py::arg("name") = name, py::arg("jobid") = name,
                          py::arg("submitter") = s["submitter"], py::arg("user") = s["user"]);
    push_ctx(self, suite, s);
    return py::none();
}

py::object stop_testsuite(py::object self, py::object s) {
    py::object cur;
    if (auto refused = enter(self, s, kClient, "TestSuite", kInvalidStop, "TestSuite", cur))
        return *refused;
    pop_ctx(self, s);
    cur.attr("stop")();
    return py::none();
}

py::object start_ambrel(py::object self, py::object s) {
    py::object cur;
    if (auto refused = enter(self, s, kClient, "TestSuite", kInvalidStart, "Ambrel", cur))
        return *refused;
    py::object ambrel = cur.attr("ambrel");
    if (truthy(ambrel.attr("isstarted")()))
        return py::none();
    ambrel.attr("set_parent")(cur);
    ambrel.attr("start")();
    push_ctx(self, ambrel, s);
    return py::none();
}

py::object stop_ambrel(py::object self, py::object s) {
    py::object cur;
    if (auto refused = enter(self, s, kClient, "Ambrel", kInvalidStop, "Ambrel", cur))
        return *refused;
    if (contains(s, "num_tasks")) {
        py::object num_tasks = s["num_tasks"];
        if (num_tasks > py::int_(0)) {
            py::int_ scripts(seq_len(cur.attr("testscripts")));
            PyObject* weight = PyNumber_TrueDivide(scripts.ptr(), num_tasks.ptr());
            if (!weight)
                throw py::error_already_set();
            py::setattr(py::getattr(self, "_tavrin").attr("testsuite").attr("summary"), "weight",
                        py::reinterpret_steal<py::object>(weight));
        }
    }
    pop_ctx(self, s);
    cur.attr("stop")();
    return py::none();
}

py::object start_testscript(py::object self, py::object s) {
    for (const char* key : {"taskid", "logging"})
        if (!contains(s, key))
            s[key] = py::str("");
    py::object cur;
    if (auto refused = enter(self, s, kStartScript, "Ambrel", kInvalidStart, "TestScript", cur))
        return *refused;
    py::object modes = bound("LoggingMode");
    py::object mode = py_equal(s["logging"], py::str("filepertestcase")) ? modes.attr("FilePerTestcase")
                                                                         : modes.attr("SingleFile");
    py::object script = bound("TestScript")(s["logfilepath"], mode);
    cur.attr("add_testscript")(script, s["taskid"]);
    push_ctx(self, script, s);
    script.attr("set_parent")(cur);
    return py::none();
}

py::object stop_testscript(py::object self, py::object s) {
    py::object cur;
    if (auto refused = enter(self, s, kClient, "TestScript", kInvalidStop, "TestScript", cur))
        return *refused;
    cur.attr("stop")();
    pop_ctx(self, s);
    return py::none();
}

} // namespace

void register_suite_events(py::module_& /*m*/, Operations& ops) {
    ops.method("start_testsuite", &start_testsuite, py::arg("kwargs"))
        .doc("Open the run's test suite; the caller has no open context.", kStartSuite);
    ops.method("stop_testsuite", &stop_testsuite, py::arg("kwargs"))
        .doc("Close the caller's test suite.", kClient);
    ops.method("start_ambrel", &start_ambrel, py::arg("kwargs"))
        .doc("Open the job execution in the caller's test suite.", kClient);
    ops.method("stop_ambrel", &stop_ambrel, py::arg("kwargs"))
        .doc("Close the caller's job execution.", kClient);
    ops.method("start_testscript", &start_testscript, py::arg("kwargs"))
        .doc("Open a test script in the caller's job execution.", kStartScript);
    ops.method("stop_testscript", &stop_testscript, py::arg("kwargs"))
        .doc("Close the caller's test script.", kClient);
}

} // namespace corvane
