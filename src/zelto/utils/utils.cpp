// zelto.utils.utils: the family's time source.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

ZELTO_MODULE(m) {
    m.doc() = "Product-family utilities: the time source.";
    // Resolved now, while the module loads.
    py::object now = cached_import("datetime", "datetime").attr("now");
    m.def(
        "get_time", [now]() { return now(); }, "Current local date and time (naive, with microseconds).");
}
