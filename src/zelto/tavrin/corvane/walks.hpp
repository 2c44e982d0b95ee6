// Walks of the report tree shared by the queries and the record reports
// (walks.cpp).
#pragma once

#include "common.hpp"

#include <functional>
#include <initializer_list>

namespace corvane {

// The test scripts of the job execution: self._tavrin.testsuite.ambrel.testscripts.
py::object test_scripts(py::handle self);
// One list of the members of the script's lists `names`, read in that order.
py::object case_lists(py::handle script, std::initializer_list<const char*> names);
// A number as XML-RPC carries it: an integer while it fits 32 bits, else a
// double (exact up to 2**53); any other value as it is.
py::object wire_number(py::handle value);
// element.result.value, and its text.upper().
py::object result_word(py::handle element);
py::object upper(py::handle text);
// The records of the steps below `owner` (its `quorras`, to any depth, walked
// with an explicit stack): `record(step)` makes each, and the walk adds its
// last member `steps`, the list of its child steps' records, or an empty dict
// for a step without child steps when `empty_struct` is set.
py::list step_records(py::handle owner, const std::function<py::dict(py::handle)>& record, bool empty_struct);

} // namespace corvane
