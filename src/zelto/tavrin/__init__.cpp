// zelto.tavrin: the package module. Holds the logging mode and the logger set-up.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const char* kLogFormat = "%(asctime)s %(levelname)-8s %(name)s: %(message)s";

// Their functions are looked up at each call.
ImportOnUse g_logging{"logging"};
ImportOnUse g_os{"os"};

// Configures the logging of the calling process: a stream handler on the root
// logger (once), and with a logs directory a file handler there as well.
py::object setup_logger(py::object logsdir) {
    py::handle logging = g_logging.get();
    py::object root = logging.attr("getLogger")();
    py::object formatter = logging.attr("Formatter")(kLogFormat);
    bool have_stream = false;
    bool have_file = false;
    // A path stays a Python object: a directory name need not have a UTF-8 form.
    py::object wanted_file = py::none();
    if (!logsdir.is_none()) {
        py::handle os = g_os.get();
        os.attr("makedirs")(logsdir, py::arg("exist_ok") = true);
        wanted_file = os.attr("path").attr("abspath")(os.attr("path").attr("join")(logsdir, "process.log"));
    }
    for (py::handle h : root.attr("handlers")) {
        if (is_instance(h, logging.attr("FileHandler"))) {
            if (!wanted_file.is_none() && py_equal(h.attr("baseFilename"), wanted_file))
                have_file = true;
        } else if (is_instance(h, logging.attr("StreamHandler"))) {
            have_stream = true;
        }
    }
    if (!have_stream) {
        py::object h = logging.attr("StreamHandler")();
        h.attr("setFormatter")(formatter);
        root.attr("addHandler")(h);
    }
    if (!wanted_file.is_none() && !have_file) {
        // Opened at its first record: no empty process.log is left behind.
        py::object h =
            logging.attr("FileHandler")(wanted_file, py::arg("mode") = "a", py::arg("delay") = true);
        h.attr("setFormatter")(formatter);
        root.attr("addHandler")(h);
    }
    root.attr("setLevel")(logging.attr("INFO"));
    return root;
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-report service.";
    m.attr("LoggingMode") = cached_import("enum", "Enum")(
        "LoggingMode", py::make_tuple("SingleFile", "FilePerTestcase"),
        py::arg("module") = m.attr("__name__"), py::arg("qualname") = "LoggingMode");
    m.def("setup_logger", &setup_logger, py::arg("logsdir") = py::none(),
          "Set up the logging of the calling process (stderr, and <logsdir>/process.log when given,\n"
          "created at its first record).");
}
