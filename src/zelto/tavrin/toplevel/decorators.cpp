// zelto.tavrin.toplevel.decorators: entry and exit logging of calls.
//
// log_it(func) returns a _LogItWrapper: a callable carrying func's identity
// (functools.update_wrapper) that binds as a method in a class body and logs,
// at debug level, the entry, the arguments, the result or the exception and
// the exit of every call.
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

py::object wrapper_call(py::object self, py::args args, py::kwargs kwargs) {
    py::object func = wrapped_of(self);
    py::object logger = bound("logging").attr("getLogger")(logger_name);
    py::object debug = logger.attr("debug");
    py::object name = func.attr("__name__");
    debug(bound("in_log"), name);

    py::list parts;
    parts.append(py::str("Arguments are: "));
    parts.append(to_str(args));
    parts.append(py::str(", "));
    parts.append(to_str(kwargs));
    debug(py::str("").attr("join")(parts));

    py::object result;
    try {
        PyObject* r = PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr());
        if (!r)
            throw py::error_already_set();
        result = py::reinterpret_steal<py::object>(r);
        debug(py::str("Returning %s"), result);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception))
            debug(py::str("Exception %s"), e.value());
        debug(bound("out_log"), name);
        throw;
    }
    debug(bound("out_log"), name);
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
    m.attr("logging") = py::module_::import("logging");
    m.attr("functools") = py::module_::import("functools");
    method_type = py::object(py::module_::import("types").attr("MethodType")).release();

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
