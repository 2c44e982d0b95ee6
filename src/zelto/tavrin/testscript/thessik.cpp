// zelto.tavrin.testscript.thessik: the test-section element (setup, cleanup,
// section and the four common sections), with its checkpoints, handlers,
// common subsections and steps. Written in the fixed order of `children`.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

py::object now() { return module_attr(g_mod, "get_time")(); }

void thessik_init(py::object self, py::object tag) {
    py::setattr(self, ZN("name"), py::none());
    py::object valid = py::getattr(py::type::handle_of(self), ZN("valid_section_tags"));
    py::setattr(self, ZN("tag"), contains(valid, tag) ? tag : py::str("section"));
    py::setattr(self, ZN("name"), tag);
    py::setattr(self, ZN("starttime"), now());
    py::setattr(self, ZN("xref"), module_attr(g_mod, "XRef")());
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("checkpoints"), py::list());
    py::setattr(self, ZN("result"), module_attr(g_mod, "Result")());
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::none());
    py::setattr(self, ZN("orvhandlers"), py::list());
    py::setattr(self, ZN("pause"), py::none());
    py::setattr(self, ZN("verricks"), py::list());
    py::setattr(self, ZN("quorras"), py::list());
    py::setattr(self, ZN("extra"), py::dict());
}

py::list set_args_table() {
    py::list t;
    t.append(arg_entry("xref", 0, types::dict_()));
    t.append(arg_entry("logfile", 0, types::dict_()));
    t.append(arg_entry("runinfo", 0, types::dict_()));
    t.append(arg_entry("checkpoint", 0, types::dict_()));
    t.append(arg_entry("result", 0, types::dict_()));
    t.append(arg_entry("orvhandlers", 0, types::dict_()));
    t.append(arg_entry("pause", 0, types::str_()));
    t.append(arg_entry("verricks", 0, types::dict_()));
    t.append(arg_entry("extra", 0, types::dict_()));
    t.append(arg_entry("description", 0, types::str_()));
    return t;
}

void set_args(py::object self, py::kwargs kw) {
    validate(g_mod, set_args_table(), kw);
    // Only a plain section takes a name; the others keep their tag as name.
    if (contains(kw, "name") && py_equal(py::getattr(self, ZN("tag")), py::str("section")))
        py::setattr(self, ZN("name"), kw["name"]);
    for (const char* key : {"xref", "logfile", "runinfo"}) {
        py::str k(key);
        if (contains(kw, k))
            set_args_from(py::getattr(self, k), kw[k]);
    }
    if (contains(kw, "checkpoint")) {
        py::object checkpoint = call_with_members(module_attr(g_mod, "Checkpoint"), kw["checkpoint"]);
        py::getattr(self, ZN("checkpoints")).attr("append")(checkpoint);
    }
    if (contains(kw, "result"))
        set_args_from(py::getattr(self, ZN("result")), kw["result"]);
    // `orvhandlers`, `pause` and `verricks` are checked above and otherwise left
    // alone: the lists are filled by the handler events and add_verrick only.
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
    if (contains(kw, "description"))
        set_extra_description(self, kw["description"]);
}

py::object add_verrick(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("variance", 0, types::str_()));
    table.append(arg_entry("name", 1, types::str_()));
    table.append(arg_entry("xref", 0, types::dict_()));
    table.append(arg_entry("id", 0, types::dict_()));
    validate(g_mod, table, kw);
    py::object sub = module_attr(g_mod, "Verrick")();
    py::object name = kw["name"];
    py::setattr(sub, ZN("name"), name);
    py::object id_attrs = py::getattr(py::getattr(sub, ZN("id")), ZN("attrs"));
    if (PyObject_SetItem(id_attrs.ptr(), py::str("name").ptr(), name.ptr()) < 0)
        throw py::error_already_set();
    sub.attr("set_args")(**kw);
    py::getattr(self, ZN("verricks")).attr("append")(sub);
    return sub;
}

py::object get_verrick(py::object self, py::object tcid) {
    for (py::handle sub : py::getattr(self, ZN("verricks"))) {
        py::object id_attrs = py::getattr(py::getattr(sub, ZN("id")), ZN("attrs"));
        py::object name = id_attrs[py::str("name")];
        if (py_equal(name, tcid))
            return py::reinterpret_borrow<py::object>(sub);
    }
    return py::none();
}

bool is_last_verrick_closed(py::object self) { return last_is_stopped(py::getattr(self, ZN("verricks"))); }

py::object thessik_repr(py::object self) {
    py::object tag = py::getattr(self, ZN("tag"));
    py::object name = py::getattr(self, ZN("name"));
    if (truthy(name))
        return py::str("Thessik(tag='") + to_str(tag) + py::str("', name='") + to_str(name) + py::str("')");
    PyObject* r = PyUnicode_Format(py::str("Thessik(tag='%s', name='')").ptr(), tag.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-section element.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("XRef") = infra.attr("XRef");
    m.attr("LogFile") = infra.attr("LogFile");
    m.attr("Checkpoint") = infra.attr("Checkpoint");
    m.attr("OrvHandler") = py::module_::import("zelto.tavrin.handlers").attr("OrvHandler");
    m.attr("Quorra") = py::module_::import("zelto.tavrin.testscript.quorra").attr("Quorra");
    m.attr("Verrick") = py::module_::import("zelto.tavrin.testscript.verrick").attr("Verrick");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Result") = py::module_::import("zelto.tavrin.testscript.result").attr("Result");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    py::list children;
    for (const char* n : {"starttime", "name", "description", "xref", "logfile", "runinfo", "checkpoints",
                          "result", "stoptime", "runtime", "orvhandlers", "pause", "verricks", "quorras"})
        children.append(n);
    py::list common;
    for (const char* t : {"commonSetup", "commonVerify", "commonCleanup", "commonModify"})
        common.append(t);
    py::list valid;
    for (const char* t : {"setup", "cleanup", "section"})
        valid.append(t);
    for (py::handle t : common)
        valid.append(t);

    ClassBuilder(m, "Thessik", {Pellinor}, "A section of a test, or one of a test script's common sections.")
        .attr("children", children)
        .attr("common_section_tags", common)
        .attr("valid_section_tags", valid)
        .init(&thessik_init, py::arg("tag") = "section")
        .method("set_args", &set_args)
        .method("add_verrick", &add_verrick)
        .method("get_verrick", &get_verrick, py::arg("tcid"))
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(g_mod, self, kw); })
        .method("get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
                py::arg("tsid"))
        .method("is_last_verrick_closed", &is_last_verrick_closed)
        .method("__repr__", &thessik_repr)
        .property("description", [](py::object self) { return extra_entry(self, "description"); })
        .property("path", [](py::object self) { return py::getattr(self, ZN("xref")).attr("file"); })
        .property("module", [](py::object self) { return extra_entry(self, "module"); });
}
