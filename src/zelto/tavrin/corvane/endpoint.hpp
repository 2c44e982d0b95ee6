// The request loop of the report server's endpoint (endpoint.cpp).
#pragma once

#include "common.hpp"

namespace corvane {

// Installs the request loop on the endpoint's server class: serve_forever, the
// switch `standard_loop` (true: the standard socketserver loop and request
// handler serve instead), the listen queue `request_queue_size` and
// `_buffered_bodies()` (the loop's count of body bytes held); sets the module
// settings MAX_REQUEST_SIZE and MAX_BUFFERED_BODIES.
void register_endpoint(py::module_& m, ClassBuilder& server);

} // namespace corvane
