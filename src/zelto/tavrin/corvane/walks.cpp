// Walks of the report tree shared by the queries and the record reports.
#include "walks.hpp"

#include <climits>
#include <vector>

namespace corvane {

// Walks depth first with an explicit stack of frames, one per `quorras` list being read. A step's
// record is appended to its parent's list before its children are read, so each output list keeps
// its steps' order. For example, if the owner holds [A, B] and A holds [C], with `empty_struct`
// false, the result is [A{steps:[C{steps:[]}]}, B{steps:[]}]. With `empty_struct` set, C and B get
// steps = {} instead.
py::list step_records(py::handle owner, const std::function<py::dict(py::handle)>& record,
                      bool empty_struct) {
    struct Frame {
        py::object steps; // the quorras list being walked
        Py_ssize_t next;
        // The list this frame's records are appended to. It is the same list object already stored
        // as the parent record's `steps`, so filling it here fills that record.
        py::list out;
    };
    py::list top;
    std::vector<Frame> stack;
    stack.push_back(Frame{py::getattr(owner, ZN("quorras")), 0, top});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // The length is read again on each pass. Once a list is used up, its frame is popped and
        // the parent frame resumes with its next sibling.
        if (frame.next >= seq_len(frame.steps)) {
            stack.pop_back();
            continue;
        }
        // `next` is advanced before a child frame can be pushed, so when the child frame is popped
        // the parent continues after this step, not on it again.
        py::object step = seq_item(frame.steps, frame.next++);
        py::dict rec = record(step);
        py::object children = py::getattr(step, ZN("quorras"));
        // A leaf under `empty_struct` gets an empty dict as `steps` and no frame is pushed.
        // Without the flag, a leaf gets an empty list and a frame that is popped on the next pass.
        if (empty_struct && seq_len(children) == 0) {
            rec[ZN("steps")] = py::dict();
            frame.out.append(rec);
            continue;
        }
        py::list sub;
        rec[ZN("steps")] = sub;
        frame.out.append(rec);
        stack.push_back(Frame{children, 0, sub}); // `frame` is not used past this point
    }
    return top;
}

// Every name must be an attribute of `script` that can be iterated. The members are appended as
// they are, into one new list.
py::object case_lists(py::handle script, std::initializer_list<const char*> names) {
    py::list all;
    for (const char* name : names) {
        py::object list = py::getattr(script, name);
        for (py::handle item : list)
            all.append(item);
    }
    return all;
}

py::object test_scripts(py::handle self) {
    return py::getattr(self, "_tavrin").attr("testsuite").attr("ambrel").attr("testscripts");
}

py::object wire_number(py::handle value) {
    // bool is a subclass of int in Python, so True and False are checked for first and returned
    // unchanged, like any non-int.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a real value, so only -1 with a Python error set is taken as a failure.
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    // Examples: -5 and 2147483647 are returned as they are; 2147483648 becomes 2147483648.0. A
    // value past the long long range sets `overflow` and also becomes a float.
    if (!overflow && v >= INT_MIN && v <= INT_MAX)
        return py::reinterpret_borrow<py::object>(value);
    return steal_or_throw(PyNumber_Float(value.ptr()));
}

py::object upper(py::handle text) {
    return text.attr("upper")();
}

py::object result_word(py::handle element) {
    return py::getattr(py::getattr(element, ZN("result")), ZN("value"));
}

} // namespace corvane
