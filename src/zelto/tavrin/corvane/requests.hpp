// Private helpers of the corvane concern files for one request: reading the
// struct, finding the caller's context and refusing through the policy.
#pragma once

#include "common.hpp"

#include "zelto/argtable.hpp"

namespace corvane {

// struct[key], as Python reads it (KeyError, TypeError).
inline py::object item(py::handle s, const char* key) {
    return s[py::str(key)];
}

// Sentrik.validate(table, **struct).
inline void check(const ArgTable& table, py::handle s) {
    if (!table.list())
        raise(PyExc_SystemError, "argument table used before its module prepared it");
    validate_struct(table.list(), s);
}

// The caller's current context: self._get_current_context(clienthost, pid).
inline py::object context_of(py::handle self, py::handle s) {
    return self.attr("_get_current_context")(item(s, "clienthost"), item(s, "pid"));
}

// The policy's answer to an operation the context does not allow.
inline py::object refuse_operation(py::handle self, py::handle ctx, const char* operation, py::handle s) {
    return self.attr("_handle_invalid_request")(
        kInvalidOperation, py::arg("cur_ctx") = ctx, py::arg("operation") = operation,
        py::arg("clienthost") = item(s, "clienthost"), py::arg("pid") = item(s, "pid"));
}

// The policy's answer to a start or stop of `received` (a class) in the wrong context.
inline py::object refuse_context(py::handle self, const char* request_type, py::handle ctx,
                                 py::handle received, py::handle clienthost, py::handle pid) {
    return self.attr("_handle_invalid_request")(request_type, py::arg("cur_ctx") = ctx,
                                                py::arg("received_ctx") = received,
                                                py::arg("clienthost") = clienthost, py::arg("pid") = pid);
}

} // namespace corvane
