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
class Operations {
  public:
    struct Op {
        std::string name;
        py::object fn;                   // the C++ function, or a property
        std::string summary;             // first line of the docstring
        const ArgTable* table = nullptr; // the struct members the operation checks, listed below it

        // The docstring of a remote operation: one line, then the rows of the
        // table the operation validates its struct with (null: none).
        void doc(std::string line, const ArgTable* members = nullptr) {
            summary = std::move(line);
            table = members;
        }
        void doc(std::string line, const ArgTable& members) { doc(std::move(line), &members); }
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

// fmt % args (a tuple), through Python's own formatting.
py::str percent(py::handle fmt, py::handle args);

// Raise the exception the module's name `cls_name` builds from args.
[[noreturn]] void raise_fault(const char* cls_name, py::handle args);

// Sentrik.validate(table, **struct): the interpreter's own refusals of a
// struct that is no mapping or has keys that are not text.
void validate_struct(const ArgTable& table, py::handle s);
void validate_struct(py::handle table, py::handle s); // the table as the validator's list

// Client tree machinery (clients.cpp), iterative at any depth.
// The node's current context, as ClientNode.cur_ctx gives it; a node whose
// class replaces cur_ctx is asked through that.
py::object current_context(py::handle node);
// True when `node` is exactly a ClientNode (no subclass), so its state can be
// read without running any Python code.
bool is_plain_node(py::handle node);

// The course of a context event (suite_events.cpp). `s` is the event struct;
// its clienthost and pid are read at each call, so a missing one is a KeyError.
py::object client_ctx(py::handle self, py::handle s);         // self._get_current_context
void push_ctx(py::handle self, py::handle ctx, py::handle s); // self._push_context
void pop_ctx(py::handle self, py::handle s);                  // self._pop_context
bool is_kind(py::handle ctx, const char* kind);               // isinstance(ctx, <module>.kind)
// self._handle_invalid_request(request_type, cur_ctx=cur, received_ctx=<module>.kind[, id=id],
// clienthost=, pid=): the policy's answer.
py::object refuse(py::handle self, const char* request_type, py::handle cur, const char* kind, py::handle s,
                  py::handle id = py::handle());
// The first steps of an event: the struct checked against `table`, the current
// context looked up into `cur`. When that is no `kind`, the policy's answer to `request_type` with
// received_ctx `received`; else nothing, and the event goes on.
std::optional<py::object> enter(py::handle self, py::handle s, const ArgTable& table, const char* kind,
                                const char* request_type, const char* received, py::object& cur);
// A start whose id `cur` already holds (cur.<get>(id) tests true): that element takes the struct
// (set_args(**s)) and the policy gets duplicate_id, whose answer is returned. Else nothing.
std::optional<py::object> duplicate(py::handle self, py::handle s, py::handle cur, const char* get,
                                    py::handle id, const char* kind);

// Refusals of a value the reports could not carry, made before anything is
// created (suite_events.cpp): ValueError (fault 1) with one line,
// "<op>: <what> holds <value>, which <why>", the value shortened by reprlib.
[[noreturn]] void refuse_value(const char* op, const std::string& what, py::handle value, const char* why);
// A `member` that is present and neither text nor nil.
void require_text_or_nil(const char* op, py::handle s, const char* member);
// An identifier `member` that is nil.
void require_identifier(const char* op, py::handle s, const char* member);

// Sequence helpers: len(), seq[i] (negative i counts from the end).
Py_ssize_t seq_len(py::handle s);
py::object seq_item(py::handle s, Py_ssize_t i);

} // namespace corvane
