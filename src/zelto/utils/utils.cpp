// zelto.utils.utils: the family's time source.
#include "zelto/module.hpp"

namespace py = pybind11;

ZELTO_MODULE(m) {
    m.doc() = "Product-family utilities: the time source.";
    // Resolved now, while the module loads.
    py::object now = py::module_::import("datetime").attr("datetime").attr("now");
    m.def(
        "get_time", [now]() { return now(); }, "Current local date and time (naive, with microseconds).");
}
