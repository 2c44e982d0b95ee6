// The size of an element's log file, as its log-file slice counts it.
#pragma once

#include "zelto/module.hpp"

#include <sys/stat.h>

namespace zelto {

// True when `path` is text naming a file that exists and is no regular one
// (a FIFO, a device, a directory): such a file has no slice and is not opened.
inline bool names_other_than_regular_file(py::handle path) {
    if (!PyUnicode_Check(path.ptr()))
        return false;
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (!encoded) {
        PyErr_Clear();
        return false;
    }
    struct stat st;
    int rc = ::stat(PyBytes_AS_STRING(encoded), &st);
    Py_DECREF(encoded);
    return rc == 0 && !S_ISREG(st.st_mode);
}

// The file's size as the module's get_file_size reads it, or `fallback` when
// it cannot be read (a missing file, say) or is no regular file.
inline py::object log_size_or(py::handle path, long fallback) {
    if (names_other_than_regular_file(path))
        return py::int_(fallback);
    try {
        return bound("get_file_size")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return py::int_(fallback);
    }
}

} // namespace zelto
