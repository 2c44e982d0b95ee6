// zelto.tavrin.toplevel.decorators: entry and exit logging of calls.
//
// log_it(func) returns a _LogItWrapper: a callable carrying func's identity
// (functools.update_wrapper) that binds as a method in a class body and logs,
// at debug level, the entry, the arguments, the result or the exception and
// the exit of every call.
#include "zelto/module.hpp"

#include <vector>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle wrapper_cls;
py::handle method_type; // types.MethodType

constexpr const char* logger_name = ZELTO_MODULE_NAME;

// The wrapped function, kept in the wrapper's __dict__.
py::object wrapped_of(py::handle self) {
    return py::getattr(self, ZN("_log_it_func"));
}

// The task log handler class (zelto.log), resolved at first use.
ImportOnUse g_task_handler{"zelto.log", "TaskLogHandler"};
ImportOnUse g_logger_cls{"logging", "Logger"};

// Whether every record of `logger` goes only to task log handlers that print
// it with their own formatter, through no filter: then nothing reads the
// caller's file, line and function, and the record can be made without
// looking them up. The handlers are gathered into `handlers`.
bool only_task_handlers(py::handle logger, std::vector<py::object>& handlers) {
    py::handle task_cls = g_task_handler.get();
    py::object cur = py::reinterpret_borrow<py::object>(logger);
    while (!cur.is_none()) {
        if (!py::type::handle_of(cur).is(g_logger_cls.get()) || truthy(py::getattr(cur, ZN("filters"))))
            return false;
        for (py::handle h : py::getattr(cur, ZN("handlers"))) {
            if (!py::type::handle_of(h).is(task_cls) || truthy(py::getattr(h, ZN("filters"))))
                return false;
            py::object own = get_optional_attr(h, "_task_formatter");
            if (!own || !py::getattr(h, ZN("formatter")).is(own))
                return false;
            handlers.push_back(py::reinterpret_borrow<py::object>(h));
        }
        if (!truthy(py::getattr(cur, ZN("propagate"))))
            break;
        cur = py::getattr(cur, ZN("parent"));
    }
    return !handlers.empty();
}

// logger.debug(msg, *args): the same record reaching the same handlers,
// which are looked up for each record (a logged call may change them).
class DebugLog {
  public:
    explicit DebugLog(py::object logger) : logger_(std::move(logger)) {}
    void operator()(py::handle msg, py::tuple args = py::tuple()) {
        std::vector<py::object> handlers;
        if (!only_task_handlers(logger_, handlers)) {
            steal_or_throw(
                PyObject_Call(logger_.attr("debug").ptr(), (py::make_tuple(msg) + args).ptr(), nullptr));
            return;
        }
        py::int_ debug(10);
        if (!truthy(logger_.attr("isEnabledFor")(debug)))
            return;
        // What Logger._log makes when it looks up no caller.
        py::object record =
            logger_.attr("makeRecord")(py::getattr(logger_, ZN("name")), debug, "(unknown file)", 0, msg,
                                       args, py::none(), "(unknown function)", py::none(), py::none());
        // Logger.handle and Handler.handle, with no filter anywhere.
        if (truthy(py::getattr(logger_, ZN("disabled"))))
            return;
        for (const py::object& h : handlers) {
            if (!(debug >= py::getattr(h, ZN("level"))))
                continue;
            py::object lock = py::getattr(h, ZN("lock"));
            lock.attr("acquire")();
            try {
                h.attr("emit")(record);
            } catch (...) {
                lock.attr("release")();
                throw;
            }
            lock.attr("release")();
        }
    }

  private:
    py::object logger_;
};

py::object wrapper_call(py::object self, py::args args, py::kwargs kwargs) {
    py::object func = wrapped_of(self);
    DebugLog debug(bound("logging").attr("getLogger")(logger_name));
    py::object name = func.attr("__name__");
    debug(bound("in_log"), py::make_tuple(name));

    py::list parts;
    parts.append(py::str("Arguments are: "));
    parts.append(to_str(args));
    parts.append(py::str(", "));
    parts.append(to_str(kwargs));
    debug(py::str("").attr("join")(parts));

    py::object result;
    try {
        result = steal_or_throw(PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr()));
        debug(py::str("Returning %s"), py::make_tuple(result));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception))
            debug(py::str("Exception %s"), py::make_tuple(e.value()));
        debug(bound("out_log"), py::make_tuple(name));
        throw;
    }
    debug(bound("out_log"), py::make_tuple(name));
    return result;
}

// Bound as a method when reached through an instance, like a function.
py::object wrapper_get(py::object self, py::object obj, py::object /*type*/) {
    if (obj.is_none())
        return self;
    return py::reinterpret_borrow<py::object>(method_type)(self, obj);
}

py::object log_it(py::object func) {
    py::object wrapper = py::reinterpret_borrow<py::object>(wrapper_cls)();
    bound("functools").attr("update_wrapper")(wrapper, func);
    py::setattr(wrapper, ZN("_log_it_func"), func);
    return wrapper;
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Entry and exit logging of function and method calls.";
    bind_modules(m, {"logging", "functools"});
    method_type = cached_import("types", "MethodType");

    m.attr("in_log") = py::str("############### Entering %s ###############");
    m.attr("out_log") = py::str("############### Exiting %s  ###############");

    wrapper_cls = ClassBuilder(m, "_LogItWrapper", {}, "A function wrapped by log_it.")
                      .method("__call__", &wrapper_call)
                      .method("__get__", &wrapper_get, py::arg("obj"), py::arg("type") = py::none())
                      .cls()
                      .inc_ref();

    m.def("log_it", &log_it, py::arg("func"),
          "Wrap func so that each call logs its entry, arguments, result or exception, and exit.");
}
