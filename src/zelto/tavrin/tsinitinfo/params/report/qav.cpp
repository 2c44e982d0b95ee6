// zelto.tavrin.tsinitinfo.params.report.qav: two report options of a test
// suite (report alignment errors, report traceback errors).
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kQavFields = {
    {"tag", Init::text("qav")},
    {"alignment", Init::none()},
    {"traceback", Init::none()},
};

void qav_init(py::object self, py::kwargs kw) {
    init_fields(self, kQavFields);
    // A given option must be exactly True or False; 1, "" or None are refused.
    for (py::handle key : {ZN("alignment"), ZN("traceback")}) {
        if (!contains(kw, key))
            continue;
        py::object value = kw[key];
        if (!PyBool_Check(value.ptr()))
            raise_instance(bound("InvalidOptionError")());
        py::setattr(self, key, value);
    }
}

const ArgTable kSetArgs = {
    {"alignment", Optional, Bool},
    {"traceback", Optional, Bool},
};

void set_args(py::object self, py::kwargs kw) {
    validate_and_assign(self, kSetArgs, kw);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Error-reporting options of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.exceptions.mirrask", {"InvalidOptionError"});
    ClassBuilder(m, "QAV", {Pellinor}, "Whether alignment and traceback errors are reported.")
        .init(&qav_init)
        .method("set_args", &set_args);
}
