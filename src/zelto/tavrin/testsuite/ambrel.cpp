// zelto.tavrin.testsuite.ambrel: the job-execution element, which holds the
// job's test scripts in the order they were started.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Start and stop times are both read here, so a new element's runtime is only the gap between two
// get_time calls until the base's start and stop restamp them.
void ambrel_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("ambrel"));
    py::object start = bound("get_time")();
    py::setattr(self, ZN("starttime"), start);
    py::setattr(self, ZN("testscripts"), py::list());
    py::object stop = bound("get_time")();
    py::setattr(self, ZN("stoptime"), stop);
    py::setattr(self, ZN("runtime"), stop - start);
    py::setattr(self, ZN("result"), bound("Result")());
    py::setattr(self, ZN("runinfo"), bound("RunInfo")());
}

// Appends the script first, so it stays listed even when recording the task id fails.
void add_testscript(py::object self, py::object ts, py::object taskid) {
    py::getattr(self, ZN("testscripts")).attr("append")(ts);
    // The default taskid is empty text, which is false, so set_args is called only for a non-empty
    // id.
    if (truthy(taskid))
        ts.attr("set_args")(py::arg("taskid") = taskid);
}

bool is_last_testscript_closed(py::object self) {
    py::object scripts = py::getattr(self, ZN("testscripts"));
    Py_ssize_t n = py::len(scripts);
    // With no scripts yet the answer is true.
    if (n == 0)
        return true;
    // Only the most recently appended script is checked; earlier ones may still be open.
    return truthy(scripts[py::int_(n - 1)].attr("isstopped")());
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Job-execution element.";
    py::object Pellinor = element_module(m, {.sentrik = false});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.testscript.result", {"Result"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    // The children names, in this order, are what the base writer emits for this element.
    ClassBuilder(m, "Ambrel", {Pellinor}, "The job execution: the test scripts of a suite's run.")
        .children({"starttime", "runinfo", "testscripts", "result", "stoptime", "runtime"})
        .init(&ambrel_init)
        .method("add_testscript", &add_testscript, py::arg("ts"), py::arg("taskid") = "")
        .method("is_last_testscript_closed", &is_last_testscript_closed);
}
