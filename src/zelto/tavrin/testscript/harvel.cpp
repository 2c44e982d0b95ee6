// zelto.tavrin.testscript.harvel: the test-case result, with its subtests and
// its pre-test-case and post-test-case handler sections.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_cls;

const ArgTable kSubtestArgs = {
    {"subtcid", Mandatory, Str}, {"variance", Optional, Str}, {"name", Optional, Str},
    {"xref", Optional, Dict},    {"id", Optional, Dict},
};

// The id a result is known by: the "name" entry of its init info's id record.
py::object result_id(py::handle result) {
    return py::getattr(result, ZN("initinfo")).attr("id").attr("attrs")[py::str("name")];
}

// A variance given beside the identifier is the id record's; one given inside
// `id` is applied afterwards by set_args and wins.
void keep_variance(py::handle result, py::handle kw) {
    if (contains(kw, ZN("variance")))
        py::getattr(result, ZN("initinfo"))
            .attr("id")
            .attr("set_args")(py::arg("variance") = kw[ZN("variance")]);
}

const FieldTable kHarvelFields = {
    {"tag", Init::text("testcase")},
    {"pretestcasehandlers", Init::list()},
    {"subtests", Init::list()},
    {"posttestcasehandlers", Init::list()},
};

void harvel_init(py::object self, py::object tcid, py::kwargs kw) {
    py::handle super_ = reinterpret_cast<PyObject*>(&PySuper_Type);
    super_(g_cls, self).attr("__init__")();
    init_fields(self, kHarvelFields);
    py::object id = py::getattr(self, ZN("initinfo")).attr("id");
    id.attr("attrs")[py::str("name")] = tcid;
    py::setattr(id, ZN("idtypechoice"), py::str("tc"));
    py::setattr(id, ZN("idtypevalue"), tcid);
    keep_variance(self, kw);
    self.attr("set_args")(**kw);
}

py::object get_subtest(py::object self, py::object id) {
    for (py::handle subtest : py::getattr(self, ZN("subtests")))
        if (py_equal(result_id(subtest), id))
            return py::reinterpret_borrow<py::object>(subtest);
    return py::none();
}

py::object add_subtest(py::object self, py::kwargs kw) {
    validate(kSubtestArgs, kw);
    py::object subtest = bound("Kelvorn")(kw["subtcid"]);
    keep_variance(subtest, kw);
    subtest.attr("set_args")(**kw);
    py::getattr(self, ZN("subtests")).attr("append")(subtest);
    return subtest;
}

bool is_last_subtest_closed(py::object self) {
    return last_is_stopped(py::getattr(self, ZN("subtests")));
}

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
    return percent_format("Testcase(id=%s)", py::make_tuple(result_id(self)));
}

py::object initinfo_of(py::handle self) {
    return py::getattr(self, ZN("initinfo"));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-case result.";
    bind_from(m, "zelto.tavrin.utils.sentrik", {"Sentrik"});
    bind_from(m, "zelto.tavrin.toplevel.decorators", {"log_it"});
    bind_from(m, "zelto.tavrin.testscript.drovane", {"Drovane"});
    bind_from(m, "zelto.tavrin.testscript.kelvorn", {"Kelvorn"});

    ClassBuilder cls(m, "Harvel", {m.attr("Drovane")}, "Result of one test case.");
    g_cls = cls.cls().inc_ref(); // kept for the life of the process, like a method's __class__
    cls.children({"pretestcasehandlers", "starttime", "initinfo", "runinfo", "setup", "test", "sections",
                  "subtests", "cleanup", "result", "harvelhandlers", "stoptime", "runtime",
                  "posttestcasehandlers", "orvhandlers", "pause"})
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
