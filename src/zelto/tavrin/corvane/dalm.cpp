// The optional test-management block: the settings (set_dalmextra, set_dalm),
// the records of the run (get_dalm_resultrecord, generate_dalm_results) and
// the export (generate_dalm_report), which writes the results file and hands
// it to the importer. Registered only when the family's test-management
// package loads; its records, writer and importer are bound on the module.
#include "walks.hpp"

#include <unordered_set>
#include <vector>

namespace corvane {

namespace {

// Test and subtest records use this format; the suite summary's start and end times use the
// second.
constexpr const char* kTestTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr const char* kSuiteTimeFormat = "%b-%d-%y %H:%M:%S";

// A copy of the client's struct without clienthost and pid.
py::dict members_but_identity(py::handle kwargs) {
    // This is a shallow copy, so the caller's struct is not changed; a key that is absent is
    // simply skipped.
    py::dict rest;
    if (PyDict_Merge(rest.ptr(), kwargs.ptr(), 1) < 0)
        throw py::error_already_set();
    for (const char* key : {"clienthost", "pid"})
        if (PyDict_DelItemString(rest.ptr(), key) < 0)
            PyErr_Clear();
    return rest;
}

// Outside a "Drovane" context the refusal is returned instead. Otherwise the remaining members are
// passed to the context's own set_dalmextra.
py::object set_dalmextra(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    if (!r.in("Drovane"))
        return r.refuse_operation(" set custom dalm attributes ");
    call_with_members(r.context().attr("set_dalmextra"), members_but_identity(r.members()));
    return py::none();
}

// From ctx up through get_parent() to the test suite; None when the chain ends
// (or loops, or a get_parent fails) before one.
py::object enclosing_suite(py::object elt) {
    // The seen set, keyed by object identity, ends a cyclic parent chain. Only Exception
    // subclasses raised by get_parent give None; interrupts propagate. A suite passed in is
    // returned as it is.
    std::unordered_set<PyObject*> seen;
    while (!elt.is_none() && !is_a(elt, "TestSuite")) {
        if (!seen.insert(elt.ptr()).second)
            return py::none();
        try {
            elt = elt.attr("get_parent")();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception))
                throw;
            return py::none();
        }
    }
    return elt;
}

// The suite found above the requester's context is the one updated; without one the request is
// refused.
py::object set_dalm(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    py::object suite = enclosing_suite(r.context());
    if (suite.is_none())
        return r.refuse_operation(" set dalm ");
    set_args_from(suite.attr("dalm"), members_but_identity(r.members()));
    return py::none();
}

// runinfo.diags.items of a section or step, appended to lines.
void add_diags(py::list& lines, py::handle node) {
    for (py::handle item : node.attr("runinfo").attr("diags").attr("items"))
        lines.append(item);
}

// A missing or None quorras gives an empty list, so leaf steps end the walk.
py::object steps_of(py::handle node) {
    py::object steps = get_optional_attr(node, ZN("quorras"));
    return steps && !steps.is_none() ? steps : py::object(py::list());
}

// The lines of the steps under `node`, every step after the steps nested in
// it; iterative, since the nesting depth is the client's.
void add_step_lines(py::list& lines, py::handle node) {
    struct Frame {
        py::object step; // None for the node itself
        py::object steps;
        Py_ssize_t next;
    };
    std::vector<Frame> stack;
    // The root frame has step None, so the node's own diags are not added here; the caller adds
    // them.
    stack.push_back(Frame{py::none(), steps_of(node), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        // A step's diags are added only when its frame is popped, after those of its nested steps.
        // Example: step A containing B gives B's diags and then A's.
        if (top.next < seq_len(top.steps)) {
            py::object step = seq_item(top.steps, top.next++);
            py::object nested = steps_of(step);
            stack.push_back(Frame{step, nested, 0});
            continue;
        }
        py::object done = top.step;
        stack.pop_back();
        if (!done.is_none())
            add_diags(lines, done);
    }
}

// A test case's id is its own name. A subtest's id is "parent.own", plus "(variance)" when the
// variance is truthy; for example tc1, st and v2 give "tc1.st(v2)". Any other type raises
// TypeError.
py::object record_id(py::handle test) {
    auto id_name = [](py::handle element) {
        return element.attr("initinfo").attr("id").attr("attrs")["name"];
    };
    if (is_a(test, "Harvel"))
        return id_name(test);
    if (!is_a(test, "Kelvorn"))
        raise(PyExc_TypeError, "a test-management result record is made of a test case or a subtest, not " +
                                   utf8(to_repr(py::type::handle_of(test))));
    py::object own = test.attr("initinfo").attr("id");
    py::str joined = percent_format(
        "%s.%s", py::make_tuple(id_name(test.attr("get_parent")()), own.attr("attrs")["name"]));
    py::object variance = own.attr("variance");
    if (truthy(variance))
        joined = py::str(joined + percent_format("(%s)", py::make_tuple(variance)));
    return joined;
}

py::object get_dalm_resultrecord(py::object /*self*/, py::object test) {
    py::object id = record_id(test);
    py::object info = test.attr("initinfo");
    py::object pargs = info.attr("pargs");
    // A falsy pargs is recorded as an empty string.
    if (!truthy(pargs))
        pargs = py::str("");
    // A subtest's parent is a test case, so in that case the script is one level further up.
    py::object script = test.attr("get_parent")();
    if (!is_a(script, "TestScript"))
        script = script.attr("get_parent")();

    py::list lines;
    py::object sections = get_optional_attr(test, ZN("sections"));
    if (sections && !sections.is_none())
        for (py::handle section : sections) {
            add_step_lines(lines, section);
            add_diags(lines, section);
        }

    py::object script_info = script.attr("initinfo").attr("script");
    py::dict fields;
    fields["descr"] = info.attr("description");
    fields["id"] = id;
    fields["starttime"] = test.attr("starttime").attr("strftime")(kTestTimeFormat);
    fields["stoptime"] = test.attr("stoptime").attr("strftime")(kTestTimeFormat);
    fields["logfile"] = info.attr("logfile").attr("filepath");
    fields["name"] = info.attr("name");
    fields["pargs"] = pargs;
    fields["result"] = test.attr("result").attr("value").attr("upper")();
    fields["script"] = script_info.attr("path");
    fields["script_version"] = script_info.attr("version");
    for (const char* version : {"swversion", "hwversion", "fwversion", "tstversion"})
        fields[version] = info.attr(version);
    fields["diag"] = py::str("\n").attr("join")(lines);
    py::object extra = test.attr("dalmextra");
    // Keys in dalmextra are written last, so they override the fixed fields of the same name.
    if (truthy(extra))
        for (py::handle key : extra)
            fields[key] = extra[key];
    return call_with_members(bound("ResultRecord"), fields);
}

// The counters are read with int(), so one set_summary stored as decimal text counts as its number.
py::object counter(py::handle summary, const char* name) {
    // Text that is not a decimal number makes int() raise, and the whole result generation fails.
    return steal_or_throw(PyNumber_Long(summary.attr(name).ptr()));
}

py::object generate_dalm_results(py::object self) {
    py::object suite = self.attr("_tavrin").attr("testsuite");
    py::object info = suite.attr("initinfo");

    py::dict global;
    global["test_suite"] = info.attr("name");
    for (py::handle attribute : suite.attr("dalm").attr("attributes"))
        global[attribute.attr("attrs")["name"]] = attribute.attr("value");
    // An archive_file already present in custom_attr_c is kept by setdefault; without
    // custom_attr_c a new dict is made.
    if (contains(global, "custom_attr_c"))
        global["custom_attr_c"].attr("setdefault")("archive_file", suite.attr("archivefile"));
    else
        global["custom_attr_c"] = py::dict(py::arg("archive_file") = suite.attr("archivefile"));
    py::object global_record = call_with_members(bound("GlobalRecord"), global);

    py::list results;
    py::object record_of = self.attr("get_dalm_resultrecord");
    // Each test case's subtests are recorded before the test case itself.
    for (py::handle script : suite.attr("ambrel").attr("testscripts"))
        for (py::handle testcase : script.attr("testcases")) {
            for (py::handle subtest : testcase.attr("subtests"))
                results.append(record_of(subtest));
            results.append(record_of(testcase));
        }

    py::object summary = suite.attr("summary");
    py::dict s;
    s["kvl_user"] = info.attr("submitter");
    s["kvl_version"] = info.attr("kvl").attr("version");
    s["cli_arguments"] = info.attr("params").attr("cli");
    s["test_bed"] = info.attr("testbed");
    s["suite_file_name"] = info.attr("jobid");
    s["submitter"] = info.attr("submitter");
    s["test_host"] = bound("os").attr("uname")().attr("nodename");
    s["arch_file"] = suite.attr("archivefile");
    s["start_time"] = suite.attr("starttime").attr("strftime")(kSuiteTimeFormat);
    py::object passed = counter(summary, "passed"), passx = counter(summary, "passx");
    py::object failed = counter(summary, "failed"), aborted = counter(summary, "aborted");
    py::object errored = counter(summary, "errored"), skipped = counter(summary, "skipped");
    py::object blocked = counter(summary, "blocked");
    // Sums of counters can pass 32 bits: carried as XML-RPC can.
    s["num_scripts"] = wire_number(passed + passx + aborted + errored + skipped + failed + blocked);
    s["num_successes"] = wire_number(passed + passx);
    s["num_failures"] = wire_number(failed);
    s["num_aborted"] = wire_number(aborted);
    s["num_never_ran"] = wire_number(blocked);
    s["num_crashes"] = wire_number(errored);
    s["num_pauses"] = py::int_(0);
    s["num_reloads"] = py::int_(0);
    s["num_skipped"] = wire_number(skipped);
    s["end_time"] = suite.attr("stoptime").attr("strftime")(kSuiteTimeFormat);
    py::object summary_record = call_with_members(bound("SummaryRecord"), s);

    // generate_dalm_report reads this tuple by position: global record, result list, summary
    // record.
    return py::make_tuple(global_record, results, summary_record);
}

py::object pop(py::handle s, const char* key, py::handle default_value) {
    // Popping with a default means an absent key gives the default instead of raising.
    return s.attr("pop")(key, default_value);
}

// A prefix is joined into a path in the logs directory: it must name a plain file there.
void check_prefix(py::handle prefix) {
    py::str text = to_str(prefix);
    // A prefix containing a slash or a NUL character raises ValueError before anything is written.
    if (contains(text, "/") || contains(text, py::str("\0", 1))) {
        py::str message =
            percent_format("results-file prefix must be a plain file name, not %r", py::make_tuple(prefix));
        PyErr_SetObject(PyExc_ValueError, message.ptr());
        throw py::error_already_set();
    }
}

// kwargs is changed in place: every recognised key is popped, and whatever is left is forwarded to
// call_importer as keyword arguments. The file is written even when post is false, in which case
// the result is None.
py::object generate_dalm_report(py::object self, py::object kwargs) {
    pop(kwargs, "clienthost", py::none());
    pop(kwargs, "pid", py::none());
    py::object prefix = pop(kwargs, "filename", py::str("dalm"));
    check_prefix(prefix);

    py::object records = self.attr("generate_dalm_results")();
    py::object logsdir = self.attr("_logsdir");
    bound("write_dalm_file")(logsdir, prefix, seq_item(records, 0), seq_item(records, 1),
                             seq_item(records, 2));

    if (!truthy(pop(kwargs, "post", py::bool_(false))))
        return py::none();
    self.attr("_log").attr("info")("Uploading results to DALM. Might take some time...");
    py::str path = percent_format("%s/%s.results", py::make_tuple(to_str(logsdir), to_str(prefix)));

    py::object dns = pop(kwargs, "dns", py::none());
    // A falsy dns falls back to the suite's dnsname; if reading it raises an Exception, None is
    // used.
    if (!truthy(dns)) {
        try {
            dns = self.attr("_tavrin").attr("testsuite").attr("dalm").attr("dnsname");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception))
                throw;
            dns = py::none();
        }
    }
    py::object user = pop(kwargs, "dalm_user", py::none());
    if (!truthy(user))
        user = self.attr("_tavrin").attr("testsuite").attr("initinfo").attr("submitter");
    py::object cmds = pop(kwargs, "kex_commands_file", py::none());
    py::object folder = pop(kwargs, "folder", py::none());
    py::object config_id = pop(kwargs, "config_id", py::none());
    py::object options = pop(kwargs, "importer_options", py::none());

    // Any Exception from the importer gives False instead of propagating; interrupts still
    // propagate.
    try {
        py::dict named;
        if (PyDict_Merge(named.ptr(), kwargs.ptr(), 1) < 0)
            throw py::error_already_set();
        require_text_keys(named);
        steal_or_throw(PyObject_Call(bound("call_importer").ptr(),
                                     py::make_tuple(path, dns, user, cmds, folder, config_id, options).ptr(),
                                     named.ptr()));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return py::bool_(false);
    }
    return py::bool_(true);
}

} // namespace

void register_dalm(py::module_& /*m*/, Operations& ops) {
    // The empty dict is created once and kept in state as generate_dalm_report's default struct.
    state.empty_struct = py::dict().release();

    ops.method("set_dalmextra", &set_dalmextra, py::arg("kwargs"))
        .doc("Update the test-management extras of the caller's test case or subtest.", kClientArgs);
    ops.method("set_dalm", &set_dalm, py::arg("kwargs"))
        .doc("Update the test-management information of the test suite above the caller's context.",
             kClientArgs);
    ops.method("generate_dalm_report", &generate_dalm_report,
               py::arg("kwargs") = py::reinterpret_borrow<py::object>(state.empty_struct))
        .doc("Write the run's test-management results file.");
    ops.method("generate_dalm_results", &generate_dalm_results).doc("The run's test-management records.");
    ops.method("get_dalm_resultrecord", &get_dalm_resultrecord, py::arg("test"))
        .doc("The test-management record of one test element.");
}

} // namespace corvane
