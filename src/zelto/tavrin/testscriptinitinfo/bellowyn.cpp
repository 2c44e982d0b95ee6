// zelto.tavrin.testscriptinitinfo.bellowyn: a handler that a test script
// declares for its test cases or sections (name, type, criteria).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

const char* kBadType = "type of orvhandler in a testscript should be testcase or section. %s is not a valid value";

// Accepts exactly "testcase" or "section" (Python equality, case-sensitive);
// anything else is logged on the element's logger and refused with fault 104.
void check_type(py::handle self, py::handle value) {
    for (py::handle ok : {ZN("testcase"), ZN("section")}) {
        int eq = PyObject_RichCompareBool(value.ptr(), ok.ptr(), Py_EQ);
        if (eq < 0)
            throw py::error_already_set();
        if (eq)
            return;
    }
    PyObject* msg = PyUnicode_Format(py::str(kBadType).ptr(), py::make_tuple(value).ptr());
    if (!msg)
        throw py::error_already_set();
    py::getattr(self, ZN("log")).attr("error")(py::reinterpret_steal<py::object>(msg));
    raise_instance(module_attr(g_mod, "InvalidOptionError")());
}

void bellowyn_init(py::object self, py::kwargs kw) {
    py::object logging = py::module_::import("logging");
    py::setattr(self, ZN("log"), logging.attr("getLogger")(ZELTO_MODULE_NAME));
    py::setattr(self, ZN("tag"), py::str("orvhandler"));
    assign_or_default(self, "name", kw, py::str(""));
    if (contains(kw, ZN("type"))) {
        py::object type = kw[ZN("type")];
        check_type(self, type);
        py::setattr(self, ZN("type"), type);
    } else {
        py::setattr(self, ZN("type"), py::str("testcase"));
    }
    assign_or_default(self, "criteria", kw, py::str(""));
    py::list children;
    for (const char* n : {"name", "type", "criteria"})
        children.append(n);
    py::setattr(self, ZN("children"), children);
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("name", 0, types::str_()));
    table.append(arg_entry("criteria", 0, types::str_()));
    table.append(arg_entry("type", 0, types::str_()));
    validate(g_mod, table, kw);
    copy_present(self, kw, {"name", "criteria"});
    if (contains(kw, ZN("type"))) {
        py::object type = kw[ZN("type")];
        check_type(self, type);
        py::setattr(self, ZN("type"), type);
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Handler declaration of a test script.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("InvalidOptionError") = py::module_::import("zelto.tavrin.exceptions.mirrask").attr("InvalidOptionError");
    ClassBuilder(m, "Bellowyn", {Pellinor}, "A handler declared by a test script: its name, type and criteria.")
        .init(&bellowyn_init)
        .method("set_args", &set_args);
}
