// zelto.tavrin.results.summary: the result counters of a test suite, test
// script or test group, written in two forms: a "summary" element with short
// child names for the detailed results, and a flat run of counters for the
// results summary.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_cls;

constexpr const char* kCounters[] = {"aborted", "passed", "passx",   "blocked",  "skipped",
                                     "errored", "failed", "unknown", "never_ran"};

void summary_init(py::object self) {
    // The next constructor in line: the counter base's (the element base has none).
    py::handle super_ = reinterpret_cast<PyObject*>(&PySuper_Type);
    super_(g_cls, self).attr("__init__")();
    for (const char* name : kCounters)
        py::setattr(self, name, py::int_(0));
}

const ArgTable kSetArgs = {
    {"aborted", Optional, IntOrStr}, {"passed", Optional, IntOrStr},    {"passx", Optional, IntOrStr},
    {"failed", Optional, IntOrStr},  {"blocked", Optional, IntOrStr},   {"skipped", Optional, IntOrStr},
    {"errored", Optional, IntOrStr}, {"never_ran", Optional, IntOrStr}, {"unknown", Optional, IntOrStr},
};

void set_args(py::object self, py::kwargs kw) {
    validate_and_assign(self, kSetArgs, kw);
}

void text_child(py::handle parent, const char* tag, py::handle value) {
    sub_element(parent, py::str(tag)).attr("text") = to_str(value);
}

void generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")), self.attr("get_unicode_attrs")());
    static const struct {
        const char* tag;
        const char* counter;
    } short_names[] = {{"abort", "aborted"}, {"pass", "passed"},  {"passx", "passx"},  {"fail", "failed"},
                       {"block", "blocked"}, {"skip", "skipped"}, {"error", "errored"}};
    for (const auto& entry : short_names)
        text_child(node, entry.tag, py::getattr(self, entry.counter));
    self.attr("generate_simple_elt_dom")(node, "never_ran");
    self.attr("generate_simple_elt_dom")(node, "unknown");
    text_child(node, "total", py::getattr(self, ZN("total")));
    text_child(node, "success_rate", py::getattr(self, ZN("success_rate")));
}

void generate_resultsonly_dom(py::object self, py::object parent) {
    for (const char* name : {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored",
                             "unknown", "never_ran", "total", "success_rate"})
        self.attr("generate_simple_elt_dom")(parent, name);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Summary counters element.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.results.counter", {"ResultCounter"});
    py::object ResultCounter = m.attr("ResultCounter");
    bind_from(m, "zelto.tavrin.utils.sentrik", {"Sentrik"});

    ClassBuilder cls(m, "Summary", {Pellinor, ResultCounter},
                     "Result counters of a suite, script or test group.");
    g_cls = cls.cls().inc_ref(); // kept for the life of the process, like a method's __class__
    cls.attr("tag", py::str("summary"))
        .init(&summary_init)
        .method("set_args", &set_args)
        .method("generate_dom", &generate_dom, py::arg("parent"))
        .method("generate_resultsonly_dom", &generate_resultsonly_dom, py::arg("parent"));
}
