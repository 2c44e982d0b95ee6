// zelto.tavrin.testscript.thessik: the test-section element (setup, cleanup,
// section and the four common sections), with its checkpoints, handlers,
// common subsections and steps. Written in the fixed order of `children`.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

// Python's `a == b` (no identity short cut).
bool py_eq(py::handle a, py::handle b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (!r)
        throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}

// The interpreter's text for a callable in call errors: "module.qualname()".
std::string function_text(py::handle fn) {
    py::object qualname = get_optional_attr(fn, ZN("__qualname__"));
    if (!qualname)
        return utf8(fn) + "()";
    py::object module = get_optional_attr(fn, ZN("__module__"));
    if (module && PyUnicode_Check(module.ptr()) && utf8(module) != "builtins")
        return utf8(module) + "." + utf8(qualname) + "()";
    return utf8(qualname) + "()";
}

// fn(**mapping): the mapping's members as named values, with the interpreter's
// own refusals of a value that is no mapping and of keys that are not text.
py::object call_with_members(py::handle fn, py::handle mapping) {
    py::dict kw;
    if (PyDict_Merge(kw.ptr(), mapping.ptr(), 1) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, function_text(fn) + " argument after ** must be a mapping, not " +
                                   Py_TYPE(mapping.ptr())->tp_name);
    }
    for (auto item : kw)
        if (!PyUnicode_Check(item.first.ptr()))
            raise(PyExc_TypeError, "keywords must be strings");
    PyObject* r = PyObject_Call(fn.ptr(), py::tuple().ptr(), kw.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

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
    if (contains(kw, "name") && py_eq(py::getattr(self, ZN("tag")), py::str("section")))
        py::setattr(self, ZN("name"), kw["name"]);
    for (const char* key : {"xref", "logfile", "runinfo"}) {
        py::str k(key);
        if (contains(kw, k))
            call_with_members(py::getattr(self, k).attr("set_args"), kw[k]);
    }
    if (contains(kw, "checkpoint")) {
        py::object checkpoint = call_with_members(module_attr(g_mod, "Checkpoint"), kw["checkpoint"]);
        py::getattr(self, ZN("checkpoints")).attr("append")(checkpoint);
    }
    if (contains(kw, "result"))
        call_with_members(py::getattr(self, ZN("result")).attr("set_args"), kw["result"]);
    // `orvhandlers`, `pause` and `verricks` are checked above and otherwise left
    // alone: the lists are filled by the handler events and add_verrick only.
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
    if (contains(kw, "description")) {
        py::object v = kw["description"];
        py::object text = truthy(v) ? v : py::str("");
        py::object extra = py::getattr(self, ZN("extra"));
        if (PyObject_SetItem(extra.ptr(), py::str("description").ptr(), text.ptr()) < 0)
            throw py::error_already_set();
    }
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
        if (py_eq(name, tcid))
            return py::reinterpret_borrow<py::object>(sub);
    }
    return py::none();
}

py::object add_quorra(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("id", 1, types::str_()));
    table.append(arg_entry("name", 1, types::str_()));
    validate(g_mod, table, kw);
    py::object step = module_attr(g_mod, "Quorra")();
    step.attr("set_args")(**kw);
    py::getattr(self, ZN("quorras")).attr("append")(step);
    return step;
}

py::object get_quorra(py::object self, py::object tsid) {
    for (py::handle step : py::getattr(self, ZN("quorras")))
        if (py_eq(py::getattr(step, ZN("id")), tsid))
            return py::reinterpret_borrow<py::object>(step);
    return py::none();
}

bool is_last_verrick_closed(py::object self) {
    py::object subs = py::getattr(self, ZN("verricks"));
    Py_ssize_t n = py::len(subs);
    if (n == 0)
        return true;
    return truthy(subs[py::int_(n - 1)].attr("isstopped")());
}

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

// An entry of `extra`; "" when it cannot be had for any reason.
py::object extra_entry(py::object self, const char* key) {
    try {
        py::object value = py::getattr(self, ZN("extra"))[py::str(key)];
        return value;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return py::str("");
    }
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m;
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
        .method("add_quorra", &add_quorra)
        .method("get_quorra", &get_quorra, py::arg("tsid"))
        .method("is_last_verrick_closed", &is_last_verrick_closed)
        .method("__repr__", &thessik_repr)
        .property("description", [](py::object self) { return extra_entry(self, "description"); })
        .property("path", [](py::object self) { return py::getattr(self, ZN("xref")).attr("file"); })
        .property("module", [](py::object self) { return extra_entry(self, "module"); });
}
