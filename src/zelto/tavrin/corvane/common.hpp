// Private header of the zelto.tavrin.corvane module: what its concern files
// share. Helpers only: operations reach each other through attribute lookup on
// the server object (self.attr("stop_client")(...)), never by a direct call.
#pragma once

#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace py = pybind11;
using namespace zelto;

// The corvane module: collaborators are bound on it and looked up there at
// each call, so a test can patch them.
extern py::handle g_mod;

// The operations of Corvane as the concern files make them. The module entry
// installs them on the class in the order of its operation table, wrapping
// the logged ones with log_it; an operation with no row fails the import.
class Operations {
public:
    explicit Operations(py::handle cls) : cls_(cls) {}

    template <typename F, typename... Extra> void init(F&& f, const Extra&... extra) {
        // Named otherwise: pybind11 takes a function named __init__ for its own constructor.
        add("__init__", py::cpp_function(std::forward<F>(f), py::name("__init"), py::is_method(cls_), extra...));
    }
    template <typename F, typename... Extra> void method(const char* name, F&& f, const Extra&... extra) {
        add(name, py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls_), extra...));
    }
    template <typename G> void property(const char* name, G&& getter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        add(name, make_property(g, py::none()));
    }
    template <typename G, typename S> void property(const char* name, G&& getter, S&& setter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        py::cpp_function s(std::forward<S>(setter), py::name(name));
        add(name, make_property(g, s));
    }

    void add(const char* name, py::object op);
    const std::vector<std::pair<std::string, py::object>>& items() const { return items_; }

private:
    static py::object make_property(const py::object& getter, const py::object& setter);
    py::handle cls_;
    std::vector<std::pair<std::string, py::object>> items_;
};

// Concern files, in table order of their operations.
void register_clients(py::module_& m, Operations& ops);  // clients and life cycle
void register_contexts(py::module_& m, Operations& ops); // contexts, stop dispatch, recovery
void register_handlers(py::module_& m, Operations& ops);  // infra handler sections, handlers, clean, results
void register_setters(py::module_& m, Operations& ops);   // setters, checkpoints, pauses, switches

// fmt % args (a tuple), through Python's own formatting.
py::str percent(py::handle fmt, py::handle args);

// Raise the exception the module's name `cls_name` builds from args.
[[noreturn]] void raise_fault(const char* cls_name, py::handle args);

// Sentrik.validate(table, **struct): the interpreter's own refusals of a
// struct that is no mapping or has keys that are not text.
void validate_struct(py::handle table, py::handle s);

// Client tree machinery (clients.cpp), iterative at any depth.
// The node's current context, as ClientNode.cur_ctx gives it; a node whose
// class replaces cur_ctx is asked through that.
py::object current_context(py::handle node);
// True when `node` is exactly a ClientNode (no subclass), so its state can be
// read without running any Python code.
bool is_plain_node(py::handle node);

// Sequence helpers: len(), seq[i] (negative i counts from the end).
Py_ssize_t seq_len(py::handle s);
py::object seq_item(py::handle s, Py_ssize_t i);

} // namespace corvane
