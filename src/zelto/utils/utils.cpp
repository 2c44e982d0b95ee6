// zelto.utils.utils: the family's time source.
#include "zelto/module.hpp"

namespace py = pybind11;

ZELTO_MODULE(m) {
    m.doc() = "Product-family utilities: the time source.";
    m.def(
        "get_time",
        []() {
            static py::handle dt = zelto::cached_import("datetime", "datetime");
            return dt.attr("now")();
        },
        "Current local date and time (naive, with microseconds).");
}
