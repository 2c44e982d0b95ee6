/*
 * Forwards logging calls to helpers that another extension publishes in a capsule, and turns each
 * negative or null result into the pending Python error thrown as a C++ exception.
 */
#include "zelto/loglines.hpp"

namespace zelto {

namespace {
// Found at first use: zelto.log links these helpers too.
const LogLinesExport* g_lines = nullptr;

// Imports the capsule once and caches it; a failed import rethrows the error that the import left
// set.
const LogLinesExport& lines() {
    if (!g_lines) {
        auto* found = static_cast<const LogLinesExport*>(PyCapsule_Import(kLogLinesCapsule, 0));
        if (!found)
            throw py::error_already_set();
        g_lines = found;
    }
    return *g_lines;
}

int checked(int result) {
    if (result < 0)
        throw py::error_already_set();
    return result;
}
} // namespace

bool log_enabled(py::handle logger, int level) {
    return checked(lines().enabled(logger.ptr(), level)) != 0;
}

bool log_line(py::handle logger, int level, py::handle msg, py::handle args) {
    return checked(lines().line(logger.ptr(), level, msg.ptr(), args.ptr())) != 0;
}

bool hold_log_flush() {
    return checked(lines().hold()) != 0;
}

void release_log_flush(bool held) {
    checked(lines().release(held ? 1 : 0));
}

// mask returns a new reference or null, and the returned object takes ownership of it.
py::object mask_secrets(py::handle value) {
    PyObject* masked = lines().mask(value.ptr());
    if (!masked)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(masked);
}

} // namespace zelto
