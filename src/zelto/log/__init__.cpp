// zelto.log: logging of the product family.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const char* kFormat = "%(asctime)s %(levelname)s %(name)s: %(message)s";

py::handle file_handler_cls;
py::handle formatter_cls;

// Appends to the file (several processes may share it after a fork); the
// stream is flushed after every record, so the file is readable at once.
void task_log_handler_init(py::object self, py::object path) {
    file_handler_cls.attr("__init__")(self, path, py::arg("mode") = "a", py::arg("encoding") = "utf-8",
                                      py::arg("errors") = "backslashreplace");
    self.attr("setFormatter")(formatter_cls(kFormat));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Logging of the product family: the task log handler.";
    py::module_ logging = py::module_::import("logging");
    file_handler_cls = py::object(logging.attr("FileHandler")).release();
    formatter_cls = py::object(logging.attr("Formatter")).release();
    ClassBuilder(m, "TaskLogHandler", {file_handler_cls},
                 "A file handler that appends every record to the task log file, one readable line each.")
        .init(&task_log_handler_init, py::arg("path"));
}
