// zelto.tavrin.testscript: the test-script container, holding the script's
// test cases, common sections, handler sections and summary. The package's
// sub-modules hold the section, step and result elements.
#include "zelto/argtable.hpp"
#include "zelto/countedlist.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The four common sections a script takes, each kept in the list of its name.
constexpr const char* kCommonSections[] = {"commonSetup", "commonVerify", "commonModify", "commonCleanup"};

const FieldTable kTestscriptFields = {
    {"pretesthandlers", Init::list()},
    {"posttesthandlers", Init::list()},
    {"summary", Init::make("Summary")},
};

// The list type of the test cases, which counts its changes.
ImportOnUse g_counted_list{"zelto.tavrin.testscript.harvel", "CountedList"};

void testscript_init(py::object self, py::object logfilepath, py::object logging_mode) {
    py::setattr(self, ZN("tag"), py::str("testscript"));
    py::setattr(self, ZN("_logging"), logging_mode);
    // The server stops a script without starting it: its start is its construction.
    py::object start = bound("get_time")();
    py::setattr(self, ZN("starttime"), start);
    py::object initinfo = bound("TestScriptInitInfo")();
    py::setattr(initinfo.attr("logfile"), ZN("filepath"), logfilepath);
    py::setattr(self, ZN("initinfo"), initinfo);
    py::setattr(self, ZN("testcases"), steal_or_throw(new_counted_list(g_counted_list.get().ptr(), nullptr)));
    for (const char* name : kCommonSections)
        py::setattr(self, name, py::list());
    init_fields(self, kTestscriptFields);
    py::object stop = bound("get_time")();
    py::setattr(self, ZN("stoptime"), stop);
    py::setattr(self, ZN("runtime"), stop - start);
}

const ArgTable kSetArgs = {
    {"taskid", Optional, Str},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    if (contains(kw, "taskid"))
        py::setattr(py::getattr(self, ZN("initinfo")), ZN("taskid"), kw["taskid"]);
}

// The test-case result module's indexed look-up: the first result of a list
// whose id (initinfo.id.attrs["name"]) equals the one asked for, else None.
using FirstWithId = PyObject* (*)(PyObject* owner, PyObject* items, PyObject* id);
FirstWithId first_with_id = nullptr;

py::object get_testcase(py::object self, py::object id) {
    py::object testcases = py::getattr(self, ZN("testcases"));
    return steal_or_throw(first_with_id(self.ptr(), testcases.ptr(), id.ptr()));
}

const ArgTable kAddTestcaseArgs = {
    {"tcid", Mandatory, Str},
};

py::object add_testcase(py::object self, py::kwargs kw) {
    validate(kAddTestcaseArgs, kw);
    py::dict rest;
    for (auto item : kw)
        if (!py_equal(py::reinterpret_borrow<py::object>(item.first), py::str("tcid")))
            rest[item.first] = item.second;
    py::object testcase = bound("Harvel")(kw["tcid"], **rest);
    py::getattr(self, ZN("testcases")).attr("append")(testcase);
    // The new test case has no parent yet, so it cannot record a script name
    // itself; this script is the one it names.
    if (contains(kw, "scriptname"))
        py::setattr(py::getattr(self, ZN("initinfo")).attr("script"), ZN("name"), kw["scriptname"]);
    return testcase;
}

py::object get_subtest(py::object self, py::object id) {
    for (py::handle testcase : py::getattr(self, ZN("testcases"))) {
        py::object subtest = testcase.attr("get_subtest")(id);
        if (truthy(subtest))
            return subtest;
    }
    return py::none();
}

py::object get_thessik(py::object self, py::object id) {
    for (const char* name : kCommonSections) {
        py::object section = first_with(py::getattr(self, name), "name", id);
        if (!section.is_none())
            return section;
    }
    return py::none();
}

const ArgTable kAddThessikArgs = {
    {"sectionid", Mandatory, Str},
};

// Only the four common sections open directly in a script; any other id gives None.
py::object add_thessik(py::object self, py::kwargs kw) {
    validate(kAddThessikArgs, kw);
    py::object sectionid = kw["sectionid"];
    for (const char* name : kCommonSections) {
        if (!py_equal(sectionid, py::str(name)))
            continue;
        py::object section = bound("Thessik")(sectionid);
        section.attr("set_args")(**kw);
        py::getattr(self, name).attr("append")(section);
        return section;
    }
    return py::none();
}

py::object get_infrahandler(py::object self, py::object tag, py::object name) {
    if (py_equal(tag, py::str("pretestHandler")))
        return first_with(py::getattr(self, ZN("pretesthandlers")), "name", name);
    if (py_equal(tag, py::str("posttestHandler")))
        return first_with(py::getattr(self, ZN("posttesthandlers")), "name", name);
    return py::none();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-script container, and the section, step and result elements of a script.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.utils.utils", {"get_time"});
    bind_from(m, "zelto.tavrin.testscriptinitinfo", {"TestScriptInitInfo"});
    bind_from(m, "zelto.tavrin.results.summary", {"Summary"});
    bind_from(m, "zelto.tavrin.testscript.harvel", {"Harvel"});
    py::capsule lookup =
        py::reinterpret_borrow<py::object>(cached_import("zelto.tavrin.testscript.harvel", "_first_with_id"));
    first_with_id = *static_cast<FirstWithId*>(lookup.get_pointer());
    bind_from(m, "zelto.tavrin.testscript.thessik", {"Thessik"});

    ClassBuilder(m, "TestScript", {Pellinor}, "Container of one test script.")
        .children({"starttime", "initinfo", "pretesthandlers", "commonSetup", "commonVerify", "commonModify",
                   "testcases", "commonCleanup", "posttesthandlers", "summary", "stoptime", "runtime"})
        .init(&testscript_init, py::arg("logfilepath"), py::arg("logging_mode"))
        .property(
            "taskid", [](py::object self) { return py::getattr(self, ZN("initinfo")).attr("taskid"); },
            [](py::object self, py::object value) {
                py::setattr(py::getattr(self, ZN("initinfo")), ZN("taskid"), value);
            })
        .method("set_args", &set_args)
        .method("get_testcase", &get_testcase, py::arg("id"))
        .method("add_testcase", &add_testcase)
        .method("get_subtest", &get_subtest, py::arg("id"))
        .method("get_thessik", &get_thessik, py::arg("id"))
        .method("add_thessik", &add_thessik)
        .method("get_infrahandler", &get_infrahandler, py::arg("tag"), py::arg("name"));
}
