// zelto.log: logging of the product family.
#include "zelto/loglines.hpp"
#include "zelto/module.hpp"

#include <pythread.h>

#include <cmath>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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
// The classes and values the short way of a line stands in for (see zelto/loglines.hpp).
py::handle logging_module;
py::handle logger_cls;      // logging.Logger
py::handle root_logger_cls; // logging.RootLogger
py::handle style_cls;       // logging.PercentStyle
py::handle mapping_abc;     // collections.abc.Mapping
py::handle time_strftime;   // time.strftime, which the standard formatter calls through logging's `time`
unsigned int logger_tag = 0;
unsigned int root_logger_tag = 0;
unsigned int style_tag = 0;
Py_ssize_t logger_attrs = 0; // the number of attributes Logger.__init__ gives an instance
Py_ssize_t style_attrs = 0;  // the same for PercentStyle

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

// Whether `type` is the class it was when the module loaded (`tag`).
bool unchanged(py::handle type, unsigned int tag) {
    return tag != 0 && version_of(reinterpret_cast<PyTypeObject*>(type.ptr())) == tag;
}

// The format of the handler whose own dictionary is `hdict`, when it is the
// formatter the constructor installed, unchanged and writing kFormat the
// standard way (no date format, no defaults); null otherwise.
py::object own_format(PyObject* hdict) {
    PyObject* formatter = own_item(hdict, ZN("formatter"));
    if (!formatter || formatter != own_item(hdict, kFormatterKey))
        return py::object();
    if (Py_TYPE(formatter) != reinterpret_cast<PyTypeObject*>(formatter_cls.ptr()) ||
        !unchanged(formatter_cls, formatter_tag))
        return py::object();
    py::object fdict_holder = instance_dict(formatter);
    PyObject* fdict = fdict_holder.ptr();
    // Formatter.__init__ sets exactly _style, _fmt and datefmt.
    PyObject* datefmt = own_item(fdict, ZN("datefmt"));
    if (PyDict_GET_SIZE(fdict) != 3 || datefmt != Py_None)
        return py::object();
    PyObject* style = own_item(fdict, ZN("_style"));
    if (!style || Py_TYPE(style) != reinterpret_cast<PyTypeObject*>(style_cls.ptr()) ||
        !unchanged(style_cls, style_tag))
        return py::object();
    py::object sdict_holder = instance_dict(style);
    PyObject* sdict = sdict_holder.ptr();
    PyObject* fmt = own_item(sdict, ZN("_fmt"));
    PyObject* defaults = own_item(sdict, ZN("_defaults"));
    if (PyDict_GET_SIZE(sdict) != style_attrs || !fmt || defaults != Py_None || !PyUnicode_Check(fmt) ||
        (fmt != format_text.ptr() && !py_equal(fmt, format_text)))
        return py::object();
    return py::reinterpret_borrow<py::object>(fmt);
}

// The line the standard route (Formatter.format) makes of the record, with
// the same record.message and record.asctime set; null when the record or
// the formatter is one it does not cover, so the standard route must run.
py::object format_line(py::handle self, py::handle record) {
    PyObject* rec = record.ptr();
    if (Py_TYPE(rec) != record_type || !unchanged(reinterpret_cast<PyObject*>(record_type), record_tag))
        return py::object();
    py::object hdict_holder = instance_dict(self);
    py::object fmt = own_format(hdict_holder.ptr());
    if (!fmt)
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

// Flushes a handler that has written: at the end of a held stretch when one
// is running, else now (StreamHandler.flush, inside the handler's lock).
void written(py::handle self, py::handle stream) {
    if (holding()) {
        for (py::handle h : *g_pending)
            if (h.is(self))
                return;
        g_pending->append(self);
        return;
    }
    flush_checked(self, stream);
}

// StreamHandler.emit's write of a formatted line and its flush; `record_of`
// gives the record a failure other than a failed write is reported with.
template <typename RecordOf>
void write_line(py::handle self, py::handle stream, py::handle line, RecordOf record_of) {
    try {
        py::object text = line + py::getattr(self, ZN("terminator"));
        steal_or_throw(PyObject_CallMethodOneArg(stream.ptr(), ZN("write").ptr(), text.ptr()));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_RecursionError))
            throw;
        if (is_os_error(e))
            write_failed(self, e.value());
        else if (e.matches(PyExc_Exception))
            handle_error_of(self, record_of(), e.value());
        else
            throw;
        return;
    }
    written(self, stream);
}

void task_log_handler_emit(py::object self, py::object record) {
    if (!py::type::handle_of(self).is(handler_cls) || !unchanged(handler_cls, handler_tag))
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
    write_line(self, stream, line, [&] { return py::reinterpret_borrow<py::object>(record); });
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

// A handler that the short way may stand in for: the class itself, unchanged,
// nothing of the handling replaced on the instance, no filter, and the
// formatter its constructor installed. Its own dictionary is put in `hdict`.
bool plain_handler(py::handle h, py::object& hdict) {
    if (!py::type::handle_of(h).is(handler_cls) || !unchanged(handler_cls, handler_tag))
        return false;
    hdict = instance_dict(h);
    for (py::handle name : {ZN("handle"), ZN("filter"), ZN("emit"), ZN("format"), ZN("flush")})
        if (own_item(hdict.ptr(), name))
            return false;
    if (PyErr_Occurred())
        throw py::error_already_set();
    return true;
}

// body() inside the handler's lock, as Handler.handle and flush take it.
template <typename Body> void locked(py::handle lock, Body body) {
    if (!lock.is_none())
        steal_or_throw(PyObject_CallMethodNoArgs(lock.ptr(), ZN("acquire").ptr()));
    try {
        body();
    } catch (...) {
        if (!lock.is_none())
            steal_or_throw(PyObject_CallMethodNoArgs(lock.ptr(), ZN("release").ptr()));
        throw;
    }
    if (!lock.is_none())
        steal_or_throw(PyObject_CallMethodNoArgs(lock.ptr(), ZN("release").ptr()));
}

// StreamHandler.flush (the stream's flush inside the handler's lock) for the
// plain handler; a failure is reported once.
void flush_plain(py::handle h) {
    locked(py::getattr(h, ZN("lock")), [&] {
        py::object stream = py::getattr(h, ZN("stream"));
        if (truthy(stream))
            flush_checked(h, stream);
        else
            write_worked(h);
    });
}

// Ends the held stretch begun by hold_flush(): flushes every handler that
// wrote meanwhile.
void release_flush(bool held) {
    if (!held || !holding())
        return;
    g_holder = 0;
    py::list pending = *g_pending;
    *g_pending = py::list();
    for (py::handle h : pending) {
        py::object hdict;
        if (plain_handler(h, hdict))
            flush_plain(h);
        else
            flush_checked(h);
    }
}

// ---------------------------------------------------------------------------
// The short way of a line (zelto/loglines.hpp): what Logger.log, Handler.handle
// and the task handler's emit do, for the loggers and handlers they cover.

// A logger whose class is Logger (or RootLogger), unchanged.
bool plain_logger_class(py::handle logger) {
    py::handle type = py::type::handle_of(logger);
    return (type.is(logger_cls) && unchanged(logger_cls, logger_tag)) ||
           (type.is(root_logger_cls) && unchanged(root_logger_cls, root_logger_tag));
}

// The logger a record starts at: a plain class, and no attribute of its own
// beyond those Logger.__init__ sets (so no method is replaced on it).
bool plain_logger(py::handle logger, py::object& ldict) {
    if (!plain_logger_class(logger))
        return false;
    ldict = instance_dict(logger);
    // The manager gives the loggers it makes their own `manager` too.
    Py_ssize_t size = PyDict_GET_SIZE(ldict.ptr());
    if (size == logger_attrs + 1 && own_item(ldict.ptr(), ZN("manager")))
        return true;
    if (PyErr_Occurred())
        throw py::error_already_set();
    return size == logger_attrs;
}

// An item of an instance's own dictionary that must be there.
py::object required_item(const py::object& dict, py::handle key) {
    PyObject* item = own_item(dict.ptr(), key);
    if (!item) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        raise(PyExc_AttributeError, "logger without " + utf8(key));
    }
    return py::reinterpret_borrow<py::object>(item);
}

// Logger.isEnabledFor, its answer read from the logger's cache when it is there.
bool enabled_in(py::handle logger, const py::object& ldict, py::handle level) {
    if (ldict) {
        if (truthy(required_item(ldict, ZN("disabled"))))
            return false;
        py::object cache = required_item(ldict, ZN("_cache"));
        if (PyDict_CheckExact(cache.ptr())) {
            PyObject* known = PyDict_GetItemWithError(cache.ptr(), level.ptr());
            if (known)
                return truthy(known);
            if (PyErr_Occurred())
                throw py::error_already_set();
        }
    }
    py::object ask = get_optional_attr(logger, ZN("isEnabledFor"));
    return !ask || truthy(ask(level));
}

bool enabled_for(py::handle logger, int level) {
    py::object ldict;
    if (!plain_logger(logger, ldict))
        ldict = py::object();
    return enabled_in(logger, ldict, py::int_(level));
}

// obj.<name> where obj's class keeps it in the instance's own dictionary
// (`dict`; no data descriptor of that name on the class): read there, else
// looked up the ordinary way.
py::object field(py::handle obj, const py::object& dict, py::handle name) {
    if (PyObject* item = own_item(dict.ptr(), name))
        return py::reinterpret_borrow<py::object>(item);
    if (PyErr_Occurred())
        throw py::error_already_set();
    return py::getattr(obj, name);
}

// module.<name>, read in the module's dictionary.
py::object module_item(py::handle module, py::handle name) {
    if (!PyModule_CheckExact(module.ptr()))
        return py::getattr(module, name);
    return field(module, py::reinterpret_borrow<py::object>(PyModule_GetDict(module.ptr())), name);
}

// The time stamp of a record made now, as LogRecord reads the clock (through
// logging's own `time`) and Formatter.formatTime writes it; null where the
// clock or strftime is not the standard one.
py::object stamp_now() {
    py::object clock = module_item(logging_module, ZN("time"));
    if (!module_item(clock, ZN("strftime")).is(time_strftime))
        return py::object();
#if PY_VERSION_HEX >= 0x030D0000
    py::object now = module_item(clock, ZN("time_ns"))();
    if (!PyLong_CheckExact(now.ptr()))
        return py::object();
    int overflow = 0;
    long long ns = PyLong_AsLongLongAndOverflow(now.ptr(), &overflow);
    if (overflow || ns < 0) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        return py::object();
    }
    double created = double(ns) / 1e9;
    long long msecs = (ns % 1000000000) / 1000000;
    if (msecs == 999 && (long long)created != ns / 1000000000)
        msecs = 0;
    return asctime_of(created, double(msecs));
#else
    py::object now = module_item(clock, ZN("time"))();
    if (!PyFloat_CheckExact(now.ptr()))
        return py::object();
    double created = PyFloat_AS_DOUBLE(now.ptr());
    if (!(created >= 0 && created < 1e15))
        return py::object();
    return asctime_of(created, std::trunc((created - std::trunc(created)) * 1000));
#endif
}

// False for the plain values no mapping class can claim (spares the ABC's check).
bool maybe_mapping(py::handle value) {
    PyObject* v = value.ptr();
    return !(v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
             PyBool_Check(v) || PyTuple_CheckExact(v) || PyList_CheckExact(v));
}

// LogRecord.getMessage of a record made of msg and args: str(msg), then % args
// when there are any (a lone non-empty mapping standing for itself).
py::object message_of(py::handle msg, py::handle args) {
    py::object text = to_str(msg);
    if (!truthy(args))
        return text;
    py::handle values = args;
    if (PyTuple_Check(args.ptr()) && PyTuple_GET_SIZE(args.ptr()) == 1) {
        py::handle only = PyTuple_GET_ITEM(args.ptr(), 0);
        if (maybe_mapping(only) && is_instance(only, mapping_abc) && truthy(only))
            values = only;
    }
    return steal_or_throw(PyNumber_Remainder(text.ptr(), values.ptr()));
}

// A handler the short way writes to, with its stream.
struct Target {
    py::object handler;
    py::object stream;
    py::object lock;
};

// The handlers a record of `logger` at `level` reaches (Logger.callHandlers),
// when every one is a plain task log handler; false where the standard route must run.
bool targets_of(py::handle logger, py::handle level, std::vector<Target>& targets) {
    int found = 0;
    py::object c = py::reinterpret_borrow<py::object>(logger);
    while (!c.is_none()) {
        if (!plain_logger_class(c))
            return false;
        py::object cdict = instance_dict(c);
        py::object handlers = field(c, cdict, ZN("handlers"));
        if (!PyList_CheckExact(handlers.ptr()))
            handlers = steal_or_throw(PySequence_List(handlers.ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.ptr()); ++i) {
            py::object h = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(handlers.ptr(), i));
            ++found;
            py::object hdict;
            bool plain = plain_handler(h, hdict);
            if (!(level >= (plain ? field(h, hdict, ZN("level")) : py::getattr(h, ZN("level")))))
                continue;
            if (!plain || truthy(field(h, hdict, ZN("filters"))) || !own_format(hdict.ptr()))
                return false;
            py::object stream = field(h, hdict, ZN("stream"));
            if (stream.is_none())
                return false; // FileHandler.emit opens it first
            targets.push_back({h, stream, field(h, hdict, ZN("lock"))});
        }
        if (!truthy(field(c, cdict, ZN("propagate"))))
            break;
        c = field(c, cdict, ZN("parent"));
    }
    return found > 0; // with none, the last-resort handler has its say
}

// logger.log(level, msg, *args) the short way; false where the standard route must run.
bool short_line(py::handle logger, int level, py::handle msg, py::handle args) {
    py::object ldict;
    if (!plain_logger(logger, ldict))
        return false;
    py::int_ lvl(level);
    if (!enabled_in(logger, ldict, lvl))
        return true;
    if (!unchanged(reinterpret_cast<PyObject*>(record_type), record_tag) ||
        !module_item(logging_module, ZN("_logRecordFactory"))
             .is(py::handle(reinterpret_cast<PyObject*>(record_type))))
        return false;
    if (truthy(required_item(ldict, ZN("filters"))))
        return false;
    std::vector<Target> targets;
    if (!targets_of(logger, lvl, targets))
        return false;
    if (targets.empty())
        return true;
    py::object name = required_item(ldict, ZN("name"));
    PyObject* levelname =
        PyDict_GetItemWithError(module_item(logging_module, ZN("_levelToName")).ptr(), lvl.ptr());
    if (!levelname && PyErr_Occurred())
        throw py::error_already_set();
    if (!PyUnicode_CheckExact(name.ptr()) || !levelname || !PyUnicode_CheckExact(levelname))
        return false;
    py::object asctime = stamp_now();
    if (!asctime)
        return false;
    py::object message;
    try {
        message = message_of(msg, args);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_RecursionError) || !e.matches(PyExc_Exception))
            throw;
        return false; // the standard route reports it its own way
    }
    // kFormat % the record's values
    py::list pieces;
    for (py::handle piece :
         {asctime.ptr(), ZN(" ").ptr(), levelname, ZN(" ").ptr(), name.ptr(), ZN(": ").ptr(), message.ptr()})
        pieces.append(piece);
    py::object line = steal_or_throw(PyUnicode_Join(ZN("").ptr(), pieces.ptr()));
    py::object record;
    auto record_of = [&] {
        if (!record)
            record =
                py::getattr(logger, ZN("makeRecord"))(name, lvl, "(unknown file)", 0, msg, args, py::none(),
                                                      "(unknown function)", py::none(), py::none());
        return record;
    };
    for (const Target& t : targets)
        locked(t.lock, [&] { write_line(t.handler, t.stream, line, record_of); });
    return true;
}

// ---------------------------------------------------------------------------
// Secrets: the value of a member whose name says it is a secret is written as ***.

py::handle mask_object; // prints as ***

constexpr std::string_view kSecretWords[] = {"password", "passwd",  "token",   "secret",    "apikey",
                                             "api_key",  "api key", "api-key", "credential"};

bool is_secret_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    std::string lower;
    if (PyUnicode_IS_ASCII(name.ptr())) {
        const char* text = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name.ptr()));
        lower.assign(text, size_t(PyUnicode_GET_LENGTH(name.ptr())));
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
    } else {
        lower = utf8(name.attr("lower")());
    }
    for (std::string_view word : kSecretWords)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// The masked form of `value` (itself when it holds no secret member).
py::object masked(py::handle value) {
    PyObject* v = value.ptr();
    bool is_dict = PyDict_CheckExact(v), is_list = PyList_CheckExact(v), is_tuple = PyTuple_CheckExact(v);
    if (!is_dict && !is_list && !is_tuple)
        return py::reinterpret_borrow<py::object>(value);
    if (Py_EnterRecursiveCall(" while masking secrets"))
        throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    py::object copy;
    if (is_dict) {
        Py_ssize_t pos = 0;
        PyObject *k, *m;
        while (PyDict_Next(v, &pos, &k, &m)) {
            py::object key = py::reinterpret_borrow<py::object>(k);
            py::object member = py::reinterpret_borrow<py::object>(m);
            py::object shown =
                is_secret_name(key) ? py::reinterpret_borrow<py::object>(mask_object) : masked(member);
            if (shown.is(member))
                continue;
            if (!copy)
                copy = steal_or_throw(PyDict_Copy(v));
            if (PyDict_SetItem(copy.ptr(), key.ptr(), shown.ptr()) < 0)
                throw py::error_already_set();
        }
        return copy ? copy : py::reinterpret_borrow<py::object>(value);
    }
    py::object items =
        is_list ? steal_or_throw(PySequence_Tuple(v)) : py::reinterpret_borrow<py::object>(value);
    Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    std::vector<py::object> shown; // filled from the first item that changes on
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::handle member = PyTuple_GET_ITEM(items.ptr(), i);
        py::object item = masked(member);
        if (shown.empty()) {
            if (item.is(member))
                continue;
            shown.reserve(size_t(n));
            for (Py_ssize_t j = 0; j < i; ++j)
                shown.push_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), j)));
        }
        shown.push_back(std::move(item));
    }
    if (shown.empty())
        return py::reinterpret_borrow<py::object>(value);
    copy = steal_or_throw(is_list ? PyList_New(n) : PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = shown[size_t(i)].release().ptr();
        if (is_list)
            PyList_SET_ITEM(copy.ptr(), i, item);
        else
            PyTuple_SET_ITEM(copy.ptr(), i, item);
    }
    return copy;
}

py::str mask_text(py::handle) {
    return py::str("***");
}

// ---------------------------------------------------------------------------
// The table other modules call (zelto/loglines.hpp): C++ exceptions become -1
// with a Python error set.

template <typename Body> int exported(Body body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return -1;
}

int exported_enabled(PyObject* logger, int level) {
    return exported([&] { return enabled_for(logger, level) ? 1 : 0; });
}
int exported_line(PyObject* logger, int level, PyObject* msg, PyObject* args) {
    return exported([&] { return short_line(logger, level, msg, args) ? 1 : 0; });
}
int exported_hold() {
    return exported([] { return hold_flush() ? 1 : 0; });
}
int exported_release(int held) {
    return exported([&] {
        release_flush(held != 0);
        return 0;
    });
}
PyObject* exported_mask(PyObject* value) {
    PyObject* out = nullptr;
    exported([&] {
        out = masked(value).release().ptr();
        return 0;
    });
    return out;
}
const LogLinesExport kLogLinesExport{&exported_enabled, &exported_line, &exported_hold, &exported_release,
                                     &exported_mask};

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
    logging_module = cached_import("logging", nullptr);
    logger_cls = cached_import("logging", "Logger");
    root_logger_cls = cached_import("logging", "RootLogger");
    style_cls = cached_import("logging", "PercentStyle");
    mapping_abc = cached_import("collections.abc", "Mapping");
    time_strftime = cached_import("time", "strftime");
    // What an instance holds once constructed, and the class defaults the short way writes by.
    logger_attrs = PyDict_GET_SIZE(instance_dict(py::handle(logger_cls)("zelto.log.sample")).ptr());
    style_attrs = PyDict_GET_SIZE(instance_dict(py::handle(style_cls)(format_text)).ptr());
    bool standard_time =
        py::getattr(formatter_cls, "converter").is(cached_import("time", "localtime")) &&
        py_equal(py::getattr(formatter_cls, "default_time_format"), py::str("%Y-%m-%d %H:%M:%S")) &&
        py_equal(py::getattr(formatter_cls, "default_msec_format"), py::str("%s,%03d"));
    record_tag = version_of(record_type);
    formatter_tag = standard_time ? version_of(reinterpret_cast<PyTypeObject*>(formatter_cls.ptr())) : 0;
    handler_tag = version_of(reinterpret_cast<PyTypeObject*>(handler_cls.ptr()));
    logger_tag = version_of(reinterpret_cast<PyTypeObject*>(logger_cls.ptr()));
    root_logger_tag = version_of(reinterpret_cast<PyTypeObject*>(root_logger_cls.ptr()));
    style_tag = version_of(reinterpret_cast<PyTypeObject*>(style_cls.ptr()));
    m.def("_hold_flush", &hold_flush,
          "Hold the flushes of this thread's records until _release_flush; false when already held.");
    m.def("_release_flush", &release_flush, py::arg("held"),
          "Flush what was held since _hold_flush (given its result).");

    py::object mask_cls =
        ClassBuilder(m, "SecretMask", {}, "Stands for a secret value in logs and records; prints as ***.")
            .method("__repr__", &mask_text)
            .method("__str__", &mask_text)
            .cls();
    mask_object = mask_cls().release();
    m.attr("SECRET") = mask_object;
    m.def("is_secret_name", &is_secret_name, py::arg("name"),
          "Whether a member of this name holds a secret: its name contains password, passwd, token, secret, "
          "api key (apikey, api_key, api-key) or credential, in any case.");
    m.def("mask_secrets", &masked, py::arg("value"),
          "value with the value of every secret member (is_secret_name) replaced by SECRET, in dicts, lists "
          "and tuples at any depth; value itself when it holds none.");
    m.attr("_lines") = py::capsule(&kLogLinesExport, kLogLinesCapsule);
}
