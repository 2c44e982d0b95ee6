// The XML-RPC codec of the report server's endpoint (marshal.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

// OrphanFreeSimpleXMLRPCServer._marshaled_dispatch(data, dispatch_method=None,
// path=None): one request body in, the reply body out, as bytes.
pybind11::object marshaled_dispatch(pybind11::object self, pybind11::object data,
                                    pybind11::object dispatch_method, pybind11::object path);

// The standard dispatcher's answer to a name it serves nothing under.
[[noreturn]] void unsupported_method(pybind11::handle method);

// Corvane._dispatch(method, params): an allow-listed operation, looked up on
// the server object and called; its log lines are flushed once, before the reply.
pybind11::object corvane_dispatch(pybind11::object self, pybind11::object method, pybind11::object params);

} // namespace corvane
