// zelto.tavrin.toplevel.decorators: entry and exit logging of calls.
//
// log_it(func) returns a _LogItWrapper: a callable carrying func's identity
// (functools.update_wrapper) that binds as a method in a class body and logs,
// at debug level, the entry, the arguments, the result or the exception and
// the exit of every call. The arguments and the result are turned into text only
// when debug lines are written, with secret members masked.
#include "zelto/loglines.hpp"
#include "zelto/module.hpp"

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

constexpr int kDebug = 10; // logging.DEBUG

ImportOnUse g_logging{"logging"};
ImportOnUse g_get_logger{"logging", "getLogger"};
ImportOnUse g_logger_cls{"logging", "Logger"};

// logging.getLogger(logger_name) through the module's `logging` (a test may
// replace it); where that is the logging module with its own getLogger, the
// logger its manager holds is taken without the call.
py::object lines_logger() {
    py::object logging = bound(ZN("logging"));
    py::object get_logger = py::getattr(logging, ZN("getLogger"));
    if (logging.is(g_logging.get()) && get_logger.is(g_get_logger.get())) {
        py::object loggers = py::getattr(py::getattr(g_logger_cls.get(), ZN("manager")), ZN("loggerDict"));
        if (PyDict_CheckExact(loggers.ptr())) {
            PyObject* known = PyDict_GetItemWithError(loggers.ptr(), ZN(ZELTO_MODULE_NAME).ptr());
            if (known && py::type::handle_of(known).is(g_logger_cls.get()))
                return py::reinterpret_borrow<py::object>(known);
            if (!known && PyErr_Occurred())
                throw py::error_already_set();
        }
    }
    return get_logger(logger_name);
}

// logger.debug(msg, *args), written the short way where the service log's
// own handler is all that sees it (zelto/loglines.hpp).
class DebugLog {
  public:
    explicit DebugLog(py::object logger) : logger_(std::move(logger)) {}
    bool enabled() const { return log_enabled(logger_, kDebug); }
    void operator()(py::handle msg, py::tuple args = py::tuple()) {
        if (log_line(logger_, kDebug, msg, args))
            return;
        steal_or_throw(
            PyObject_Call(logger_.attr("debug").ptr(), (py::make_tuple(msg) + args).ptr(), nullptr));
    }

  private:
    py::object logger_;
};

py::object wrapper_call(py::object self, py::args args, py::kwargs kwargs) {
    py::object func = wrapped_of(self);
    DebugLog debug(lines_logger());
    py::object name = py::getattr(func, ZN("__name__"));
    debug(bound(ZN("in_log")), py::make_tuple(name));

    // Secret members are shown masked, in the arguments and in the result.
    if (debug.enabled()) {
        py::list parts;
        parts.append(ZN("Arguments are: "));
        parts.append(to_str(mask_secrets(args)));
        parts.append(ZN(", "));
        parts.append(to_str(mask_secrets(kwargs)));
        debug(steal_or_throw(PyUnicode_Join(ZN("").ptr(), parts.ptr())));
    }

    py::object result;
    try {
        result = steal_or_throw(PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr()));
        if (debug.enabled())
            debug(ZN("Returning %s"), py::make_tuple(mask_secrets(result)));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception))
            debug(ZN("Exception %s"), py::make_tuple(e.value()));
        debug(bound(ZN("out_log")), py::make_tuple(name));
        throw;
    }
    debug(bound(ZN("out_log")), py::make_tuple(name));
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
