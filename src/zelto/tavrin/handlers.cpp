// zelto.tavrin.handlers: elements that record handler activity — one run of a
// handler procedure, and one infrastructure handler section with its init info.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

py::object now() { return module_attr(g_mod, "get_time")(); }

py::object or_default(py::handle value, const char* fallback) {
    if (truthy(value))
        return py::reinterpret_borrow<py::object>(value);
    return py::str(fallback);
}

// Placeholder stop time and run time until the element is stopped.
void stamp_stop(py::object self) {
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::getattr(self, ZN("stoptime")) - py::getattr(self, ZN("starttime")));
}

void orvhandler_init(py::object self, py::object tag) {
    py::setattr(self, ZN("tag"), or_default(tag, "orvhandler"));
    py::setattr(self, ZN("starttime"), now());
    py::setattr(self, ZN("name"), py::str(""));
    py::setattr(self, ZN("condition"), py::str(""));
    py::setattr(self, ZN("runinfo"), py::none());
    stamp_stop(self);
}

void orvhandler_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("condition", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

void section_init(py::object self, py::object tag, py::object name) {
    py::setattr(self, ZN("tag"), or_default(tag, "infrahandler"));
    py::setattr(self, ZN("name"), or_default(name, "noname"));
    py::setattr(self, ZN("starttime"), now());
    stamp_stop(self);
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("initinfo"), module_attr(g_mod, "InfraHandlerInitInfo")());
}

py::object section_repr(py::object self) {
    py::tuple values = py::make_tuple(py::getattr(self, ZN("tag")), py::getattr(self, ZN("name")));
    py::str form("InfraHandlerSection(tag='%s', name='%s')");
    PyObject* text = PyUnicode_Format(form.ptr(), values.ptr());
    if (!text)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

void section_initinfo_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("initinfo"));
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Handler elements: a handler run, an infra handler section and the section's init info.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("LogFile") = py::module_::import("zelto.tavrin.infra").attr("LogFile");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    ClassBuilder(m, "OrvHandler", {Pellinor}, "One run of a handler procedure.")
        .init(&orvhandler_init, py::arg("tag") = py::none())
        .method("set_args", &orvhandler_set_args);

    ClassBuilder(m, "InfraHandlerInitInfo", {Pellinor}, "Init info of an infra handler section.")
        .init(&section_initinfo_init);

    ClassBuilder(m, "InfraHandlerSection", {Pellinor}, "One run of an infrastructure handler phase.")
        .init(&section_init, py::arg("tag") = py::none(), py::arg("name") = py::none())
        .method("__repr__", &section_repr);
}
