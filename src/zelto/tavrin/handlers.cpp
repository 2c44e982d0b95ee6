// zelto.tavrin.handlers: elements that record handler activity — one run of a
// handler procedure, and one infrastructure handler section with its init info.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::object now() {
    // Each call reads the clock again through get_time, so two calls can give different times.
    return bound("get_time")();
}

// Any value that tests false (None, "", 0) gives the fallback. For example, tag="" gives
// "orvhandler".
py::object or_default(py::handle value, const char* fallback) {
    if (truthy(value))
        return py::reinterpret_borrow<py::object>(value);
    return py::str(fallback);
}

// Placeholder stop time and run time until the element is stopped.
void stamp_stop(py::object self) {
    // `starttime` must already be set, because runtime is stoptime minus starttime. Right after
    // construction, runtime is only the small gap between two clock readings.
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::getattr(self, ZN("stoptime")) - py::getattr(self, ZN("starttime")));
}

const FieldTable kOrvhandlerFields = {
    {"starttime", Init::now()},
    {"name", Init::text("")},
    {"condition", Init::text("")},
    {"runinfo", Init::none()},
};

// The fields are set before stamp_stop so that `starttime` exists when the runtime is worked out.
void orvhandler_init(py::object self, py::object tag) {
    py::setattr(self, ZN("tag"), or_default(tag, "orvhandler"));
    init_fields(self, kOrvhandlerFields);
    stamp_stop(self);
}

const ArgTable kOrvhandlerArgs = {
    {"name", Optional, Str},
    {"condition", Optional, Str},
};

void orvhandler_set_args(py::object self, py::kwargs kw) {
    validate_and_assign(self, kOrvhandlerArgs, kw);
}

void section_init(py::object self, py::object tag, py::object name) {
    py::setattr(self, ZN("tag"), or_default(tag, "infrahandler"));
    py::setattr(self, ZN("name"), or_default(name, "noname"));
    // Set before stamp_stop, which reads it.
    py::setattr(self, ZN("starttime"), now());
    stamp_stop(self);
    py::setattr(self, ZN("runinfo"), bound("RunInfo")());
    py::setattr(self, ZN("initinfo"), bound("InfraHandlerInitInfo")());
}

py::object section_repr(py::object self) {
    py::tuple values = py::make_tuple(py::getattr(self, ZN("tag")), py::getattr(self, ZN("name")));
    // Both values are passed in one tuple, so %s gives their text form. Example:
    // InfraHandlerSection(tag='infrahandler', name='noname').
    return percent_format("InfraHandlerSection(tag='%s', name='%s')", values);
}

void section_initinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    // A fresh LogFile with its default tag "logfile", begin 0 and size -1.
    py::setattr(self, ZN("logfile"), bound("LogFile")());
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Handler elements: a handler run, an infra handler section and the section's init info.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"LogFile"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    ClassBuilder(m, "OrvHandler", {Pellinor}, "One run of a handler procedure.")
        .init(&orvhandler_init, py::arg("tag") = py::none())
        .method("set_args", &orvhandler_set_args);

    ClassBuilder(m, "InfraHandlerInitInfo", {Pellinor}, "Init info of an infra handler section.")
        .init(&section_initinfo_init);

    ClassBuilder(m, "InfraHandlerSection", {Pellinor}, "One run of an infrastructure handler phase.")
        .init(&section_init, py::arg("tag") = py::none(), py::arg("name") = py::none())
        .method("__repr__", &section_repr);
}
