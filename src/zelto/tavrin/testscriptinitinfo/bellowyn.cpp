// zelto.tavrin.testscriptinitinfo.bellowyn: a handler that a test script
// declares for its test cases or sections (name, type, criteria).
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// percent_format fills the %s with the rejected value before the message is logged.
const char* kBadType =
    "type of orvhandler in a testscript should be testcase or section. %s is not a valid value";

// Accepts exactly "testcase" or "section" (Python equality, case-sensitive);
// anything else is logged on the element's logger and refused with fault 104.
void check_type(py::handle self, py::handle value) {
    // Python equality is used; a negative result means __eq__ raised, and that error is rethrown
    // unchanged.
    for (py::handle ok : {ZN("testcase"), ZN("section")}) {
        int eq = PyObject_RichCompareBool(value.ptr(), ok.ptr(), Py_EQ);
        if (eq < 0)
            throw py::error_already_set();
        if (eq)
            return;
    }
    // The error is logged before it is raised, and the InvalidOptionError is built without
    // arguments.
    py::getattr(self, ZN("log")).attr("error")(percent_format(kBadType, py::make_tuple(value)));
    raise_instance(bound("InvalidOptionError")());
}

// The logging module is imported only when the first Bellowyn is constructed.
ImportOnUse g_logging{"logging"};

// name and criteria default to "", and a missing type becomes "testcase" without a check. A
// supplied bad type raises after log, tag and name are already set on the instance.
void bellowyn_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("log"), g_logging.get().attr("getLogger")(ZELTO_MODULE_NAME));
    py::setattr(self, ZN("tag"), py::str("orvhandler"));
    py::setattr(self, ZN("name"), contains(kw, ZN("name")) ? py::object(kw[ZN("name")]) : py::str(""));
    if (contains(kw, ZN("type"))) {
        py::object type = kw[ZN("type")];
        check_type(self, type);
        py::setattr(self, ZN("type"), type);
    } else {
        py::setattr(self, ZN("type"), py::str("testcase"));
    }
    py::setattr(self, ZN("criteria"),
                contains(kw, ZN("criteria")) ? py::object(kw[ZN("criteria")]) : py::str(""));
    // The children order is set on each instance here rather than through ClassBuilder.
    py::setattr(self, ZN("children"), name_list({"name", "type", "criteria"}));
}

const ArgTable kSetArgs = {
    {"name", Optional, Str},
    {"criteria", Optional, Str},
    {"type", Optional, Str},
};

// name and criteria are copied before type is checked, so a bad type still leaves those two
// changed.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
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
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.exceptions.mirrask", {"InvalidOptionError"});
    ClassBuilder(m, "Bellowyn", {Pellinor},
                 "A handler declared by a test script: its name, type and criteria.")
        .init(&bellowyn_init)
        .method("set_args", &set_args);
}
