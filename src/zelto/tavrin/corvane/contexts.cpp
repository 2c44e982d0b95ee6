// Contexts, stop dispatch and recovery: the context-stack access, the context
// hierarchy, the messages and the invalid-request policy, client termination,
// the lenient handling of unexpected stops and the recovery of open contexts.
//
// Stop events are looked up by name on the server object when they are
// called, so a subclass's events are the ones used.
#include "common.hpp"

#include <string_view>
#include <vector>

namespace corvane {

namespace {

// ---------------------------------------------------------------------------
// Context-stack access

py::object clients(py::handle self) {
    // Every stack operation in this section goes through the server's _clients object, read afresh
    // on each call.
    return py::getattr(self, "_clients");
}

py::object get_current_context(py::object self, py::object clienthost, py::object pid) {
    return clients(self).attr("get_client_ctx")(clienthost, pid);
}

py::object pop_context(py::object self, py::object clienthost, py::object pid) {
    return clients(self).attr("pop_client_ctx")(clienthost, pid);
}

// ctx comes first in the server method's signature but is passed last to push_client_ctx, after
// clienthost and pid.
py::object push_context(py::object self, py::object ctx, py::object clienthost, py::object pid) {
    return clients(self).attr("push_client_ctx")(clienthost, pid, ctx);
}

// The struct is accepted only to match the method's call shape; the count comes from
// get_num_ctxs() over all clients.
py::object get_stack_size(py::object self, py::object /*kwargs*/) {
    return clients(self).attr("get_num_ctxs")();
}

// ---------------------------------------------------------------------------
// Messages

py::object named(py::handle kwargs, const char* key) {
    // A missing key raises KeyError through the item lookup rather than giving a default.
    return kwargs[py::str(key)];
}

// The row of a refusal kind, or nullptr.
const Refusal* refusal_of(py::handle kind) {
    // Linear scan of kRefusals using Python equality, so the first row whose kind equals the given
    // value wins.
    for (const Refusal& r : kRefusals)
        if (py_equal(kind, py::str(r.kind)))
            return &r;
    return nullptr;
}

// Each placeholder value comes from its row entry: a Current entry is the requester's current
// context, read through the overridable _get_current_context; any other entry is kwargs[key]. A
// kind with no row gives "Unknown error.", and nothing is raised.
py::object error_msg(py::object self, py::object err_type, py::object log_error, py::object clienthost,
                     py::object pid, py::kwargs kwargs) {
    const Refusal* row = refusal_of(err_type);
    py::str message("Unknown error.");
    if (row) {
        py::tuple values(row->count);
        for (int i = 0; i < row->count; ++i) {
            const RefusalValue& v = row->values[i];
            values[i] = v.how == RefusalValue::Current ? self.attr("_get_current_context")(clienthost, pid)
                                                       : named(kwargs, v.key);
        }
        // The template from _error_msgs[err_type] is filled in order, so it must take exactly
        // row->count values.
        message = percent_format(py::getattr(self, "_error_msgs")[err_type], values);
    }
    if (truthy(log_error))
        py::getattr(self, "_log").attr("warning")(message);
    return message;
}

// ---------------------------------------------------------------------------
// Hierarchy

// Position of the exact class of `elt` (a class stands for itself) in
// _hierarchy, or -1.
Py_ssize_t rank(py::handle self, py::handle elt) {
    // Classes are compared by identity, so a subclass of a class in _hierarchy ranks -1 and is
    // related to nothing.
    py::handle cls = PyType_Check(elt.ptr()) ? elt : py::type::handle_of(elt);
    py::object hierarchy = py::getattr(self, "_hierarchy");
    Py_ssize_t n = seq_len(hierarchy);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (seq_item(hierarchy, i).is(cls))
            return i;
    return -1;
}

// None is an ancestor of everything, itself included, since elt1 is checked first. Example: with
// _hierarchy [A, B, C], an A instance against a C instance gives ranks 0 and 2, so true; an
// unranked element on either side gives false.
bool is_ancestor(py::object self, py::object elt1, py::object elt2) {
    if (elt1.is_none())
        return true;
    if (elt2.is_none())
        return false;
    Py_ssize_t r1 = rank(self, elt1), r2 = rank(self, elt2);
    return r1 >= 0 && r2 >= 0 && r1 < r2;
}

// This mirrors is_ancestor: None is never a descendant, any non-None element descends from None,
// and equal ranks count as neither.
bool is_descendant(py::object self, py::object elt1, py::object elt2) {
    if (elt1.is_none())
        return false;
    if (elt2.is_none())
        return true;
    Py_ssize_t r1 = rank(self, elt1), r2 = rank(self, elt2);
    return r1 >= 0 && r2 >= 0 && r1 > r2;
}

// isinstance is used here, so subclasses of these kinds count as leaves, unlike in rank.
bool is_leaf_ctx(py::object /*self*/, py::object cur_ctx) {
    for (const char* kind : {"OrvHandler", "InfraHandlerSection", "Clean"})
        if (is_instance(cur_ctx, bound(kind)))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Stop dispatch

const struct {
    // stop_ctx tries the rows in order and uses the first kind that ctx is an instance of. Event
    // names are looked up on self only at call time.
    const char* kind;
    const char* event;
} stop_events[] = {
    {"TestSuite", "stop_testsuite"},
    {"Ambrel", "stop_ambrel"},
    {"TestScript", "stop_testscript"},
    {"Harvel", "stop_testcase"},
    {"Kelvorn", "stop_subtest"},
    {"Thessik", "stop_thessik"},
    {"Verrick", "stop_verrick"},
    {"OrvHandler", "stop_orvhandler"},
    {"InfraHandlerSection", "_stop_infrahandlersection"},
    {"Clean", "stop_clean"},
};

// This is the single argument that every stop event except the infra-handler one receives.
py::dict stop_struct(py::handle clienthost, py::handle pid) {
    py::dict s;
    s["clienthost"] = clienthost;
    s["pid"] = pid;
    return s;
}

// A context that matches no row is passed over without a message. The infra-handler event is the
// one that takes clienthost and pid as positional arguments.
void stop_ctx(py::object self, py::object ctx, py::object clienthost, py::object pid) {
    for (const auto& row : stop_events) {
        if (!is_instance(ctx, bound(row.kind)))
            continue;
        py::object event = self.attr(row.event);
        if (std::string_view(row.kind) == "InfraHandlerSection")
            event(clienthost, pid);
        else
            event(stop_struct(clienthost, pid));
        return;
    }
}

// terminate_client yields (node, ctx) pairs. Each ctx is stopped with its own node's host and pid,
// not the requester's, through the overridable _stop_ctx.
void stop_client(py::object self, py::object clienthost, py::object pid) {
    py::object sequence = clients(self).attr("terminate_client")(clienthost, pid);
    for (py::handle pair : sequence) {
        py::object node = pair[py::int_(0)];
        self.attr("_stop_ctx")(pair[py::int_(1)], py::getattr(node, ZN("host")),
                               py::getattr(node, ZN("pid")));
    }
}

// The requester's own stack (empty when it has no node).
py::object own_stack(py::handle self, py::handle clienthost, py::handle pid) {
    // An unknown requester gets a fresh empty list, so on_top is false and the cascade warns and
    // stops.
    py::object node = clients(self).attr("find_client")(clienthost, pid);
    if (node.is_none())
        return py::list();
    return py::getattr(node, ZN("ctx_stack"));
}

// Only the top entry is checked, and by identity, not equality.
bool on_top(py::handle stack, py::handle ctx) {
    Py_ssize_t n = seq_len(stack);
    return n > 0 && seq_item(stack, n - 1).is(ctx);
}

// The lenient stop of an enclosing level. The cascade stops only contexts on
// the requester's own stack: it ends, with a warning, at a context that the
// requester sees from an ancestor, or after a pass that changed nothing.
void handle_unexpected_stop(py::object self, py::object clienthost, py::object pid, py::object received_ctx,
                            py::object cur_ctx) {
    // When no current context is supplied, it is read from the requester's stack.
    py::object cur = cur_ctx.is_none() ? self.attr("_get_current_context")(clienthost, pid) : cur_ctx;
    py::object log = py::getattr(self, "_log");
    // There are three outcomes. If received is above cur, contexts are stopped upward. If received
    // is below cur, only the invalid-stop message is produced. If the two are unrelated or
    // unranked, only a warning is logged.
    if (truthy(self.attr("_is_ancestor")(received_ctx, cur))) {
        // The stack is read again on every call, because each stop can change it.
        auto not_own = [&](py::handle ctx) {
            if (on_top(own_stack(self, clienthost, pid), ctx))
                return false;
            log.attr("warning")(percent_format(
                "Stop request for %s not carried on: the current context %s is not on the stack of "
                "client (%s, %s).",
                py::make_tuple(received_ctx, ctx, clienthost, pid)));
            return true;
        };
        // The loop stops cur while received still encloses it, and also while cur is a leaf kind,
        // whatever its rank. When it exits, cur is normally the received level itself, which the
        // final step then stops.
        while (truthy(self.attr("_is_ancestor")(received_ctx, cur)) ||
               truthy(self.attr("_is_leaf_ctx")(cur))) {
            if (not_own(cur))
                return;
            Py_ssize_t before = seq_len(own_stack(self, clienthost, pid));
            self.attr("_stop_ctx")(cur, clienthost, pid);
            py::object next = self.attr("_get_current_context")(clienthost, pid);
            // A stop counts as progress if it changed either the current object or the stack
            // length. Without this check, an event that does nothing would loop forever.
            if (next.is(cur) && seq_len(own_stack(self, clienthost, pid)) == before) {
                log.attr("warning")(
                    percent_format("Stop request for %s not carried on: stopping %s changed nothing.",
                                   py::make_tuple(received_ctx, cur)));
                return;
            }
            cur = next;
        }
        if (not_own(cur))
            return;
        self.attr("_stop_ctx")(cur, clienthost, pid);
    } else if (truthy(self.attr("_is_descendant")(received_ctx, cur))) {
        // _error_msg logs by default; its message is not used here.
        self.attr("_error_msg")(kInvalidStop, py::arg("received_ctx") = received_ctx,
                                py::arg("cur_ctx") = cur);
    } else {
        log.attr("warning")(percent_format("Could not determine the relationship between %s and %s",
                                           py::make_tuple(received_ctx, cur)));
    }
}

// ---------------------------------------------------------------------------
// Invalid-request policy

py::object class_name(py::handle value) {
    // Classes become their __name__ and every other value passes through unchanged.
    if (PyType_Check(value.ptr()))
        return value.attr("__name__");
    return py::reinterpret_borrow<py::object>(value);
}

// Kinds with no refusal row are ignored and produce no message.
py::object handle_invalid_request(py::object self, py::object request_type, py::kwargs kwargs) {
    const Refusal* row = refusal_of(request_type);
    if (!row)
        return py::none();
    // These are read lazily, so a missing clienthost or pid raises only on a path that needs it.
    auto host = [&] { return named(kwargs, "clienthost"); };
    // pid wins over client_pid.
    auto pid = [&] { return contains(kwargs, "pid") ? named(kwargs, "pid") : named(kwargs, "client_pid"); };
    py::dict values;
    // clienthost and pid are forwarded only when reads_current holds for the row, for the
    // message's current-context values.
    if (reads_current(*row)) {
        values["clienthost"] = host();
        values["pid"] = pid();
    }
    // Current entries are skipped here; _error_msg resolves them itself.
    for (int i = 0; i < row->count; ++i) {
        const RefusalValue& v = row->values[i];
        if (v.how == RefusalValue::Given)
            values[v.key] = named(kwargs, v.key);
        else if (v.how == RefusalValue::ClassOf)
            values[v.key] = class_name(named(kwargs, v.key));
    }
    py::object message = self.attr("_error_msg")(request_type, **values);
    py::object strictness = py::getattr(self, "_strictness");
    py::object modes = self.attr("Mode");
    // In Strict mode a terminating row stops the client before the fault is raised, so the client
    // is already gone when the caller sees InvalidOperationError.
    if (py_equal(strictness, modes.attr("Strict"))) {
        py::object h = host(), p = pid();
        if (row->terminates)
            self.attr("stop_client")(h, p);
        raise_fault("InvalidOperationError", py::make_tuple(h, p, message));
    }
    // In Lenient mode, rows marked lenient_stops also trigger the upward stop cascade. Every other
    // mode and row only produces the message.
    if (py_equal(strictness, modes.attr("Lenient")) && row->lenient_stops)
        self.attr("_handle_unexpected_stop")(host(), pid(),
                                             py::arg("received_ctx") = named(kwargs, "received_ctx"));
    return py::none();
}

// ---------------------------------------------------------------------------
// Recovery of open contexts

const struct {
    // Several tags can share one event; section, setup and cleanup all map to stop_thessik.
    const char* tag;
    const char* event;
} recovery_events[] = {
    {"testsuite", "stop_testsuite"},
    {"ambrel", "stop_ambrel"},
    {"testscript", "stop_testscript"},
    {"commonSetup", "stop_commonsetup"},
    {"commonCleanup", "stop_commoncleanup"},
    {"commonVerify", "stop_commonverify"},
    {"commonModify", "stop_commonmodify"},
    {"subSection", "stop_verrick"},
    {"testcase", "stop_testcase"},
    {"subtest", "stop_subtest"},
    {"section", "stop_thessik"},
    {"setup", "stop_thessik"},
    {"cleanup", "stop_thessik"},
    {"step", "stop_quorra"},
    {"setupHandler", "stop_setuphandler"},
    {"prerunHandler", "stop_prerunhandler"},
    {"postrunHandler", "stop_postrunhandler"},
    {"reportHandler", "stop_reporthandler"},
    {"pretestHandler", "stop_pretesthandler"},
    {"posttestHandler", "stop_posttesthandler"},
    {"pretestcaseHandler", "stop_pretestcasehandler"},
    {"posttestcaseHandler", "stop_posttestcasehandler"},
    {"harvelHandler", "stop_harvelhandler"},
    {"orvhandler", "stop_orvhandler"},
    {"clean", "stop_clean"},
};

// Contexts with these tags get the errored result set on the server before their stop event runs.
bool is_common_tag(py::handle tag) {
    for (const char* t : {"commonSetup", "commonCleanup", "commonVerify", "commonModify"})
        if (py_equal(tag, py::str(t)))
            return true;
    return false;
}

// A new dict is built each time, so events that change the result do not affect later ones.
py::dict errored() {
    py::dict result;
    result["mode"] = "auto";
    result["value"] = "errored";
    return result;
}

// The tag-to-name table is built fresh for each call. The work goes through the overridable
// _stop_open_contexts.
void stop_open_contexts(py::object self, py::object /*kwargs*/) {
    py::object root = py::getattr(clients(self), ZN("root"));
    if (root.is_none())
        raise(PyExc_RuntimeError,
              "No client is registered with the server: there are no open contexts to stop.");
    // Tag -> name of the stop event, looked up on the server when it is called.
    py::dict table;
    for (const auto& row : recovery_events)
        table[row.tag] = row.event;
    self.attr("_stop_open_contexts")(root, table);
}

// One node whose children are being brought back to its current context.
struct Frame {
    py::object node;
    py::object current;  // the node's current context when its children's turn began
    unsigned long epoch; // Python calls made before `current` was read
    py::object children;
    // Index of the next child of node to process.
    Py_ssize_t next = 0;
};

// Closes, child by child and depth first, what every client below `root`
// holds on its own stack; the root's own stack stays. An error, or a pass
// that changes nothing, ends that child's closing, silently.
void stop_open_contexts_from(py::object self, py::object root, py::object stop_calls) {
    // Counts the calls that could run Python code. While it is unchanged, a
    // plain node with an empty stack has its parent's current context, known
    // from the parent's frame, so a deep chain costs no climb per node.
    unsigned long epoch = 0;
    // For a plain node the top of its own stack is returned. For one with an empty stack, the
    // parent frame's cached context is used if nothing has run since the cache was filled and the
    // child really is that node's child. Any other case calls cur_ctx() and bumps epoch, because
    // that call can run Python code.
    auto current_of = [&](py::handle child, const Frame* parent) -> py::object {
        if (is_plain_node(child)) {
            py::object stack = py::getattr(child, ZN("ctx_stack"));
            Py_ssize_t n = seq_len(stack);
            if (n > 0)
                return seq_item(stack, n - 1);
            if (parent && epoch == parent->epoch && py::getattr(child, ZN("parent")).is(parent->node))
                return parent->current;
        }
        ++epoch;
        return child.attr("cur_ctx")();
    };

    std::vector<Frame> frames;
    {
        // The root's current context becomes the goal for its children; the root itself is never
        // stopped.
        py::object current = current_of(root, nullptr);
        frames.push_back(Frame{root, current, epoch, py::getattr(root, ZN("children"))});
    }
    while (!frames.empty()) {
        // A frame whose children are all handled is dropped, which returns to its parent's next
        // child.
        if (frames.back().next >= seq_len(frames.back().children)) {
            frames.pop_back();
            continue;
        }
        // next is advanced before processing, so a child whose closing fails is not retried.
        py::object child = seq_item(frames.back().children, frames.back().next++);
        // Each child is closed down to the point where its parent stands.
        py::object goal = frames.back().current;
        py::dict s;
        s["clienthost"] = py::getattr(child, ZN("host"));
        s["pid"] = py::getattr(child, ZN("pid"));
        s["result"] = errored();
        py::object x = current_of(child, &frames.back());
        while (!x.is(goal)) {
            try {
                Py_ssize_t before = seq_len(py::getattr(child, ZN("ctx_stack")));
                py::object tag = py::getattr(x, ZN("tag"));
                // A tag missing from stop_calls raises KeyError, which the handler below turns
                // into an end of this child's closing.
                py::object event = stop_calls[tag];
                // epoch is bumped before the event runs, because the event can run arbitrary
                // Python code and so invalidate cached parent contexts.
                ++epoch;
                // Strings are resolved as methods on self at call time; any other entry is called
                // as given.
                if (PyUnicode_Check(event.ptr()))
                    event = py::getattr(self, event);
                if (is_common_tag(tag)) {
                    // set_result sees the errored result; the event then gets the struct without
                    // it, and the result is put back for later events.
                    self.attr("set_result")(s);
                    if (PyDict_DelItemString(s.ptr(), "result") < 0)
                        throw py::error_already_set();
                    event(s);
                    s["result"] = errored();
                } else {
                    event(s);
                }
                py::object next = current_of(child, &frames.back());
                // This is the same no-progress test as the lenient cascade: same current object
                // and same stack length.
                if (next.is(x) && seq_len(py::getattr(child, ZN("ctx_stack"))) == before)
                    break; // changed nothing
                x = next;
            } catch (py::error_already_set& e) {
                // Interrupts and exits propagate; any other Python error ends only this child's
                // closing.
                if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit))
                    throw;
                break;
            }
        }
        // The walk descends only into a child that reached its goal, and that goal becomes its
        // children's goal. Subtrees of children whose closing broke off are left open.
        if (x.is(goal) && truthy(py::getattr(child, ZN("children")))) {
            py::object children = py::getattr(child, ZN("children"));
            frames.push_back(Frame{child, x, epoch, children});
        }
    }
}

} // namespace

// Each function is bound as a server method, and its Python parameter names and defaults are fixed
// here.
void register_contexts(py::module_& /*m*/, Operations& ops) {
    ops.method("_error_msg", &error_msg, py::arg("err_type"), py::arg("log_error") = true,
               py::arg("clienthost") = py::none(), py::arg("pid") = py::none());
    ops.method("_is_ancestor", &is_ancestor, py::arg("elt1"), py::arg("elt2"));
    ops.method("_is_descendant", &is_descendant, py::arg("elt1"), py::arg("elt2"));
    ops.method("_handle_unexpected_stop", &handle_unexpected_stop, py::arg("clienthost"), py::arg("pid"),
               py::arg("received_ctx"), py::arg("cur_ctx") = py::none());
    ops.method("stop_client", &stop_client, py::arg("clienthost"), py::arg("pid"))
        .doc("Terminate the client and its descendants, closing what they hold open.");
    ops.method("_is_leaf_ctx", &is_leaf_ctx, py::arg("cur_ctx"));
    ops.method("_stop_ctx", &stop_ctx, py::arg("ctx"), py::arg("clienthost"), py::arg("pid"));
    // Any further keyword arguments reach handle_invalid_request through kwargs.
    ops.method("_handle_invalid_request", &handle_invalid_request, py::arg("request_type"));
    ops.method("stop_open_contexts", &stop_open_contexts, py::arg("kwargs"))
        .doc("Close every context that a client holds open; the struct is not read.");
    ops.method("_stop_open_contexts", &stop_open_contexts_from, py::arg("root"), py::arg("stop_calls"));
    ops.method("_get_current_context", &get_current_context, py::arg("clienthost"), py::arg("pid"));
    ops.method("_pop_context", &pop_context, py::arg("clienthost"), py::arg("pid"));
    ops.method("_push_context", &push_context, py::arg("ctx"), py::arg("clienthost"), py::arg("pid"));
    ops.method("get_stack_size", &get_stack_size, py::arg("kwargs"))
        .doc("The number of contexts on all clients' stacks; the struct is not read.");
}

} // namespace corvane
