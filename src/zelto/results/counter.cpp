// zelto.results.counter: the result counter.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// The nine counters, in the order of the dictionary form.
constexpr const char* kCounters[] = {"aborted", "passed", "passx",   "blocked",  "skipped",
                                     "errored", "failed", "unknown", "never_ran"};

py::handle counter_cls;

// int() of a counter: counters hold integers, or the text of one when set from outside.
py::object counter_value(py::handle self, const char* name) {
    return steal_or_throw(PyNumber_Long(py::getattr(self, name).ptr()));
}

void counter_init(py::object self) {
    // The next constructor in line first: the counter is also a second base.
    steal_or_throw(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), counter_cls.ptr(),
                                                self.ptr(), nullptr))
        .attr("__init__")();
    for (const char* name : kCounters)
        py::setattr(self, name, py::int_(0));
}

py::object counter_total(py::object self) {
    py::object total = py::int_(0);
    for (const char* name : kCounters)
        total = concat({total, counter_value(self, name)});
    return total;
}

// Percentage of passed results (passed and passx) among all; 0.0 without results.
py::object counter_success_rate(py::object self) {
    py::object total = self.attr("total");
    if (!truthy(total))
        return py::float_(0.0);
    py::object good = concat({counter_value(self, "passed"), counter_value(self, "passx")});
    py::object ratio = steal_or_throw(PyNumber_TrueDivide(good.ptr(), total.ptr()));
    return steal_or_throw(PyNumber_Multiply(ratio.ptr(), py::int_(100).ptr()));
}

py::list counter_keys(py::object) {
    py::list keys;
    for (const char* name : kCounters)
        keys.append(name);
    keys.append("total");
    keys.append("success_rate");
    keys.append("weight");
    return keys;
}

// Values of the dictionary form are numbers, as XML-RPC carries them.
py::object counter_getitem(py::object self, py::object key) {
    if (PyUnicode_Check(key.ptr())) {
        // Compared as Python text: a key that has no UTF-8 form is simply absent.
        auto is = [&](const char* name) { return PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0; };
        for (const char* counter : kCounters)
            if (is(counter))
                return counter_value(self, counter);
        if (is("total"))
            return counter_value(self, "total");
        if (is("success_rate") || is("weight")) {
            return steal_or_throw(PyNumber_Float(py::getattr(self, key).ptr()));
        }
    }
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw py::error_already_set();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Result counter of the product family.";
    counter_cls = ClassBuilder(m, "ResultCounter", {},
                               "Counts of results by kind, with their total and success rate.\n\n"
                               "dict(counter) gives the counts, 'total', 'success_rate' and 'weight'.")
                      .init(&counter_init)
                      .property("total", &counter_total)
                      .property("success_rate", &counter_success_rate)
                      .method("keys", &counter_keys)
                      .method("__getitem__", &counter_getitem, py::arg("key"))
                      .method("__iter__", [](py::object self) { return py::iter(self.attr("keys")()); })
                      .attr("weight", py::float_(1.0))
                      .cls()
                      .inc_ref();
}
