// Private header of the zelto.tavrin.corvane module: what its concern files
// share. Helpers only: operations reach each other through attribute lookup on
// the server object (self.attr("stop_client")(...)), never by a direct call.
#pragma once

#include "refusals.hpp"
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace py = pybind11;
using namespace zelto;

// Collaborators are bound on the module (bind_from) and looked up there at
// each call with bound(name), so a test can patch them.

// The operations of Corvane as the concern files make them. The module entry
// installs them on the class in the order of its operation table, as method
// descriptors with their docstrings, wrapping the logged ones with log_it; an
// operation with no row fails the import.
// What the docstring of an operation says beyond its argument table: the
// members it reads that the table does not check (a row whose name the table
// has is left out), then a closing paragraph.
struct Unchecked {
    const char* name;
    const char* text; // '\n' continues the text on a line of its own
};
struct MoreHelp {
    std::vector<Unchecked> members;
    const char* note = nullptr;
};

// The result a stop carries or set_result sets: the rows its help shows.
inline const Unchecked kResultMode{
    "result.mode", "\"override\" replaces the recorded value; \"auto\" (or none) keeps the more severe\n"
                   "of the recorded and the new value"};
inline const Unchecked kResultValue{
    "result.value", "a result word: aborted, passed, failed, blocked, skipped, errored, unknown,\n"
                    "passx or never_ran; any other value is stored and counted nowhere"};
inline const MoreHelp kCountedResult{
    {{"result", "optional: {\"mode\": ..., \"value\": ...}, handed to set_result: set on the closed\n"
                "element, lower-cased, and counted where set_result counts (see its help)"},
     kResultMode,
     kResultValue}};

class Operations {
  public:
    struct Op {
        std::string name;
        py::object fn;                   // the C++ function, or a property
        std::string summary;             // first line of the docstring
        const ArgTable* table = nullptr; // the struct members the operation checks, listed below it
        const MoreHelp* more = nullptr;  // the members it reads unchecked, and a note

        // The docstring of a remote operation: one line, then the rows of the
        // table the operation validates its struct with (null: none), then
        // what `extra` adds.
        void doc(std::string line, const ArgTable* members = nullptr, const MoreHelp* extra = nullptr) {
            summary = std::move(line);
            table = members;
            more = extra;
        }
        void doc(std::string line, const ArgTable& members) { doc(std::move(line), &members); }
        void doc(std::string line, const ArgTable& members, const MoreHelp& extra) {
            doc(std::move(line), &members, &extra);
        }
    };

    explicit Operations(py::handle cls) : cls_(cls) {}

    template <typename F, typename... Extra> Op& init(F&& f, const Extra&... extra) {
        // Named otherwise: pybind11 takes a function named __init__ for its own constructor.
        return add("__init__",
                   py::cpp_function(std::forward<F>(f), py::name("__init"), py::is_method(cls_), extra...));
    }
    template <typename F, typename... Extra> Op& method(const char* name, F&& f, const Extra&... extra) {
        return add(name, py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls_), extra...));
    }
    template <typename G> Op& property(const char* name, G&& getter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        return add(name, make_property(name, g, py::none()));
    }
    template <typename G, typename S> Op& property(const char* name, G&& getter, S&& setter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        py::cpp_function s(std::forward<S>(setter), py::name(name));
        return add(name, make_property(name, g, s));
    }

    // The returned reference stays valid while operations are added.
    Op& add(const char* name, py::object op);
    const std::deque<Op>& items() const { return items_; }

  private:
    py::object make_property(const char* name, const py::object& getter, const py::object& setter);
    py::handle cls_;
    std::deque<Op> items_;
};

// Concern files, in table order of their operations.
void register_client_tree(py::module_& m);                      // ClientNode and ClientsTree
void register_clients(py::module_& m, Operations& ops);         // clients and life cycle
void register_contexts(py::module_& m, Operations& ops);        // contexts, stop dispatch, recovery
void register_suite_events(py::module_& m, Operations& ops);    // suite, job execution, script events
void register_case_events(py::module_& m, Operations& ops);     // test-case, subtest, section, step events
void register_element_reports(py::module_& m, Operations& ops); // ResultsDetails/Summary.xml, the log view
void register_record_reports(py::module_& m,
                             Operations& ops);           // walked: xunit, report.html, script, diagnostics
void register_queries(py::module_& m, Operations& ops);  // summaries, rerun info, result look-ups
void register_dalm(py::module_& m, Operations& ops);     // the optional test-management block
void register_handlers(py::module_& m, Operations& ops); // infra handler sections, handlers, clean, results
void register_setters(py::module_& m, Operations& ops);  // setters, checkpoints, pauses, switches

// Sentrik.validate(table, **struct): the interpreter's own refusals of a
// struct that is no mapping or has keys that are not text.
void validate_struct(const ArgTable& table, py::handle s);
void validate_struct(py::handle table, py::handle s); // the table as the validator's list

// ---------------------------------------------------------------------------
// The process-wide handles of the server module, in one place. Set by the
// register function of the file named beside them when the module loads, or at
// first use (ImportOnUse); kept for the life of the process. Handles that
// tests patch are not here: those are module names, looked up with bound().
struct State {
    // The module entry (corvane.cpp)
    py::handle server_base;           // xmlrpc.server.SimpleXMLRPCServer (the endpoint's standard loop too)
    py::handle remote;                // frozenset of str: the names served remotely
    PyObject* own_dispatch = nullptr; // Corvane._dispatch as the class holds it
    PyObject* own_marshaled_dispatch = nullptr; // the endpoint's _marshaled_dispatch as its class holds it
    // The standard dispatcher, whose _dispatch marshal.cpp stands in for.
    ImportOnUse standard_dispatch{"xmlrpc.server", "SimpleXMLRPCDispatcher"};
    // The client tree (clients.cpp)
    py::handle node_cls;       // ClientNode
    py::handle node_cur_ctx;   // ClientNode.cur_ctx as the class holds it
    py::handle sequence_cls;   // _TerminationSequence
    py::handle nothing;        // marks "no context handed out" in a sequence frame
    py::handle find_client_in; // ClientsTree._find_client as the class holds it
    // Refusals (suite_events.cpp)
    ImportOnUse short_repr{"reprlib", "Repr"};
    // Reports (element_reports.cpp, record_reports.cpp, queries.cpp, dalm.cpp)
    ImportOnUse corvane{"zelto.tavrin.corvane", "Corvane"};
    PyObject* own_details_dom = nullptr; // Corvane's own generate_resultsdetails_dom
    ImportOnUse pellinor{"zelto.tavrin.toplevel.pellinor", "Pellinor"};
    ImportOnUse summary{"zelto.tavrin.results.summary", "Summary"};
    ImportOnUse element{"xml.etree.ElementTree", "Element"};
    py::handle report_template; // report.html's template text, joined once
    py::handle sorted;          // builtins.sorted
    py::handle by_starttime;    // operator.attrgetter("starttime")
    py::handle empty_struct;    // generate_dalm_report's default struct
    // The endpoint (endpoint.cpp, marshal.cpp)
    py::handle standard_handler; // xmlrpc.server.SimpleXMLRPCRequestHandler
    py::handle xmlrpc_server;    // the module xmlrpc.server: its gzip_encode, gzip_decode, ...
    py::handle bytes_io;         // io.BytesIO
    py::handle buffered_reader;  // io.BufferedReader: reads as the socket's reader does
    py::handle quiet;            // a log_message that writes nothing
};
inline State state;

// ---------------------------------------------------------------------------
// One request of a client: the server object and the struct it sent, made
// once per call. The struct is the client's one live dict; its members are
// read at the step that needs them (clienthost and pid too), so a missing one
// fails there and what came before stays done.
//
//     Request r(self, s, kClientArgs);              // validated first
//     if (!r.in("TestScript"))
//         return r.refuse_stop("TestScript");
//     r.context().attr("stop")();
//     r.pop();
class Request {
  public:
    Request(py::handle self, py::handle s) : self_(self), s_(s) {}
    // Sentrik.validate(table, **struct) first.
    Request(py::handle self, py::handle s, const ArgTable& table) : Request(self, s) {
        validate_struct(table, s);
    }

    py::handle self() const { return self_; }
    py::handle members() const { return s_; }
    // struct[key], as Python reads it (KeyError, TypeError); `has` is `key in struct`.
    py::object operator[](const char* key) const { return s_[py::str(key)]; }
    bool has(const char* key) const { return contains(s_, key); }
    py::object clienthost() const { return (*this)["clienthost"]; }
    py::object pid() const { return (*this)["pid"]; }

    // The caller's current context, self._get_current_context(clienthost, pid):
    // looked up at the first use and kept until push or pop.
    const py::object& context();
    // The current context is a <module>.kind.
    bool in(const char* kind);

    // The policy's answers, self._handle_invalid_request(...), for the current
    // context: a start or stop of `kind` (a module name) in the wrong place, a
    // start whose id is known (duplicate_id), an operation it does not allow.
    py::object refuse_start(const char* kind);
    py::object refuse_stop(const char* kind);
    py::object refuse_duplicate(const char* kind, py::handle id);
    py::object refuse_operation(const char* text);
    // A setter's refusal whose message looks the current context up itself
    // (kNoInitinfo, kNoRunInfo): only the request type and the caller.
    py::object refuse_missing(const char* request_type);

    // A start whose id the current context already holds (context.<get>(id)
    // tests true): that element takes the struct (set_args(**struct)) and the
    // policy's duplicate_id answer is returned. Else nothing.
    std::optional<py::object> duplicate(const char* get, py::handle id, const char* kind);

    // self._push_context(ctx, clienthost, pid) and self._pop_context(clienthost, pid).
    void push(py::handle ctx);
    void pop();

    // Refusals of a value the reports could not carry, made before anything is
    // created: ValueError (fault 1) "<op>: member '<member>' holds <value>, which ...".
    // A `member` present and neither text nor nil; an identifier `member` that is nil.
    void require_text_or_nil(const char* op, const char* member) const;
    void require_identifier(const char* op, const char* member) const;

  private:
    py::object refuse_context(const char* request_type, const char* kind, py::handle id);
    py::handle self_;
    py::handle s_;
    py::object context_;
};

// The struct of most requests: the caller alone.
inline const ArgTable kClientArgs = {{"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}};

// isinstance(value, <module>.kind), the class looked up on the module now.
inline bool is_a(py::handle value, const char* kind) {
    return is_instance(value, bound(kind));
}

// ---------------------------------------------------------------------------
// Shared by the concern files.

// Raise the exception the module's name `cls_name` builds from args.
[[noreturn]] void raise_fault(const char* cls_name, py::handle args);

// Client tree machinery (clients.cpp), iterative at any depth.
// The node's current context, as ClientNode.cur_ctx gives it; a node whose
// class replaces cur_ctx is asked through that.
py::object current_context(py::handle node);
// True when `node` is exactly a ClientNode (no subclass), so its state can be
// read without running any Python code.
bool is_plain_node(py::handle node);

// A refusal of a value the reports could not carry, made before anything is
// created (suite_events.cpp): ValueError (fault 1) with one line,
// "<op>: <what> holds <value>, which <why>", the value shortened by reprlib.
[[noreturn]] void refuse_value(const char* op, const std::string& what, py::handle value, const char* why);

// Sequence helpers: len(), seq[i] (negative i counts from the end).
Py_ssize_t seq_len(py::handle s);
py::object seq_item(py::handle s, Py_ssize_t i);

} // namespace corvane
