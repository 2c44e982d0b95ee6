// zelto.tavrin.testscript.quorra: the test-step element. Steps nest to any
// depth through their `quorras` list and are written by the reflective writer
// in the order their constructor assigns their values.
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
        if (contains(kw, key) && py_eq(py::getattr(self, ZN("tag")), py::str("step")))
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
            call_with_members(py::getattr(self, k).attr("set_args"), kw[k]);
    }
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

} // namespace

ZELTO_MODULE(m) {
    g_mod = m;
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
        .method("add_quorra", &add_quorra)
        .method("get_quorra", &get_quorra, py::arg("tsid"));
}
