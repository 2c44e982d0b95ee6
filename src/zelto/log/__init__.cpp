// zelto.log: logging of the product family.
#include "zelto/module.hpp"

#include <pythread.h>

#include <cmath>
#include <ctime>
#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

const char* kFormat = "%(asctime)s %(levelname)s %(name)s: %(message)s";

py::handle format_text; // kFormat as the one str every handler's formatter is given
py::handle file_handler_cls;
py::handle formatter_cls;
py::handle handler_cls; // TaskLogHandler
PyTypeObject* record_type = nullptr;
unsigned int record_tag = 0;    // LogRecord's version: changes when the class is changed
unsigned int formatter_tag = 0; // the same for Formatter
unsigned int handler_tag = 0;   // the same for TaskLogHandler and its bases

// ---------------------------------------------------------------------------
// Held flushing: while a thread holds it (one server request), the records
// that thread writes are flushed once, when it lets go, instead of one by one.

unsigned long g_holder = 0; // thread holding, 0 when none
py::list* g_pending = nullptr;

bool holding() {
    return g_holder != 0 && g_holder == PyThread_get_thread_ident();
}

// Per-handler state lives in the handler's __dict__ under these names.
#define kFormatterKey ZN("_task_formatter") // the formatter the constructor installed
#define kFailedKey ZN("_write_failed")      // writing fails now (absent: false)
#define kMissedKey ZN("_records_missed")    // records not written since it began failing

ImportOnUse g_sys{"sys"};

py::object stderr_write() {
    return g_sys.get().attr("stderr").attr("write");
}

// A failed write or flush: one line on standard error when writing begins to
// fail; quiet while it goes on failing. The record counts as missed.
void write_failed(py::handle self, py::handle error) {
    py::object missed = get_optional_attr(self, kMissedKey);
    py::setattr(self, kMissedKey, (missed ? missed : py::int_(0)) + py::int_(1));
    py::object failed = get_optional_attr(self, kFailedKey);
    if (failed && truthy(failed))
        return;
    py::setattr(self, kFailedKey, py::bool_(true));
    try {
        stderr_write()(py::str("Logging error: cannot write the log file {}: {}; "
                               "records are not written until writing works again\n")
                           .format(py::getattr(self, "baseFilename", py::none()), error));
    } catch (py::error_already_set&) {
        // Standard error itself fails: nothing more can be said.
    }
}

// A write and flush that succeeded: after a failure, one line that says so.
void write_worked(py::handle self) {
    py::object failed = get_optional_attr(self, kFailedKey);
    if (!failed || !truthy(failed))
        return;
    py::setattr(self, kFailedKey, py::bool_(false));
    py::object missed = get_optional_attr(self, kMissedKey);
    if (!missed)
        missed = py::int_(0);
    py::setattr(self, kMissedKey, py::int_(0));
    try {
        stderr_write()(py::str("Logging: writing the log file {} works again; {} records could not be "
                               "written meanwhile\n")
                           .format(py::getattr(self, "baseFilename", py::none()), missed));
    } catch (py::error_already_set&) {
    }
}

bool is_os_error(const py::error_already_set& e) {
    return e.matches(PyExc_OSError);
}

// Flushes the handler now (its stream directly when given: the caller holds
// the handler's lock); a failure is reported once (write_failed).
void flush_checked(py::handle self, py::handle stream = py::handle()) {
    try {
        if (stream) {
            if (py::object flush = get_optional_attr(stream, ZN("flush")))
                flush();
        } else
            self.attr("flush")();
        write_worked(self);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        write_failed(self, e.value());
    }
}

// Appends to the file (several processes may share it after a fork); the
// stream is flushed after every record (at the end of a held stretch, see
// above), so the file is readable at once.
void task_log_handler_init(py::object self, py::object path) {
    file_handler_cls.attr("__init__")(self, path, py::arg("mode") = "a", py::arg("encoding") = "utf-8",
                                      py::arg("errors") = "backslashreplace");
    py::object formatter = formatter_cls(format_text);
    self.attr("setFormatter")(formatter);
    py::setattr(self, kFormatterKey, formatter);
}

// The instance's own __dict__.
py::object instance_dict(py::handle obj) {
    return steal_or_throw(PyObject_GenericGetDict(obj.ptr(), nullptr));
}

// The item of an instance's own dictionary, or null.
PyObject* own_item(PyObject* dict, py::handle key) {
    return dict ? PyDict_GetItemWithError(dict, key.ptr()) : nullptr;
}

// 0 where a type cannot be tracked (Python before 3.12): the standard route runs.
unsigned int version_of(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG))
        PyUnstable_Type_AssignVersionTag(type);
    return type->tp_version_tag;
#else
    (void)type;
    return 0;
#endif
}

// The time stamp the standard formatter writes: local time to the second,
// then ",<milliseconds>"; the text of the last second is kept.
py::object asctime_of(double created, double msecs) {
    static time_t last_second = -1;
    static std::string last_text;
    time_t second = time_t(std::floor(created));
    if (second != last_second) {
        struct tm parts;
        char text[64];
        if (!localtime_r(&second, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts))
            return py::object();
        last_second = second;
        last_text = text;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, ",%03d", int(msecs));
    return py::str(last_text + tail);
}

// The line the standard route (Formatter.format) makes of the record, with
// the same record.message and record.asctime set; null when the record or
// the formatter is one it does not cover, so the standard route must run.
py::object format_line(py::handle self, py::handle record) {
    PyObject* rec = record.ptr();
    if (Py_TYPE(rec) != record_type || record_tag == 0 || version_of(record_type) != record_tag)
        return py::object();
    py::object hdict_holder = instance_dict(self);
    PyObject* hdict = hdict_holder.ptr();
    PyObject* formatter = own_item(hdict, ZN("formatter"));
    if (!formatter || formatter != own_item(hdict, kFormatterKey))
        return py::object();
    if (Py_TYPE(formatter) != reinterpret_cast<PyTypeObject*>(formatter_cls.ptr()) || formatter_tag == 0 ||
        version_of(Py_TYPE(formatter)) != formatter_tag)
        return py::object();
    py::object fdict_holder = instance_dict(formatter);
    PyObject* fdict = fdict_holder.ptr();
    // Formatter.__init__ sets exactly _style, _fmt and datefmt.
    PyObject* datefmt = own_item(fdict, ZN("datefmt"));
    if (PyDict_GET_SIZE(fdict) != 3 || datefmt != Py_None)
        return py::object();
    PyObject* style = own_item(fdict, ZN("_style"));
    if (!style)
        return py::object();
    py::object fmt = get_optional_attr(style, ZN("_fmt"));
    py::object defaults = get_optional_attr(style, ZN("_defaults"));
    if (!fmt || !defaults || !defaults.is_none() || !PyUnicode_Check(fmt.ptr()) ||
        (!fmt.is(format_text) && !py_equal(fmt, format_text)))
        return py::object();

    py::object values = instance_dict(record);
    PyObject* rdict = values.ptr();
    PyObject* exc_info = own_item(rdict, ZN("exc_info"));
    PyObject* exc_text = own_item(rdict, ZN("exc_text"));
    PyObject* stack_info = own_item(rdict, ZN("stack_info"));
    if ((exc_info && PyObject_IsTrue(exc_info)) || (exc_text && PyObject_IsTrue(exc_text)) ||
        (stack_info && PyObject_IsTrue(stack_info)))
        return py::object();
    PyObject* created = own_item(rdict, ZN("created"));
    PyObject* msecs = own_item(rdict, ZN("msecs"));
    if (!created || !msecs || !PyFloat_CheckExact(created) || !PyFloat_CheckExact(msecs))
        return py::object();
    double ms = PyFloat_AS_DOUBLE(msecs);
    if (!(ms >= 0 && ms < 1000))
        return py::object();

    // record.getMessage(): str(msg), then % args when there are any.
    PyObject* msg = own_item(rdict, ZN("msg"));
    PyObject* args = own_item(rdict, ZN("args"));
    if (!msg)
        return py::object();
    py::object message = to_str(msg);
    if (args && PyObject_IsTrue(args))
        message = steal_or_throw(PyNumber_Remainder(message.ptr(), args));
    py::object asctime = asctime_of(PyFloat_AS_DOUBLE(created), ms);
    if (!asctime)
        return py::object();
    py::setattr(record, ZN("message"), message);
    py::setattr(record, ZN("asctime"), asctime);
    return percent_format(fmt, values);
}

// self.handleError(record) while `error` is the exception being handled, as
// the standard emit calls it from its except clause.
void handle_error_of(py::handle self, py::handle record, py::handle error) {
    PyObject* before = PyErr_GetHandledException();
    PyErr_SetHandledException(error.ptr());
    try {
        self.attr("handleError")(record);
    } catch (py::error_already_set&) {
        PyErr_SetHandledException(before);
        Py_XDECREF(before);
        throw;
    }
    PyErr_SetHandledException(before);
    Py_XDECREF(before);
}

// Calls of handleError (below) so far: the standard emit calls it when it fails.
unsigned long g_errors_handled = 0;

// The standard emit, with a failed write reported once (handleError below),
// and, after failures, a record written again reported once too.
void standard_emit(py::handle self, py::handle record) {
    unsigned long errors_before = g_errors_handled;
    file_handler_cls.attr("emit")(self, record);
    if (g_errors_handled == errors_before)
        write_worked(self);
}

void task_log_handler_emit(py::object self, py::object record) {
    if (!py::type::handle_of(self).is(handler_cls) || handler_tag == 0 ||
        version_of(reinterpret_cast<PyTypeObject*>(handler_cls.ptr())) != handler_tag)
        return standard_emit(self, record);
    py::object stream = py::getattr(self, ZN("stream"));
    if (stream.is_none())
        return standard_emit(self, record); // opens the file first
    py::object line;
    try {
        line = format_line(self, record);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_RecursionError))
            throw;
        return standard_emit(self, record); // reports the failure its own way
    }
    if (!line)
        return standard_emit(self, record);
    try {
        stream.attr("write")(line + py::getattr(self, ZN("terminator")));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_RecursionError))
            throw;
        if (is_os_error(e))
            write_failed(self, e.value());
        else
            handle_error_of(self, record, e.value());
        return;
    }
    if (holding()) {
        for (py::handle h : *g_pending)
            if (h.is(self))
                return;
        g_pending->append(self);
        return;
    }
    // StreamHandler.flush, inside the lock Handler.handle holds.
    flush_checked(self, stream);
}

// A failure of the standard route: a write that fails is reported once
// (write_failed); anything else as the standard handler reports it.
void task_log_handler_handle_error(py::object self, py::object record) {
    ++g_errors_handled;
    py::object exc = g_sys.get().attr("exception")();
    if (is_instance(exc, reinterpret_cast<PyObject*>(PyExc_OSError))) {
        write_failed(self, exc);
        return;
    }
    file_handler_cls.attr("handleError")(self, record);
}

// Begins a held stretch for the calling thread; false when one is running.
bool hold_flush() {
    if (g_holder != 0)
        return false;
    g_holder = PyThread_get_thread_ident();
    return true;
}

// Ends the held stretch begun by hold_flush(): flushes every handler that
// wrote meanwhile.
void release_flush(bool held) {
    if (!held || !holding())
        return;
    g_holder = 0;
    py::list pending = *g_pending;
    *g_pending = py::list();
    for (py::handle h : pending)
        flush_checked(h);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Logging of the product family: the task log handler.";
    format_text = py::str(kFormat).release();
    file_handler_cls = cached_import("logging", "FileHandler");
    formatter_cls = cached_import("logging", "Formatter");
    record_type = reinterpret_cast<PyTypeObject*>(cached_import("logging", "LogRecord").ptr());
    g_pending = new py::list(); // never destroyed: it must not outlive the interpreter's objects
    handler_cls =
        ClassBuilder(m, "TaskLogHandler", {file_handler_cls},
                     "A file handler that appends every record to the task log file, one readable line each.")
            .init(&task_log_handler_init, py::arg("path"))
            .method("emit", &task_log_handler_emit, py::arg("record"))
            .method("handleError", &task_log_handler_handle_error, py::arg("record"))
            .cls()
            .inc_ref();
    record_tag = version_of(record_type);
    formatter_tag = version_of(reinterpret_cast<PyTypeObject*>(formatter_cls.ptr()));
    handler_tag = version_of(reinterpret_cast<PyTypeObject*>(handler_cls.ptr()));
    m.def("_hold_flush", &hold_flush,
          "Hold the flushes of this thread's records until _release_flush; false when already held.");
    m.def("_release_flush", &release_flush, py::arg("held"),
          "Flush what was held since _hold_flush (given its result).");
}
