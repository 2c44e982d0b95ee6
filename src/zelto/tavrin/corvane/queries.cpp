// Queries: the summary counters of a context, the result information of the
// whole run and its rerun information, and the result look-ups.
//
// Replies are built from Python objects (dicts keep insertion order; a key set
// again keeps its first place). Nested steps are walked with an explicit
// stack, whatever their depth.
#include "walks.hpp"

#include "zelto/argtable.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {

// Every reply built by get_summary_test and get_rerun_info holds the list of task ids under the
// key "order", so a test script whose task id equals "order" is left out rather than overwrite
// that list.
bool is_order_key(py::handle taskid) {
    return py_equal(taskid, ZN("order"));
}

namespace {

// Three mandatory string arguments; look_up_result reads "tcid" from them, while "pid" and
// "clienthost" serve Request in finding the caller's context.
const ArgTable kTestcaseArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"tcid", Mandatory, Str}};
const ArgTable kSubtestArgs = {
    {"pid", Mandatory, Str}, {"clienthost", Mandatory, Str}, {"subtcid", Mandatory, Str}};

// dict(summary), its numbers as XML-RPC carries them (a total can pass 32 bits).
py::object as_dict(py::handle mapping) {
    // Calling the dict type copies the mapping into a new dict, so the caller's summary is never
    // changed; the loop only reassigns keys that already exist, so the dict's size stays the same
    // while it is iterated.
    py::dict counters = py::reinterpret_borrow<py::object>((PyObject*)&PyDict_Type)(mapping);
    for (auto item : counters)
        counters[item.first] = wire_number(item.second);
    return counters;
}

// Runs `read`; when it raises an exception that `moves_on` accepts, clears it
// and returns a null object. Interrupts always propagate.
template <typename F, typename P> py::object attempt(F&& read, P&& moves_on) {
    // A null py::object is the "moved on" signal: callers test it with `if (x)`. A Python None
    // that `read` returns is not null and counts as found.
    try {
        return read();
    } catch (py::error_already_set& e) {
        if (!moves_on(e))
            throw;
        return py::object();
    }
}

// Matches only a missing attribute; a KeyError or a failing property still propagates.
bool attribute_missing(py::error_already_set& e) {
    return e.matches(PyExc_AttributeError);
}
// Matches any subclass of Exception, but not KeyboardInterrupt or SystemExit, which derive only
// from BaseException.
bool any_failure(py::error_already_set& e) {
    return e.matches(PyExc_Exception);
}

// ---------------------------------------------------------------------------
// Summary queries

py::object get_summary(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    py::object ctx = r.context();
    // Without a summary, the counters of a new ResultCounter are returned, so the reply has the
    // same keys as a real summary.
    if (has_attr(ctx, "summary"))
        return as_dict(py::getattr(ctx, "summary"));
    return as_dict(bound("ResultCounter")());
}

py::object get_summary_detail(py::object self, py::object kwargs) {
    Request r(self, kwargs, kClientArgs);
    py::object ctx = r.context();
    // No summary gives None, which travels as nil; unlike get_summary, no empty counters stand in.
    if (!has_attr(ctx, "summary"))
        return py::none();
    py::object summary = py::getattr(ctx, "summary");
    py::object counters = as_dict(summary);
    // "weight" goes in after the counters, so it comes last, unless the summary already has a
    // "weight" key, which keeps its first place.
    counters[py::str("weight")] = wire_number(py::getattr(summary, "weight"));
    return counters;
}

py::object get_section(py::object /*self*/, py::object elt) {
    // "verricks" is tried before "sections", the reverse of summary_information. A "verricks"
    // attribute that holds None is returned as it is, without trying "sections".
    for (const char* name : {"verricks", "sections"}) {
        py::object found = attempt([&] { return py::getattr(elt, name); }, any_failure);
        if (found)
            return found;
    }
    return py::none();
}

// ---------------------------------------------------------------------------
// Result information

py::dict summary_step(py::handle step) {
    py::dict rec;
    rec[ZN("index")] = py::getattr(step, ZN("index"));
    rec[ZN("name")] = py::getattr(step, ZN("name"));
    rec[ZN("result")] = result_word(step);
    return rec;
}

// The name is used when truthy, otherwise the tag. For example, name "" with tag "tc1" gives
// "tc1". When either read raises AttributeError, initinfo.name is tried, and last the tag, whose
// absence then propagates.
py::object entry_name(py::handle obj) {
    py::object name = attempt(
        [&]() -> py::object {
            py::object n = py::getattr(obj, ZN("name"));
            return truthy(n) ? n : py::getattr(obj, ZN("tag"));
        },
        attribute_missing);
    if (name)
        return name;
    name = attempt([&]() -> py::object { return py::getattr(obj, ZN("initinfo")).attr("name"); },
                   attribute_missing);
    return name ? name : py::getattr(obj, ZN("tag"));
}

py::dict summary_information(py::object /*self*/, py::object obj) {
    py::object name = entry_name(obj);
    // The uid comes from initinfo.id.attrs["name"] and falls back to the entry name when any link
    // of that chain, or the key, is missing.
    py::object uid = attempt(
        [&]() -> py::object { return py::getattr(obj, ZN("initinfo")).attr("id").attr("attrs")[ZN("name")]; },
        [](py::error_already_set& e) {
            return e.matches(PyExc_AttributeError) || e.matches(PyExc_KeyError);
        });
    if (!uid)
        uid = name;
    // The description is taken from the first source that does not raise: extra["description"],
    // then initinfo.description, then obj.description. That last read is not guarded. A None found
    // early still wins.
    py::object description = attempt(
        [&]() -> py::object { return py::getattr(obj, ZN("extra"))[ZN("description")]; }, any_failure);
    if (!description)
        description =
            attempt([&]() -> py::object { return py::getattr(obj, ZN("initinfo")).attr("description"); },
                    any_failure);
    if (!description)
        description = py::getattr(obj, ZN("description"));
    // The file of the entry's own xref is preferred. Otherwise initinfo.xref.file is read, and its
    // failure propagates.
    py::object path =
        attempt([&]() -> py::object { return py::getattr(obj, ZN("xref")).attr("file"); }, attribute_missing);
    if (!path)
        path = py::getattr(obj, ZN("initinfo")).attr("xref").attr("file");
    py::object module =
        attempt([&]() -> py::object { return py::getattr(obj, ZN("extra"))[ZN("module")]; }, any_failure);
    if (!module)
        module = py::str("");
    py::object result = result_word(obj);

    // "sections" is preferred over "verricks". When neither is present, the entry gets an empty
    // section list.
    py::object sections = get_optional_attr(obj, ZN("sections"));
    if (!sections)
        sections = get_optional_attr(obj, ZN("verricks"));
    py::list section_records;
    if (sections) {
        // The stable sort by start time.
        py::dict kw;
        // `state.sorted` and `state.by_starttime` are set by register_queries, which must run
        // before any entry is summarized.
        kw["key"] = state.by_starttime;
        auto ordered = steal_or_throw<py::list>(
            PyObject_Call(state.sorted.ptr(), py::make_tuple(sections).ptr(), kw.ptr()));
        for (py::handle section : ordered) {
            py::dict rec;
            rec[ZN("name")] = py::getattr(section, ZN("name"));
            rec[ZN("result")] = result_word(section);
            // Each step of the section becomes an index/name/result record built by summary_step.
            rec[ZN("steps")] = step_records(section, summary_step, false);
            section_records.append(rec);
        }
    }

    py::dict entry;
    entry[ZN("uid")] = uid;
    entry[ZN("name")] = name;
    entry[ZN("description")] = description;
    entry[ZN("path")] = path;
    entry[ZN("module")] = module;
    entry[ZN("result")] = result;
    entry[ZN("sections")] = section_records;
    return entry;
}

// The order in which a test script's lists are read. get_rerun_info depends on it: a later common
// setup or cleanup overwrites an earlier one.
const std::initializer_list<const char*> kAllLists = {"commonSetup", "commonVerify", "commonModify",
                                                      "testcases", "commonCleanup"};

py::dict get_summary_test(py::object self, py::object /*kwargs*/) {
    py::list order;
    py::dict reply;
    // The list is placed in the reply before it is filled; the appends below go into that same
    // object.
    reply[ZN("order")] = order;
    // The helper is fetched through self, so the registered `_summary_information` is what runs.
    py::object info = self.attr("_summary_information");
    for (py::handle script : test_scripts(self)) {
        py::object taskid = py::getattr(script, ZN("initinfo")).attr("taskid");
        if (is_order_key(taskid))
            continue;
        order.append(taskid);
        py::list entries;
        // A task id seen twice appears twice in "order", while the dict keeps only the later
        // script's entries, in the key's first place.
        reply[taskid] = entries;
        for (const char* list : kAllLists) {
            for (py::handle element : py::getattr(script, list)) {
                entries.append(info(element));
                // Subtests are named after their test case; a failure here
                // only ends this element's subtests.
                attempt(
                    [&]() -> py::object {
                        for (py::handle sub : py::getattr(element, ZN("subtests"))) {
                            py::object entry = info(sub);
                            // A subtest named "sub" of test case "tc1" is reported as "tc1.sub".
                            // Entries appended before a failure stay in the list.
                            py::object prefix =
                                concat({py::getattr(element, ZN("initinfo")).attr("name"), py::str(".")});
                            entry[ZN("name")] = concat({prefix, entry[ZN("name")]});
                            entries.append(entry);
                        }
                        return py::none();
                    },
                    any_failure);
            }
        }
    }
    return reply;
}

// ---------------------------------------------------------------------------
// Rerun information

struct Slot {
    py::object setup;   // entry of the last common setup, or null
    py::list cases;     // entries of common verify, common modify and test cases
    py::object cleanup; // entry of the last common cleanup, or null
};

// The name is fixed by the caller rather than read from the entry, and the result word is
// upper-cased.
py::dict named_result(const char* name, py::handle entry) {
    py::dict rec;
    rec[ZN("name")] = py::str(name);
    rec[ZN("result")] = upper(entry[ZN("result")]);
    return rec;
}

// Two passes are made. The first summarizes every script into a Slot, and the second builds the
// reply in script order from those slots.
py::dict get_rerun_info(py::object self, py::object /*kwargs*/) {
    py::object info = self.attr("_summary_information");
    py::list order;
    py::dict slots; // task id -> index into `collected`
    std::vector<Slot> collected;
    for (py::handle script : test_scripts(self)) {
        py::object taskid = py::getattr(script, ZN("initinfo")).attr("taskid");
        if (is_order_key(taskid))
            continue;
        order.append(taskid);
        Slot slot;
        for (const char* list : kAllLists) {
            std::string_view which(list);
            for (py::handle element : py::getattr(script, list)) {
                py::object entry = info(element);
                if (which == "commonSetup")
                    slot.setup = entry;
                else if (which == "commonCleanup")
                    slot.cleanup = entry;
                else
                    slot.cases.append(entry);
            }
        }
        // The slot index is stored in a dict keyed by task id. For a duplicate task id, the index
        // of the later slot replaces the earlier one, so both positions in "order" report the
        // later script.
        slots[taskid] = py::int_(collected.size());
        collected.push_back(std::move(slot));
    }

    py::list reply_order;
    py::dict reply;
    reply[ZN("order")] = reply_order;
    for (py::handle taskid : order) {
        reply_order.append(taskid);
        const Slot& slot = collected[py::cast<size_t>(slots[taskid])];
        py::dict rec;
        // Empty structs stand in when a script has no common setup or cleanup, so every task has
        // the same keys.
        rec[ZN("commonSetup")] = py::dict();
        py::list cases;
        rec[ZN("testcases")] = cases;
        rec[ZN("commonCleanup")] = py::dict();
        rec[ZN("testscript")] = py::none();
        reply[taskid] = rec;
        // The first truthy path wins, checked in the order setup, cleanup, then the cases. For
        // example, a setup path of "" is passed over, and a cleanup path of "a.py" is taken.
        auto take_path = [&](py::handle entry) {
            if (!truthy(rec[ZN("testscript")]))
                rec[ZN("testscript")] = entry[ZN("path")];
        };
        if (slot.setup) {
            rec[ZN("commonSetup")] = named_result("common_setup", slot.setup);
            take_path(slot.setup);
        }
        if (slot.cleanup) {
            rec[ZN("commonCleanup")] = named_result("common_cleanup", slot.cleanup);
            take_path(slot.cleanup);
        }
        for (py::handle entry : slot.cases) {
            py::dict item;
            item[ZN("name")] = entry[ZN("name")];
            item[ZN("result")] = upper(entry[ZN("result")]);
            cases.append(item);
            take_path(entry);
        }
    }
    return reply;
}

// ---------------------------------------------------------------------------
// Result look-ups

py::object find_parent_testscript(py::object /*self*/, py::object cur_ctx) {
    // The walk starts at cur_ctx itself, so a test script passed in is returned at once. Reaching
    // None means no script was found.
    py::object script_cls = bound("TestScript");
    // A parent chain that comes back to an element it passed has no script.
    std::vector<py::object> walked; // keeps the elements alive, so their addresses stay theirs
    std::unordered_set<PyObject*> seen;
    py::object element = cur_ctx;
    for (;;) {
        if (is_instance(element, script_cls))
            return element;
        // For a chain A → B → A, both A and B are recorded, and meeting A again ends the walk with
        // the fault.
        if (element.is_none() || !seen.insert(element.ptr()).second)
            raise_fault("TestscriptNotFound", py::tuple());
        walked.push_back(element);
        element = element.attr("get_parent")();
    }
}

// The result word of the test case (or subtest) `id_key` names, searched in
// the caller's test script with `getter`.
py::object look_up_result(py::handle self, py::handle kwargs, const ArgTable& table, const char* id_key,
                          const char* getter, const char* not_found) {
    // A missing test script is reported as the caller's not-found fault carrying the requested id.
    // Any other error propagates unchanged.
    Request r(self, kwargs, table);
    py::object ctx = r.context();
    py::object id = r[id_key];
    py::object script;
    try {
        script = self.attr("_find_parent_testscript")(ctx);
    } catch (py::error_already_set& e) {
        if (!e.matches(bound("TestscriptNotFound")))
            throw;
        raise_fault(not_found, py::make_tuple(id));
    }
    py::object element = script.attr(getter)(id);
    // A falsy look-up result (None, or an empty object) counts as not found.
    if (!truthy(element))
        raise_fault(not_found, py::make_tuple(id));
    return result_word(element);
}

py::object get_tc_result(py::object self, py::object kwargs) {
    return look_up_result(self, kwargs, kTestcaseArgs, "tcid", "get_testcase", "TestcaseNotFound");
}

py::object get_subtc_result(py::object self, py::object kwargs) {
    return look_up_result(self, kwargs, kSubtestArgs, "subtcid", "get_subtest", "SubTestNotFound");
}

// The key that get_results reports for a test case or subtest.
py::object identifier(py::handle element) {
    return py::getattr(element, ZN("initinfo")).attr("id").attr("idtypevalue");
}

// Only test cases are read; common sections are left out. Results are grouped under each script's
// task id, and a repeated task id keeps the later script's results.
py::dict get_results(py::object self, py::object /*kwargs*/) {
    py::dict reply;
    for (py::handle script : test_scripts(self)) {
        py::dict results;
        reply[py::getattr(script, ZN("initinfo")).attr("taskid")] = results;
        for (py::handle tc : py::getattr(script, ZN("testcases"))) {
            py::object tcid = identifier(tc);
            py::object word = result_word(tc);
            py::object subtests = py::getattr(tc, ZN("subtests"));
            if (truthy(subtests)) {
                py::object prefix = concat({tcid, py::str(".")});
                for (py::handle sub : subtests)
                    results[concat({prefix, identifier(sub)})] = result_word(sub);
            }
            // The test case's own key is set after its subtests' keys, so in the reply it follows
            // them.
            results[tcid] = word;
        }
    }
    return reply;
}

// The reply carries no content: it is always an empty struct.
py::dict get_testsuite_info(py::object /*self*/, py::object /*kwargs*/) {
    return py::dict();
}

// The service log is read as UTF-8 a chunk at a time; the last len(msg) - 1
// characters of what was read stay, so a match across two chunks is found.
constexpr Py_ssize_t kChunk = 1 << 20;

// For msg "abc", keep is 2. If one chunk ends in "xa" and the next starts with "bc", the carried
// "xa" joins it and the match is found. An empty msg is found at once, even in an empty file.
bool search_text(py::handle file, py::handle msg) {
    Py_ssize_t keep = PyUnicode_GetLength(msg.ptr()) - 1;
    py::object carry = py::str("");
    py::object read = file.attr("read");
    for (;;) {
        // In text mode, read counts characters, not bytes.
        py::object chunk = read(kChunk);
        py::object text = concat({carry, chunk});
        int found = PySequence_Contains(text.ptr(), msg.ptr());
        if (found < 0)
            throw py::error_already_set();
        if (found)
            return true;
        // The end-of-file test comes after the search, so the last carried text has already been
        // checked.
        if (seq_len(chunk) == 0)
            return false;
        Py_ssize_t n = seq_len(text);
        // When msg is one character long, keep is 0 and nothing is carried, since a single
        // character cannot straddle two chunks.
        carry = steal_or_throw(
            PyUnicode_Substring(text.ptr(), keep > 0 ? std::max<Py_ssize_t>(0, n - keep) : n, n));
    }
}

bool log_file_contains(py::object self, py::object kwargs) {
    py::object os_path = bound("os").attr("path");
    py::object path = os_path.attr("join")(py::getattr(self, "_logsdir"), py::getattr(self, "_logfilename"));
    // Only a regular file is read: a FIFO or a device in its place is never opened.
    if (truthy(os_path.attr("exists")(path)) && !truthy(os_path.attr("isfile")(path)))
        return false;
    // With errors="replace", undecodable bytes become replacement characters, so a corrupt log
    // does not fail the search.
    py::object file =
        bound("io").attr("open")(path, "r", py::arg("encoding") = "utf-8", py::arg("errors") = "replace");
    // Closed in every case; when the search failed, a failure to close does
    // not replace its error.
    struct Closer {
        py::object file;
        bool closed = false;
        ~Closer() {
            if (closed)
                return;
            PyObject* r = PyObject_CallMethod(file.ptr(), "close", nullptr);
            if (r)
                Py_DECREF(r);
            else
                PyErr_Clear();
        }
    } closer{file};
    // A missing "msg" member raises from this indexing. The type check reproduces the error that
    // `in` would give, and the Closer still closes the file.
    py::object msg = kwargs[ZN("msg")];
    if (!PyUnicode_Check(msg.ptr()))
        raise(PyExc_TypeError, std::string("'in <string>' requires string as left operand, not ") +
                                   Py_TYPE(msg.ptr())->tp_name);
    bool found = search_text(file, msg);
    // On success the file is closed explicitly, so a failure to close propagates instead of being
    // cleared by the Closer.
    closer.closed = true;
    file.attr("close")();
    return found;
}

} // namespace

// Binds the io module and caches `sorted` and `attrgetter("starttime")` in state, which
// summary_information reads. It then registers every query.
void register_queries(py::module_& m, Operations& ops) {
    bind_modules(m, {"io"});
    state.sorted = cached_import("builtins", "sorted");
    state.by_starttime =
        py::reinterpret_borrow<py::object>(cached_import("operator", "attrgetter"))("starttime").release();

    ops.method("get_summary", &get_summary, py::arg("kwargs"))
        .doc("The summary counters of the caller's current context.", kClientArgs);
    ops.method("get_summary_detail", &get_summary_detail, py::arg("kwargs"))
        .doc("The summary counters and weight of the caller's current context (nil without a summary).",
             kClientArgs);
    ops.method("_get_section", &get_section, py::arg("elt"));
    ops.method("get_summary_test", &get_summary_test, py::arg("kwargs"))
        .doc("Name, result and times of every test of every test script; the struct is not read.");
    // This one is registered without a doc string; get_summary_test and get_rerun_info call it
    // through self.
    ops.method("_summary_information", &summary_information, py::arg("obj"));
    ops.method("get_rerun_info", &get_rerun_info, py::arg("kwargs"))
        .doc("What a rerun of the failed tests needs, per test script; the struct is not read.");
    ops.method("log_file_contains", &log_file_contains, py::arg("kwargs"))
        .doc("Whether the service log holds the text `msg` (a struct member).");
    ops.method("get_tc_result", &get_tc_result, py::arg("kwargs"))
        .doc("The result of the test case `tcid` of the caller's test script.", kTestcaseArgs);
    ops.method("get_subtc_result", &get_subtc_result, py::arg("kwargs"))
        .doc("The result of the subtest `subtcid` of the caller's test case.", kSubtestArgs);
    // This one is also undocumented; look_up_result calls it through self and turns its
    // TestscriptNotFound into its own fault.
    ops.method("_find_parent_testscript", &find_parent_testscript, py::arg("cur_ctx"));
    ops.method("get_testsuite_info", &get_testsuite_info, py::arg("kwargs"))
        .doc("An empty struct; the struct is not read.");
    ops.method("get_results", &get_results, py::arg("kwargs"))
        .doc("The result of every test case and subtest, per test script; the struct is not read.");
}

} // namespace corvane
