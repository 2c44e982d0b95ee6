// zelto.tavrin.testscript.harvel: the test-case result, with its subtests and
// its pre-test-case and post-test-case handler sections.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;
py::handle g_cls;

// The id a result is known by: the "name" entry of its init info's id record.
py::object result_id(py::handle result) {
    return py::getattr(result, ZN("initinfo")).attr("id").attr("attrs")[py::str("name")];
}

void harvel_init(py::object self, py::object tcid, py::kwargs kw) {
    py::handle super_ = reinterpret_cast<PyObject*>(&PySuper_Type);
    super_(g_cls, self).attr("__init__")();
    py::setattr(self, ZN("tag"), py::str("testcase"));
    py::setattr(self, ZN("pretestcasehandlers"), py::list());
    py::setattr(self, ZN("subtests"), py::list());
    py::setattr(self, ZN("posttestcasehandlers"), py::list());
    py::object id = py::getattr(self, ZN("initinfo")).attr("id");
    id.attr("attrs")[py::str("name")] = tcid;
    py::setattr(id, ZN("idtypechoice"), py::str("tc"));
    py::setattr(id, ZN("idtypevalue"), tcid);
    self.attr("set_args")(**kw);
}

py::object get_subtest(py::object self, py::object id) {
    for (py::handle subtest : py::getattr(self, ZN("subtests")))
        if (py_equal(result_id(subtest), id))
            return py::reinterpret_borrow<py::object>(subtest);
    return py::none();
}

py::object add_subtest(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("subtcid", 1, types::str_()));
    table.append(arg_entry("variance", 0, types::str_()));
    table.append(arg_entry("name", 0, types::str_()));
    table.append(arg_entry("xref", 0, types::dict_()));
    table.append(arg_entry("id", 0, types::dict_()));
    validate(g_mod, table, kw);
    py::object subtest = module_attr(g_mod, "Kelvorn")(kw["subtcid"]);
    subtest.attr("set_args")(**kw);
    py::getattr(self, ZN("subtests")).attr("append")(subtest);
    return subtest;
}

bool is_last_subtest_closed(py::object self) { return last_is_stopped(py::getattr(self, ZN("subtests"))); }

py::object get_infrahandler(py::object self, py::object tag, py::object name) {
    static const struct {
        const char* tag;
        const char* list;
    } places[] = {{"pretestcaseHandler", "pretestcasehandlers"},
                  {"posttestcaseHandler", "posttestcasehandlers"},
                  {"harvelHandler", "harvelhandlers"}};
    for (const auto& place : places)
        if (py_equal(tag, py::str(place.tag)))
            return first_with(py::getattr(self, place.list), "name", name);
    return py::none();
}

py::object harvel_repr(py::object self) {
    PyObject* text = PyUnicode_Format(py::str("Testcase(id=%s)").ptr(), py::make_tuple(result_id(self)).ptr());
    if (!text)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object initinfo_of(py::handle self) { return py::getattr(self, ZN("initinfo")); }

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-case result.";
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("log_it") = py::module_::import("zelto.tavrin.toplevel.decorators").attr("log_it");
    py::object Drovane = py::module_::import("zelto.tavrin.testscript.drovane").attr("Drovane");
    m.attr("Drovane") = Drovane;
    m.attr("Kelvorn") = py::module_::import("zelto.tavrin.testscript.kelvorn").attr("Kelvorn");

    py::list children;
    for (const char* n : {"pretestcasehandlers", "starttime", "initinfo", "runinfo", "setup", "test", "sections",
                          "subtests", "cleanup", "result", "harvelhandlers", "stoptime", "runtime",
                          "posttestcasehandlers", "orvhandlers", "pause"})
        children.append(n);

    ClassBuilder cls(m, "Harvel", {Drovane}, "Result of one test case.");
    g_cls = cls.cls().inc_ref(); // kept for the life of the process, like a method's __class__
    cls.attr("children", children)
        .init(&harvel_init, py::arg("tcid"))
        .method("get_subtest", &get_subtest, py::arg("id"))
        .method("add_subtest", &add_subtest)
        .method("is_last_subtest_closed", &is_last_subtest_closed);
    py::cpp_function lookup(&get_infrahandler, py::name("get_infrahandler"), py::arg("self"), py::arg("tag"),
                            py::arg("name"));
    cls.attr("get_infrahandler", m.attr("log_it")(lookup))
        .method("__repr__", &harvel_repr)
        .property("name", [](py::object self) { return initinfo_of(self).attr("name"); })
        .property("description", [](py::object self) { return initinfo_of(self).attr("description"); })
        .property("path", [](py::object self) { return initinfo_of(self).attr("xref").attr("file"); })
        .property("module", [](py::object) { return py::str(""); });
}
