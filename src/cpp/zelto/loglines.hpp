// The service log's line writer, which zelto.log exports to the modules that
// log on every request (log_it, the server's dispatch).
//
// A line goes the short way when every handler that would see its record is
// the service log's own TaskLogHandler with the formatter it installed, with
// no filter and nothing replaced on the logger, the handler or the logging
// classes: it is formatted here, exactly as the standard formatter writes it,
// and appended to the handler's stream without a LogRecord. Anything else
// takes the standard route (logger.debug and the like), as callers are told.
#pragma once

#include <pybind11/pybind11.h>

namespace zelto {
namespace py = pybind11;

// logger.isEnabledFor(level), asked the cheap way where the logger is a plain
// one; a logger without isEnabledFor counts as enabled.
bool log_enabled(py::handle logger, int level);

// Writes logger.log(level, msg, *args) the short way; false when the standard
// route must run instead (nothing was written then).
bool log_line(py::handle logger, int level, py::handle msg, py::handle args);

// The held flushing of one server request: begins a stretch (false when one
// is running already) and ends it, flushing each handler that wrote meanwhile once.
bool hold_log_flush();
void release_log_flush(bool held);

// `value` with the value of every member whose name says it is a secret
// (password, passwd, token, secret, api key, credential; any case, anywhere
// in the name) replaced by the mask that prints as ***, in dicts, lists and
// tuples at any depth. Containers holding none are returned as they are.
py::object mask_secrets(py::handle value);

// The table zelto.log exports; its functions return -1 with a Python error set on failure.
struct LogLinesExport {
    int (*enabled)(PyObject* logger, int level);                             // 1 or 0
    int (*line)(PyObject* logger, int level, PyObject* msg, PyObject* args); // 1 written, 0 standard route
    int (*hold)();                                                           // 1 held, 0 already held
    int (*release)(int held);                                                // 0
    PyObject* (*mask)(PyObject* value); // new reference, or null with an error set
};
constexpr const char* kLogLinesCapsule = "zelto.log._lines";

} // namespace zelto
