// zelto.tavrin.testscript.verrick: the common-subsection element, a named part
// of one of a test script's common sections. Written by the reflective writer
// in the order its constructor assigns its values.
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

void verrick_init(py::object self, py::object tag) {
    py::setattr(self, ZN("tag"), tag);
    py::object start = now();
    py::setattr(self, ZN("starttime"), start);
    py::setattr(self, ZN("xref"), module_attr(g_mod, "XRef")());
    py::setattr(self, ZN("id"), module_attr(g_mod, "Id")());
    py::setattr(self, ZN("name"), py::str(""));
    py::setattr(self, ZN("description"), py::str(""));
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")());
    py::setattr(self, ZN("runinfo"), module_attr(g_mod, "RunInfo")());
    py::setattr(self, ZN("result"), module_attr(g_mod, "Result")());
    py::object stop = now();
    py::setattr(self, ZN("stoptime"), stop);
    py::setattr(self, ZN("runtime"), stop - start);
    py::setattr(self, ZN("quorras"), py::list());
    py::setattr(self, ZN("extra"), py::dict());
}

py::list set_args_table() {
    py::list t;
    t.append(arg_entry("logfile", 0, types::dict_()));
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("description", 0, types::str_()));
    t.append(arg_entry("xref", 0, types::dict_()));
    t.append(arg_entry("id", 0, types::dict_()));
    t.append(arg_entry("abort", 0, types::dict_()));
    t.append(arg_entry("comment", 0, types::str_()));
    t.append(arg_entry("diag", 0, types::str_()));
    t.append(arg_entry("error", 0, types::dict_()));
    t.append(arg_entry("pivrin", 0, types::dict_()));
    t.append(arg_entry("pause", 0, types::dict_()));
    t.append(arg_entry("unpause", 0, types::int_or_str()));
    t.append(arg_entry("extra", 0, types::dict_()));
    return t;
}

void set_args(py::object self, py::kwargs kw) {
    validate(g_mod, set_args_table(), kw);
    if (contains(kw, "logfile"))
        call_with_members(py::getattr(self, ZN("logfile")).attr("set_args"), kw["logfile"]);
    if (contains(kw, "name"))
        py::setattr(self, ZN("name"), kw["name"]);
    if (contains(kw, "description")) {
        py::object v = kw["description"];
        py::setattr(self, ZN("description"), PyUnicode_Check(v.ptr()) && truthy(v) ? v : py::str(""));
    }
    if (contains(kw, "xref"))
        call_with_members(py::getattr(self, ZN("xref")).attr("set_args"), kw["xref"]);
    // The run information sees every named value of the call and keeps what it knows.
    py::getattr(self, ZN("runinfo")).attr("set_args")(**kw);
    if (contains(kw, "id"))
        call_with_members(py::getattr(self, ZN("id")).attr("set_args"), kw["id"]);
    if (contains(kw, "result"))
        py::getattr(self, ZN("result")).attr("set_args")(**kw);
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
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

py::object verrick_repr(py::object self) {
    py::object id_name = py::getattr(py::getattr(self, ZN("id")), ZN("attrs"))[py::str("name")];
    return py::str("SubSection(id='") + to_str(id_name) + py::str("', name='") +
           to_str(py::getattr(self, ZN("name"))) + py::str("')");
}

py::object path_of(py::object self) { return py::getattr(py::getattr(self, ZN("xref")), ZN("file")); }

// The "module" entry of `extra`; "" when it cannot be had for any reason.
py::object module_of(py::object self) {
    try {
        py::object value = py::getattr(self, ZN("extra"))[py::str("module")];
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
    m.doc() = "Common-subsection element.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    py::module_ infra = py::module_::import("zelto.tavrin.infra");
    m.attr("XRef") = infra.attr("XRef");
    m.attr("LogFile") = infra.attr("LogFile");
    m.attr("Id") = py::module_::import("zelto.tavrin.initinfo.id").attr("Id");
    m.attr("RunInfo") = py::module_::import("zelto.tavrin.runinfo").attr("RunInfo");
    m.attr("Result") = py::module_::import("zelto.tavrin.testscript.result").attr("Result");
    m.attr("Quorra") = py::module_::import("zelto.tavrin.testscript.quorra").attr("Quorra");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    py::list parents;
    for (const char* t : {"commonSetup", "commonModify", "commonVerify", "commonCleanup"})
        parents.append(t);
    ClassBuilder(m, "Verrick", {Pellinor}, "One common subsection of a common section.")
        .attr("valid_parents", parents)
        .init(&verrick_init, py::arg("tag") = "subSection")
        .method("set_args", &set_args)
        .method("__repr__", &verrick_repr)
        .method("add_quorra", &add_quorra)
        .method("get_quorra", &get_quorra, py::arg("tsid"))
        .property("path", &path_of)
        .property("module", &module_of);
}
