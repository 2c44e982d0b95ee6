// The XML-RPC codec of the report server's endpoint (marshal.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

// OrphanFreeSimpleXMLRPCServer._marshaled_dispatch(data, dispatch_method=None,
// path=None): one request body in, the reply body out, as bytes.
pybind11::object marshaled_dispatch(pybind11::object self, pybind11::object data,
                                    pybind11::object dispatch_method, pybind11::object path);

} // namespace corvane
