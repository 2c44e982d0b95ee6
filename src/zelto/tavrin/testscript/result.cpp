// zelto.tavrin.testscript.result: the result record of steps, sections, test
// results and the job execution.
//
// Mode "override" replaces the value; mode "auto" (also when no mode is given)
// keeps the more severe of the current and the new value, in the order
//     unknown < never_ran < skipped < passed = passx < blocked < failed < errored < aborted
// where the newer value wins between equals. A value outside this list ranks
// like "unknown".
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

#include <string>

namespace py = pybind11;
using namespace zelto;

namespace {

int severity(py::handle value) {
    if (!PyUnicode_Check(value.ptr()))
        return 0;
    static const struct {
        const char* word;
        int rank;
    } order[] = {{"unknown", 0}, {"never_ran", 1}, {"skipped", 2}, {"passed", 3}, {"passx", 3},
                 {"blocked", 4}, {"failed", 5},    {"errored", 6}, {"aborted", 7}};
    std::string word = utf8(value.attr("lower")());
    for (const auto& entry : order)
        if (word == entry.word)
            return entry.rank;
    return 0;
}

void result_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("result"));
    py::setattr(self, ZN("value"), py::str("unknown"));
}

const ArgTable kSetArgs = {
    {"result", Optional, Dict},
};

// set_args(mode=..., value=...) or set_args(**struct) whose `result` holds that pair.
const ArgTable kModeArgs = {
    {"mode", Optional, Str},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);

    py::object source = kw;
    if (contains(kw, "result") && !kw["result"].is_none())
        source = kw["result"];
    validate(kModeArgs, source);

    if (!contains(source, "value"))
        return;
    py::object value = source[py::str("value")];
    if (value.is_none())
        return;
    py::object mode = contains(source, "mode") ? py::object(source[py::str("mode")]) : py::object(py::none());
    std::string how = mode.is_none() ? std::string("auto") : utf8(mode.attr("lower")());
    if (how == "override") {
        py::setattr(self, ZN("value"), value);
    } else if (how == "auto") {
        if (severity(value) >= severity(py::getattr(self, ZN("value"))))
            py::setattr(self, ZN("value"), value);
    } else {
        raise(PyExc_ValueError, "result mode must be 'auto' or 'override', got " + utf8(to_repr(mode)));
    }
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Result record.";
    py::object Pellinor = element_module(m);
    ClassBuilder(m, "Result", {Pellinor}, "The result of a run element: one lower-case result word.")
        .init(&result_init)
        .method("set_args", &set_args);
}
