// Clients and life cycle: the client tree (ClientNode, ClientsTree), the
// server object's construction, mode, shared port and registration, and the
// server process's start, termination and serving.
//
// Walks over the tree are iterative: a client chain of any depth is walked
// with an explicit stack, never with native recursion.
#include "common.hpp"

#include "zelto/attrwatch.hpp"
#include "zelto/countedlist.hpp"
#include "zelto/sidetable.hpp"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace {

const ArgTable kSetModeArgs = {{"mode", Mandatory, Str}};

// ---------------------------------------------------------------------------
// ClientNode

bool is_node(py::handle value) {
    return is_instance(value, state.node_cls);
}

[[noreturn]] void bare_type_error() {
    PyErr_SetNone(PyExc_TypeError);
    throw py::error_already_set();
}

// Moved by every change a clients index must see: a link between nodes, a
// change of a children list, a write of host, pid or children on an indexed
// node, a change of its class. An index built under another count is rebuilt
// before it answers.
uint64_t g_links = 0;
py::handle g_counted_list; // the list type that counts its changes

void node_init(py::object self, py::object host, py::object pid, py::object parent) {
    py::setattr(self, ZN("host"), host);
    py::setattr(self, ZN("pid"), pid);
    py::setattr(self, ZN("parent"), parent);
    py::setattr(self, ZN("ctx_stack"), py::list());
    py::setattr(self, ZN("terminated"), py::bool_(false));
    py::setattr(self, ZN("children"), steal_or_throw(new_counted_list(g_counted_list.ptr(), &g_links)));
}

void node_set_parent(py::object self, py::object node) {
    if (!is_node(node))
        bare_type_error();
    ++g_links;
    py::setattr(self, ZN("parent"), node);
}

void node_add_child(py::object self, py::object child) {
    if (!is_node(child))
        bare_type_error();
    child.attr("set_parent")(self);
    ++g_links;
    py::getattr(self, ZN("children")).attr("append")(child);
}

void node_add_ctx(py::object self, py::object ctx) {
    if (truthy(py::getattr(self, ZN("terminated")))) {
        py::print("This client is terminated. Can't add ctx");
        return;
    }
    py::getattr(self, ZN("ctx_stack")).attr("append")(ctx);
}

py::object node_pop_ctx(py::object self) {
    py::object stack = py::getattr(self, ZN("ctx_stack"));
    if (seq_len(stack) == 0)
        return py::none();
    return stack.attr("pop")();
}

py::object node_repr(py::object self) {
    py::list contexts;
    for (py::handle ctx : py::getattr(self, ZN("ctx_stack")))
        contexts.append(to_repr(ctx));
    py::list parts;
    parts.append(py::str("Client ("));
    parts.append(to_str(py::getattr(self, ZN("host"))));
    parts.append(py::str(", "));
    parts.append(to_str(py::getattr(self, ZN("pid"))));
    parts.append(py::str(", stack ["));
    parts.append(py::str(", ").attr("join")(contexts));
    parts.append(py::str("])"));
    return py::str("").attr("join")(parts);
}

// The dump: one line per node in pre-order, indented by one tab per level.
py::object node_str(py::object self, py::object level, py::object recursive) {
    py::list lines;
    std::vector<std::pair<py::object, py::object>> todo{{self, level}};
    bool first = true;
    while (!todo.empty()) {
        auto [node, lvl] = std::move(todo.back());
        todo.pop_back();
        Py_ssize_t tabs = py::cast<Py_ssize_t>(lvl);
        lines.append(py::str(std::string(tabs > 0 ? size_t(tabs) : 0, '\t')) + to_repr(node) + py::str("\n"));
        if (first && !truthy(recursive))
            break;
        first = false;
        py::object children = py::getattr(node, ZN("children"));
        py::object next_level = lvl + py::int_(1);
        for (Py_ssize_t i = seq_len(children) - 1; i >= 0; --i)
            todo.emplace_back(seq_item(children, i), next_level);
    }
    return py::str("").attr("join")(lines);
}

py::object node_cur_ctx(py::object self) {
    return current_context(self);
}

py::object node_terminate(py::object self, py::object terminate_children) {
    return py::reinterpret_borrow<py::object>(state.sequence_cls)(self, terminate_children);
}

// ---------------------------------------------------------------------------
// The termination sequence: (node, context) pairs of a subtree, children
// first, each stack from the top down; lazy, one pair per request.
//
// Its state is a list of frames [node, with_children, next_child, handed],
// next_child -1 once the node's own stack is being handed out, handed the
// context handed out last (state.nothing when none).

void sequence_init(py::object self, py::object node, py::object with_children) {
    py::list frame;
    frame.append(node);
    frame.append(with_children);
    frame.append(py::int_(0));
    frame.append(state.nothing);
    py::list frames;
    frames.append(frame);
    py::setattr(self, "_frames", frames);
}

py::object sequence_iter(py::object self) {
    return self;
}

py::object sequence_next(py::object self) {
    py::list frames = py::getattr(self, "_frames");
    while (py::len(frames) > 0) {
        py::list frame = frames[py::len(frames) - 1];
        py::object node = frame[0];
        Py_ssize_t next_child = py::cast<Py_ssize_t>(frame[2]);
        if (next_child >= 0) {
            py::object children = py::getattr(node, ZN("children"));
            if (truthy(frame[1]) && next_child < seq_len(children)) {
                frame[2] = py::int_(next_child + 1);
                py::list child_frame;
                child_frame.append(seq_item(children, next_child));
                child_frame.append(py::bool_(true));
                child_frame.append(py::int_(0));
                child_frame.append(state.nothing);
                frames.append(child_frame);
                continue;
            }
            frame[2] = py::int_(-1);
        }
        py::object stack = py::getattr(node, ZN("ctx_stack"));
        py::object handed = frame[3];
        if (!handed.is(state.nothing)) {
            // Removed here only when the caller left it on top.
            Py_ssize_t n = seq_len(stack);
            if (n > 0 && seq_item(stack, n - 1).is(handed))
                stack.attr("pop")();
            frame[3] = state.nothing;
        }
        Py_ssize_t n = seq_len(stack);
        if (n > 0) {
            py::object top = seq_item(stack, n - 1);
            frame[3] = top;
            return py::make_tuple(node, top);
        }
        py::setattr(node, ZN("terminated"), py::bool_(true));
        frames.attr("pop")();
    }
    throw py::stop_iteration();
}

// ---------------------------------------------------------------------------
// ClientsTree

void tree_init(py::object self, py::object verbose) {
    py::setattr(self, ZN("root"), py::none());
    py::setattr(self, ZN("size"), py::int_(0));
    py::setattr(self, ZN("num_contexts"), py::int_(0));
    py::setattr(self, ZN("verbose"), verbose);
}

void print_if_verbose(py::handle tree) {
    if (truthy(py::getattr(tree, ZN("verbose"))))
        py::print(tree);
}

bool same_client(py::handle node, py::handle host, py::handle pid) {
    return py_equal(py::getattr(node, ZN("host")), host) && py_equal(py::getattr(node, ZN("pid")), pid);
}

py::object tree_find_client_in(py::object /*self*/, py::object cur, py::object host, py::object pid) {
    if (same_client(cur, host, pid))
        return cur;
    // Pre-order: a node before its children, each child's subtree before the next.
    std::vector<std::pair<py::object, Py_ssize_t>> todo{{py::getattr(cur, ZN("children")), 0}};
    while (!todo.empty()) {
        py::object children = todo.back().first;
        Py_ssize_t i = todo.back().second;
        if (i >= seq_len(children)) {
            todo.pop_back();
            continue;
        }
        todo.back().second = i + 1;
        py::object node = seq_item(children, i);
        if (same_client(node, host, pid))
            return node;
        todo.emplace_back(py::getattr(node, ZN("children")), 0);
    }
    return py::none();
}

// ---------------------------------------------------------------------------
// Clients index: (host, pid) -> node, the walk's answer without the walk.
//
// Kept beside its tree (dropped with it), filled by add_client and rebuilt by
// one walk when the tree's root is another object or g_links moved. What the
// walk reads of an indexed node is watched: writes of its host, pid and
// children (and __dict__, __class__), through the attribute watch ClientNode
// gets; changes of its class, through its version; changes of its children
// list (one of ours). Identities are keys only when they are values whose ==
// agrees with their hash and that equal themselves (str, int, bool, float but
// NaN, None); a tree holding any other identity, a node of a subclass, a node
// whose attributes are read another way or a children list not of ours is
// always walked. The index holds its root and nodes by weak references, so it
// keeps none of them alive; a found node that has gone, or whose identity no
// longer equals the one asked for, sends the look-up back to the walk.

PyObject* g_node_names[3]; // host, pid, children

// What the walk reads of `node` when it is read from its own attributes and
// its children are one of our lists, all watched from now on; false otherwise.
bool watched_node(py::handle node, WatchedReads& reads, py::object& host, py::object& pid,
                  py::object& children) {
    if (!(host = reads.read(node, g_node_names[0])) || !(pid = reads.read(node, g_node_names[1])) ||
        !(children = reads.read(node, g_node_names[2])))
        return false;
    return is_counted_list(children.ptr(), g_counted_list.ptr()) &&
           as_counted(children.ptr())->shared == &g_links;
}

struct ClientIndex {
    py::object root; // a weak reference to the root indexed
    py::dict nodes;  // (host, pid) -> a weak reference to the first node of the walk with that identity
    uint64_t links = ~0ull;
    bool usable = false; // every node a plain, watched ClientNode with plain identity
    bool busy = false;   // a look-up is running
    WatchedReads reads;  // the indexed nodes, watched

    bool current(py::handle tree_root) const {
        return links == g_links && root && referent(root).is(tree_root) && reads.current();
    }

    // Takes `node` in (the first node of each identity wins); false when it cannot be.
    bool take(py::handle node, py::object& children) {
        py::object host, pid;
        if (!is_plain_node(node) || !watched_node(node, reads, host, pid, children) ||
            !plain_key(host.ptr()) || !plain_key(pid.ptr()))
            return false;
        if (!PyDict_SetDefault(nodes.ptr(), py::make_tuple(host, pid).ptr(), weak_ref(node).ptr()))
            throw py::error_already_set();
        return true;
    }

    // One pre-order walk from the root.
    void rebuild(py::handle tree_root) {
        py::object fresh_root = is_plain_node(tree_root) ? weak_ref(tree_root) : py::object();
        // Weak references only: released last, running no code.
        py::object old_root = std::exchange(root, std::move(fresh_root));
        py::dict old_nodes = std::exchange(nodes, py::dict());
        reads.clear();
        links = g_links;
        usable = false;
        if (!root)
            return;
        std::vector<py::object> todo{py::reinterpret_borrow<py::object>(tree_root)};
        while (!todo.empty()) {
            py::object node = std::move(todo.back());
            todo.pop_back();
            py::object children;
            if (!take(node, children))
                return;
            for (Py_ssize_t i = PyList_GET_SIZE(children.ptr()) - 1; i >= 0; --i)
                todo.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(children.ptr(), i)));
        }
        usable = links == g_links;
    }
};

auto* g_client_indexes = new SideTable<ClientIndex>(); // by tree

// The index's answer for (host, pid) in `tree`, whose root is `root`; null
// when the walk must answer.
py::object indexed_client(py::handle tree, py::handle root, py::handle host, py::handle pid) {
    if (!plain_key(host.ptr()) || !plain_key(pid.ptr()))
        return {};
    py::object walk = get_optional_attr(py::type::handle_of(tree), "_find_client");
    if (!walk || !walk.is(state.find_client_in))
        return {};
    ClientIndex* index = g_client_indexes->of(tree);
    if (!index || index->busy)
        return {};
    Busy busy(index->busy);
    if (!index->current(root))
        index->rebuild(root);
    if (!index->usable)
        return {};
    PyObject* ref = PyDict_GetItemWithError(index->nodes.ptr(), py::make_tuple(host, pid).ptr());
    if (!ref) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        return py::none();
    }
    py::object found = referent(ref);
    if (found && same_client(found, host, pid))
        return found;
    index->links = ~0ull; // changed under the index: rebuilt at the next look-up
    return {};
}

py::object tree_find_client(py::object self, py::object host, py::object pid) {
    py::object root = py::getattr(self, ZN("root"));
    if (root.is_none())
        return py::none();
    if (py::object found = indexed_client(self, root, host, pid))
        return found;
    return self.attr("_find_client")(root, host, pid);
}

// After add_client linked `node` itself: the index takes it when it was up to
// date just before the link.
void index_added(py::handle tree, py::handle node, uint64_t links_before) {
    ClientIndex* found = g_client_indexes->find(tree);
    if (!found || found->busy)
        return;
    ClientIndex& index = *found;
    Busy busy(index.busy);
    if (!index.usable || index.links != links_before || !index.reads.current())
        return;
    // Fresh from the constructor: no children of its own yet.
    py::object children;
    if (!index.take(node, children) || PyList_GET_SIZE(children.ptr()) != 0) {
        index.links = ~0ull;
        return;
    }
    index.links = g_links;
}

py::object tree_add_client(py::object self, py::object host, py::object pid, py::object parenthost,
                           py::object parentpid) {
    py::object node;
    if (py::getattr(self, ZN("root")).is_none()) {
        node = bound("ClientNode")(host, pid);
        py::setattr(self, ZN("root"), node);
    } else {
        py::object found = self.attr("find_client")(host, pid);
        if (!found.is_none())
            return found;
        py::object parent = self.attr("find_client")(parenthost, parentpid);
        if (parent.is_none())
            raise_fault("UnknownParentClientError", py::make_tuple(host, pid, parenthost, parentpid));
        node = bound("ClientNode")(host, pid);
        uint64_t links_before = g_links;
        parent.attr("add_child")(node);
        index_added(self, node, links_before);
    }
    py::setattr(self, ZN("size"), py::getattr(self, ZN("size")) + py::int_(1));
    print_if_verbose(self);
    return node;
}

// The live node of (host, pid), else UnknownClientError.
py::object live_node(py::object tree, py::object host, py::object pid) {
    py::object node = tree.attr("find_client")(host, pid);
    if (node.is_none() || truthy(py::getattr(node, ZN("terminated"))))
        raise_fault("UnknownClientError", py::make_tuple(host, pid));
    return node;
}

py::object tree_get_client_ctx(py::object self, py::object host, py::object pid) {
    return live_node(self, host, pid).attr("cur_ctx")();
}

void tree_push_client_ctx(py::object self, py::object host, py::object pid, py::object ctx) {
    live_node(self, host, pid).attr("add_ctx")(ctx);
    py::setattr(self, ZN("num_contexts"), py::getattr(self, ZN("num_contexts")) + py::int_(1));
    print_if_verbose(self);
}

py::object tree_pop_client_ctx(py::object self, py::object host, py::object pid) {
    py::object ctx = live_node(self, host, pid).attr("pop_ctx")();
    if (!ctx.is_none())
        py::setattr(self, ZN("num_contexts"), py::getattr(self, ZN("num_contexts")) - py::int_(1));
    print_if_verbose(self);
    return ctx;
}

py::object tree_terminate_client(py::object self, py::object host, py::object pid) {
    return live_node(self, host, pid).attr("terminate")();
}

py::object tree_count_in(py::object /*self*/, py::object node) {
    Py_ssize_t total = 0;
    std::vector<py::object> todo{node};
    while (!todo.empty()) {
        py::object cur = std::move(todo.back());
        todo.pop_back();
        total += seq_len(py::getattr(cur, ZN("ctx_stack")));
        py::object children = py::getattr(cur, ZN("children"));
        for (Py_ssize_t i = seq_len(children) - 1; i >= 0; --i)
            todo.push_back(seq_item(children, i));
    }
    return py::int_(total);
}

py::object tree_get_num_ctxs(py::object self) {
    py::object root = py::getattr(self, ZN("root"));
    if (root.is_none())
        return py::int_(0);
    return self.attr("_get_num_ctxs")(root);
}

bool tree_is_empty(py::object self) {
    return py_equal(py::getattr(self, ZN("size")), py::int_(0));
}

py::object tree_str(py::object self) {
    py::object root = py::getattr(self, ZN("root"));
    if (root.is_none())
        return py::str("Empty ClientsTree");
    return to_str(root);
}

// ---------------------------------------------------------------------------
// Corvane: construction, mode, port, registration.

void corvane_init(py::object self, py::object logsdir, py::object logfilename, py::object verbose,
                  py::object hostname, py::object port) {
    if (truthy(verbose)) {
        py::str stars(std::string(80, '*'));
        py::print(stars);
        py::print("Starting Corvane...");
        py::print(stars);
    }
    py::setattr(self, "_clients", bound("ClientsTree")(verbose));
    py::setattr(self, "_tavrin", bound("Tavrin")());
    py::setattr(self, "_verbose", verbose);
    py::setattr(self, "_logsdir", logsdir);
    py::setattr(self, "_logfilename", logfilename);
    py::object os = bound("os");
    py::setattr(self, "_logfile", os.attr("path").attr("join")(logsdir, logfilename));
    if (!truthy(os.attr("path").attr("exists")(logsdir)))
        os.attr("makedirs")(logsdir);
    py::object logging = bound("logging");
    py::object log = logging.attr("getLogger")(own_module().attr("__name__"));
    py::setattr(self, "_log", log);
    py::object package_logger = logging.attr("getLogger")("zelto.tavrin");
    package_logger.attr("addHandler")(bound("TaskLogHandler")(py::getattr(self, "_logfile")));
    py::setattr(package_logger, "propagate", py::bool_(false));
    package_logger.attr("setLevel")(logging.attr("DEBUG"));
    log.attr("info")("Corvane logger initialized");
    py::setattr(self, "_port", port);
    py::setattr(self, "_hostname", hostname);
    py::setattr(self, "_unittest", py::bool_(false));
    py::setattr(self, "_strictness", self.attr("Mode").attr("Strict"));
    py::setattr(self, "_svr_process", py::none());
    py::list hierarchy;
    hierarchy.append(py::none());
    for (const char* name : {"TestSuite", "Ambrel", "TestScript", "Harvel", "Kelvorn", "Thessik", "Verrick"})
        hierarchy.append(bound(name));
    py::setattr(self, "_hierarchy", hierarchy);
    py::dict msgs;
    for (const Refusal& r : kRefusals)
        msgs[r.kind] = r.text;
    py::setattr(self, "_error_msgs", msgs);
}

void corvane_set_mode(py::object self, py::object kwargs) {
    Request r(self, kwargs, kSetModeArgs);
    py::object mode = r["mode"].attr("lower")();
    py::object modes = self.attr("Mode");
    if (py_equal(mode, py::str("strict")))
        py::setattr(self, "_strictness", modes.attr("Strict"));
    else if (py_equal(mode, py::str("lenient")))
        py::setattr(self, "_strictness", modes.attr("Lenient"));
    else
        py::setattr(self, "_strictness", modes.attr("Strict"));
}

py::object corvane_get_port(py::object self) {
    return py::getattr(self, "__port__").attr("value");
}

// The first assignment creates the integer shared with the server process.
void corvane_set_port(py::object self, py::object value) {
    if (!has_attr(self, "__port__"))
        py::setattr(self, "__port__", bound("mp_ctx").attr("Value")("i", 0));
    py::setattr(py::getattr(self, "__port__"), "value", value);
}

void corvane_register_client(py::object self, py::object clienthost, py::object pid, py::object parenthost,
                             py::object parentpid) {
    py::getattr(self, "_clients").attr("add_client")(clienthost, pid, parenthost, parentpid);
}

// ---------------------------------------------------------------------------
// Corvane: the server process.

constexpr int kStartAttempts = 30;

py::object corvane_start_server(py::object self) {
    py::object log = py::getattr(self, "_log");
    if (truthy(py::getattr(self, "_isserverstarted"))) {
        log.attr("warning")("Server has already been started with pid %s.", py::getattr(self, "_serverpid"));
        return py::make_tuple(py::getattr(self, "_serverpid"), py::getattr(self, "_port"),
                              py::getattr(self, "_hostname"));
    }
    py::setattr(self, "_isserverstarted", py::bool_(true));
    // Only the new server's publication counts, never a port of before.
    py::setattr(self, "_port", py::int_(0));
    // The server process ignores SIGINT: a Ctrl-C at the terminal reaches the
    // whole process group, and ending the server is terminate_server's (SIGTERM).
    // SIGINT stays blocked across the fork until the child ignores it, so none
    // can reach the child before; one meant for this process waits until start.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    bool was_blocked = sigismember(&before, SIGINT) == 1;
    py::object run = self.attr("run_server");
    py::cpp_function serve(
        [run, was_blocked]() {
            py::object signal = bound("signal");
            signal.attr("signal")(signal.attr("SIGINT"), signal.attr("SIG_IGN"));
            if (!was_blocked) {
                sigset_t interrupt;
                sigemptyset(&interrupt);
                sigaddset(&interrupt, SIGINT);
                pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            }
            run();
        },
        py::name("run_server"));
    py::object process = bound("mp_ctx").attr("Process")(py::arg("target") = serve, py::arg("daemon") = true);
    py::setattr(self, "_svr_process", process);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    try {
        process.attr("start")();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int attempt = 1;;) {
        if (!py_equal(py::getattr(self, "_port"), py::int_(0)))
            break;
        if (attempt > 5)
            log.attr("warning")("Attempt %s out of %s to launch Tavrin server", attempt, kStartAttempts);
        bound("sleep")(1);
        if (++attempt == kStartAttempts) {
            log.attr("error")("Tavrin server could not start after " + std::to_string(kStartAttempts) +
                              " attempts.");
            // Given up: the process goes, and a later start begins afresh.
            process.attr("terminate")();
            process.attr("join")(5);
            if (truthy(process.attr("is_alive")())) {
                process.attr("kill")();
                process.attr("join")();
            }
            py::setattr(self, "_isserverstarted", py::bool_(false));
            raise_fault("ServerNotStarted", py::tuple());
        }
    }
    py::object pid = process.attr("pid");
    py::setattr(self, "_serverpid", pid);
    log.attr("debug")("Tavrin Server has been started on host %s with pid %s", py::getattr(self, "_hostname"),
                      pid);
    log.attr("debug")("Tavrin server has been invoked from pid %s", bound("getpid")());
    return py::make_tuple(pid, py::getattr(self, "_port"), py::getattr(self, "_hostname"));
}

void corvane_terminate_server(py::object self) {
    py::object pid = py::getattr(self, "_serverpid");
    py::object log = py::getattr(self, "_log");
    log.attr("debug")("Terminate server invoked on pid %s", pid);
    std::optional<py::error_already_set> failure;
    try {
        py::object process = py::getattr(self, "_svr_process");
        process.attr("terminate")();
        process.attr("join")();
        log.attr("debug")("Tavrin server (pid %s) terminated.", pid);
        py::setattr(self, "_isserverstarted", py::bool_(false));
    } catch (py::error_already_set& e) {
        failure = e;
        log.attr("error")("Tavrin server (pid %s) could not be terminated... caught error:", pid,
                          py::arg("exc_info") = caught_exception(e));
    }
    py::object package_logger = bound("logging").attr("getLogger")("zelto.tavrin");
    // A copy: detaching changes the logger's own list.
    auto handlers = steal_or_throw<py::list>(PySequence_List(py::getattr(package_logger, "handlers").ptr()));
    for (py::handle item : handlers) {
        py::object handler = py::reinterpret_borrow<py::object>(item);
        try {
            handler.attr("close")();
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit))
                throw;
        }
        package_logger.attr("removeHandler")(handler);
    }
    if (failure)
        throw *failure;
}

bool is_loopback(py::handle host) {
    if (py_equal(host, py::str("localhost")))
        return true;
    try {
        return truthy(bound("ipaddress").attr("ip_address")(host).attr("is_loopback"));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            return false;
        throw;
    }
}

void corvane_run_server(py::object self) {
    py::object log = py::getattr(self, "_log");
    log.attr("info")("Starting Tavrin XML-RPC server-------------------");
    // An inherited handler or an ignored SIGTERM must not outlive terminate_server:
    // restored before the port is published, so no signal can come before it.
    py::object threading = bound("threading");
    if (threading.attr("current_thread")().is(threading.attr("main_thread")())) {
        py::object signal = bound("signal");
        signal.attr("signal")(signal.attr("SIGTERM"), signal.attr("SIG_DFL"));
    }
    py::object host = py::getattr(self, "_hostname");
    if (!is_loopback(host))
        log.attr("warning")("Tavrin server binds %s, not a loopback address: its XML-RPC endpoint has no "
                            "authentication and accepts requests from every host that can reach it.",
                            host);
    py::object server = bound("OrphanFreeSimpleXMLRPCServer")(
        py::make_tuple(host, 0), py::arg("requestHandler") = bound("RequestHandler"),
        py::arg("allow_none") = true, py::arg("logRequests") = 0);
    server.attr("register_introspection_functions")();
    server.attr("register_instance")(self);
    py::setattr(self, "_port", server.attr("server_address")[py::int_(1)]);
    log.attr("info")("Tavrin server (port %s) ready to receive requests------------",
                     py::getattr(self, "_port"));
    server.attr("serve_forever")();
}

} // namespace

// The node's current context: the top of its own stack, else its parent's
// current context, climbing without recursion; a node whose class replaces
// cur_ctx is asked through it.
py::object current_context(py::handle start) {
    py::object node = py::reinterpret_borrow<py::object>(start);
    for (;;) {
        py::object stack = py::getattr(node, ZN("ctx_stack"));
        Py_ssize_t n = seq_len(stack);
        if (n > 0)
            return seq_item(stack, n - 1);
        py::object parent = py::getattr(node, ZN("parent"));
        if (parent.is_none())
            return py::none();
        py::object parent_cur = get_optional_attr(py::type::handle_of(parent), "cur_ctx");
        if (!parent_cur || !parent_cur.is(state.node_cur_ctx))
            return parent.attr("cur_ctx")();
        node = parent;
    }
}

bool is_plain_node(py::handle node) {
    return py::type::handle_of(node).is(state.node_cls);
}

void register_client_tree(py::module_& m) {
    g_counted_list = cached_import("zelto.tavrin.testscript.harvel", "CountedList");
    g_node_names[0] = ZN("host").ptr();
    g_node_names[1] = ZN("pid").ptr();
    g_node_names[2] = ZN("children").ptr();
    watch_attribute_writes({"host", "pid", "children"}, &g_links);
    state.nothing =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))().release();

    ClassBuilder node(m, "ClientNode", {},
                      "One registered client process: identity, place in the tree, stack.");
    node.init(&node_init, py::arg("host"), py::arg("pid"), py::arg("parent") = py::none())
        .method("set_parent", &node_set_parent, py::arg("node"))
        .method("add_child", &node_add_child, py::arg("child"))
        .method("terminate", &node_terminate, py::arg("_terminate_children") = true)
        .method("add_ctx", &node_add_ctx, py::arg("ctx"))
        .method("__repr__", &node_repr)
        .method("__str__", &node_str, py::arg("level") = 0, py::arg("recursive") = 1)
        .method("cur_ctx", &node_cur_ctx)
        .method("pop_ctx", &node_pop_ctx);
    state.node_cls = node.cls().inc_ref();
    install_attribute_watch(node.cls()); // writes of a node's identity reach the clients index
    state.node_cur_ctx = py::object(node.cls().attr("cur_ctx")).release();

    state.sequence_cls =
        ClassBuilder(m, "_TerminationSequence", {},
                     "The (node, context) pairs that terminate a client subtree, one per request.")
            .init(&sequence_init, py::arg("node"), py::arg("with_children"))
            .method("__iter__", &sequence_iter)
            .method("__next__", &sequence_next)
            .cls()
            .inc_ref();

    ClassBuilder tree(m, "ClientsTree", {}, "The registered client processes and their context stacks.");
    tree.init(&tree_init, py::arg("verbose") = false)
        .method("add_client", &tree_add_client, py::arg("host"), py::arg("pid"), py::arg("parenthost"),
                py::arg("parentpid"))
        .method("find_client", &tree_find_client, py::arg("host"), py::arg("pid"))
        .method("_find_client", &tree_find_client_in, py::arg("cur"), py::arg("host"), py::arg("pid"))
        .method("get_client_ctx", &tree_get_client_ctx, py::arg("host"), py::arg("pid"))
        .method("push_client_ctx", &tree_push_client_ctx, py::arg("host"), py::arg("pid"), py::arg("ctx"))
        .method("pop_client_ctx", &tree_pop_client_ctx, py::arg("host"), py::arg("pid"))
        .method("terminate_client", &tree_terminate_client, py::arg("host"), py::arg("pid"))
        .method("get_num_ctxs", &tree_get_num_ctxs)
        .method("_get_num_ctxs", &tree_count_in, py::arg("node"))
        .method("is_empty", &tree_is_empty)
        .method("__str__", &tree_str);
    state.find_client_in = py::object(tree.cls().attr("_find_client")).release();
}

void register_clients(py::module_& /*m*/, Operations& ops) {
    ops.init(&corvane_init, py::arg("logsdir"), py::arg("logfilename"), py::arg("verbose") = false,
             py::arg("hostname") = "127.0.0.1", py::arg("port") = 0);
    ops.method("set_mode", &corvane_set_mode, py::arg("kwargs"))
        .doc("Set the strictness of the invalid-request policy: `mode` \"strict\" or \"lenient\".",
             kSetModeArgs);
    ops.property("_port", &corvane_get_port, &corvane_set_port);
    ops.method("register_client", &corvane_register_client, py::arg("clienthost"), py::arg("pid"),
               py::arg("parenthost"), py::arg("parentpid"))
        .doc("Register a client process under its parent client; the first client becomes the root.");
    ops.method("start_server", &corvane_start_server);
    ops.property("port", [](py::object self) { return py::object(py::getattr(self, "_port")); });
    ops.property("host", [](py::object self) { return py::object(py::getattr(self, "_hostname")); });
    ops.property("pid", [](py::object self) { return py::object(py::getattr(self, "_serverpid")); });
    ops.method("terminate_server", &corvane_terminate_server);
    ops.method("run_server", &corvane_run_server);
    ops.method("test_connection", [](py::object) { return true; }).doc("True: the server is reachable.");
}

} // namespace corvane
