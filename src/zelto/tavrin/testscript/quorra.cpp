// zelto.tavrin.testscript.quorra: the test-step element. Steps nest to any
// depth through their `quorras` list and are written by the reflective writer
// in the order their constructor assigns their values.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

py::object now() { return module_attr(g_mod, "get_time")(); }

void quorra_init(py::object self, py::object tag) {
    py::setattr(self, ZN("name"), py::none());
    py::object valid = py::getattr(py::type::handle_of(self), ZN("valid_section_tags"));
    py::setattr(self, ZN("tag"), contains(valid, tag) ? tag : py::str("step"));
    py::setattr(self, ZN("name"), tag);
    py::setattr(self, ZN("id"), py::str("step1"));
    py::setattr(self, ZN("index"), py::str("0"));
    py::setattr(self, ZN("description"), py::str(""));
    py::setattr(self, ZN("continue_"), py::bool_(false));
    py::setattr(self, ZN("starttime"), now());
    py::setattr(self, ZN("xref"), module_attr(g_mod, "XRef")());
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("result"), module_attr(g_mod, "Result")());
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::none());
    py::setattr(self, ZN("extra"), py::dict());
    py::setattr(self, ZN("quorras"), py::list());
}

py::list set_args_table() {
    py::list t;
    t.append(arg_entry("xref", 0, types::dict_()));
    t.append(arg_entry("id", 0, types::str_()));
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("index", 0, types::str_()));
    t.append(arg_entry("continue_", 0, types::bool_()));
    t.append(arg_entry("logfile", 0, types::dict_()));
    t.append(arg_entry("runinfo", 0, types::dict_()));
    t.append(arg_entry("result", 0, types::dict_()));
    t.append(arg_entry("extra", 0, types::dict_()));
    t.append(arg_entry("description", 0, types::str_()));
    return t;
}

void set_args(py::object self, py::kwargs kw) {
    validate(g_mod, set_args_table(), kw);
    // The step's own identity is only kept while it is a plain step.
    auto own = [&](const char* key, auto&& apply) {
        if (contains(kw, key) && py_equal(py::getattr(self, ZN("tag")), py::str("step")))
            apply(kw[key]);
    };
    own("id", [&](py::object v) { py::setattr(self, ZN("id"), v); });
    own("name", [&](py::object v) {
        py::setattr(self, ZN("name"), v);
        py::setattr(self, ZN("description"), v);
    });
    own("index", [&](py::object v) { py::setattr(self, ZN("index"), v); });
    own("continue_", [&](py::object v) { py::setattr(self, ZN("continue_"), v); });
    for (const char* key : {"xref", "logfile", "runinfo", "result"}) {
        py::str k(key);
        if (contains(kw, k))
            set_args_from(py::getattr(self, k), kw[k]);
    }
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
    if (contains(kw, "description"))
        set_extra_description(self, kw["description"]);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-step element.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("XRef") = infra.attr("XRef");
    m.attr("LogFile") = infra.attr("LogFile");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Result") = py::module_::import("zelto.tavrin.testscript.result").attr("Result");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    py::list valid;
    valid.append("step");
    ClassBuilder(m, "Quorra", {Pellinor}, "One test step; holds its nested steps in `quorras`.")
        .attr("valid_section_tags", valid)
        .init(&quorra_init, py::arg("tag") = "step")
        .method("set_args", &set_args)
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(g_mod, self, kw); })
        .method("get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
                py::arg("tsid"));
}
