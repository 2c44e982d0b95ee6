// zelto.tavrin.testscript.harvel: the test-case result, with its subtests and
// its pre-test-case and post-test-case handler sections.
#include "zelto/argtable.hpp"
#include "zelto/attrwatch.hpp"
#include "zelto/countedlist.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/sidetable.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_cls;
py::handle g_counted_list; // the list type of ours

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
    {"subtests", Init::make("CountedList")}, // a list that counts its changes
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

// The walk: the first result of `items` whose id equals `id`, else None.
py::object first_with_id(py::handle items, py::handle id) {
    for (py::handle result : items)
        if (py_equal(result_id(result), id))
            return py::reinterpret_borrow<py::object>(result);
    return py::none();
}

// ---------------------------------------------------------------------------
// Id index: the walk's answer without the walk.
//
// One index per owner (a script's test cases, a test case's subtests), kept
// beside it and dropped with it. What a walk reads of an indexed result is
// watched: writes of initinfo, id and attrs (and of __dict__, __class__) on
// the result, its init info and its id record, through the attribute watch
// the classes of those get; changes of those classes, through their
// versions; writes of "name" into the id dictionary (attrs), through a
// dictionary watcher. Each such write moves g_id_changes, and an index that
// saw another count is rebuilt. A result whose id is read another way (a
// property, a class of its own __setattr__, a dictionary subclass, an id
// that is no plain value) is "odd": its id is read at every look-up.
//
// Only a list of ours is indexed (any other is walked). It is trusted while it
// is the same list with the same stamp (nothing but appending changed it) and
// still holds at least the indexed results. The index keeps no reference to
// the list, its results or what they hold: their addresses, never read
// through, and the plain ids. So it keeps nothing of its owner's alive, and
// every result it answers with is read from the live list, at a position that
// holds the address indexed there. The found result is checked once more
// before it is the answer; any doubt left falls back to the walk. Without
// dictionary watchers (before Python 3.12) every look-up walks.

uint64_t g_id_changes = 0;
PyObject* g_path_names[3]; // initinfo, id, attrs

#ifdef ZELTO_WATCHERS
int g_name_watcher = -1; // the id dictionaries
PyObject* g_name_key;

int on_name_event(PyDict_WatchEvent event, PyObject*, PyObject* key, PyObject*) {
    if (event_touches(event, key, {g_name_key}))
        reads_changed(); // moves g_id_changes
    return 0;
}

bool add_watchers() {
    g_name_key = ZN("name").ptr();
    g_name_watcher = PyDict_AddWatcher(&on_name_event);
    if (g_name_watcher < 0) {
        PyErr_Clear(); // all taken: every look-up walks
        return false;
    }
    return true;
}

// The id of `result` when the walk reads it through watched attributes into
// an exact dictionary and it is a plain value, that dictionary watched from
// now on; else null.
py::object watched_id(py::handle result, WatchedReads& reads) {
    py::object step = py::reinterpret_borrow<py::object>(result);
    for (PyObject* name : g_path_names)
        if (!(step = reads.read(step, name)))
            return {};
    if (!PyDict_CheckExact(step.ptr()))
        return {};
    PyObject* id = PyDict_GetItemWithError(step.ptr(), g_name_key);
    if (!id) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        return {};
    }
    if (!plain_key(id))
        return {};
    watch_dict(g_name_watcher, step);
    return py::reinterpret_borrow<py::object>(id);
}
#else
bool add_watchers() {
    return false;
}
py::object watched_id(py::handle, WatchedReads&) {
    return {};
}
#endif

bool g_indexing = false; // watchers were had

struct IdIndex {
    PyObject* list = nullptr;    // the indexed list's address
    uint64_t stamp = 0;          // its stamp then
    std::vector<PyObject*> seen; // the addresses of the results at positions [0, seen.size())
    py::dict first;              // plain id -> position of its first result
    std::vector<Py_ssize_t> odd; // positions whose id is read at every look-up, ascending
    uint64_t changes = 0;        // g_id_changes when built
    bool stalled = false;        // reading the next result's id failed: walk on from there
    bool busy = false;           // a look-up is running (an id's == may call back)
    WatchedReads reads;          // the objects of the indexed id paths, watched

    static bool counted(PyObject* list) { return is_counted_list(list, g_counted_list.ptr()); }

    void reset(PyObject* items) {
        py::dict old = std::exchange(first, py::dict()); // plain ids: released last, running no code
        seen.clear();
        odd.clear();
        reads.clear();
        list = items;
        stamp = as_counted(items)->stamp;
        changes = g_id_changes;
        stalled = false;
    }
    bool trusted(PyObject* items) const {
        return items == list && as_counted(items)->stamp == stamp && changes == g_id_changes &&
               size_t(PyList_GET_SIZE(items)) >= seen.size() && reads.current();
    }
    // The live result at `pos` when it is the one indexed there, else null.
    py::object indexed_at(PyObject* items, Py_ssize_t pos) const {
        if (pos >= PyList_GET_SIZE(items) || PyList_GET_ITEM(items, pos) != seen[size_t(pos)])
            return {};
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items, pos));
    }
    // Index the results appended since the last look-up.
    void extend(PyObject* items) {
        while (!stalled && Py_ssize_t(seen.size()) < PyList_GET_SIZE(items)) {
            Py_ssize_t pos = Py_ssize_t(seen.size());
            py::object result = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items, pos));
            try {
                if (py::object id = watched_id(result, reads)) {
                    if (!PyDict_SetDefault(first.ptr(), id.ptr(), py::int_(pos).ptr()))
                        throw py::error_already_set();
                } else {
                    result_id(result); // as the walk reads it: a failure stalls here
                    odd.push_back(pos);
                }
            } catch (py::error_already_set&) {
                // The walk meets the same failure when it gets here.
                stalled = true;
                return;
            }
            seen.push_back(result.ptr());
        }
    }
};

auto* g_indexes = new SideTable<IdIndex>(); // by owner

// The first result of `items` (owner's list) whose id equals `id`, as first_with_id gives it.
py::object indexed_first_with_id(py::handle owner, py::handle items, py::handle id) {
    PyObject* list = items.ptr();
    if (!g_indexing || !IdIndex::counted(list) || !plain_key(id.ptr()))
        return first_with_id(items, id);
    IdIndex* index = g_indexes->of(owner);
    if (!index || index->busy)
        return first_with_id(items, id);
    Busy busy(index->busy);
    if (!index->trusted(list))
        index->reset(list);
    index->extend(list);
    if (!index->trusted(list)) // changed by the reads of odd ids
        return first_with_id(items, id);
    Py_ssize_t known = Py_ssize_t(index->seen.size());
    Py_ssize_t candidate = known;
    PyObject* pos = PyDict_GetItemWithError(index->first.ptr(), id.ptr());
    if (pos)
        candidate = PyLong_AsSsize_t(pos);
    else if (PyErr_Occurred())
        throw py::error_already_set();
    // The results to compare as the walk compares them (odd ids before the
    // candidate) and the candidate, taken from the list before any comparison
    // runs Python code.
    std::vector<py::object> odd;
    py::object found;
    bool in_place = true;
    for (Py_ssize_t at : index->odd) {
        if (at >= candidate)
            break;
        py::object result = index->indexed_at(list, at);
        in_place = in_place && result;
        odd.push_back(std::move(result));
    }
    if (candidate < known) {
        found = index->indexed_at(list, candidate);
        in_place = in_place && found;
    }
    if (!in_place) { // the list changed where its stamp does not tell
        index->reset(list);
        return first_with_id(items, id);
    }
    for (const py::object& result : odd)
        if (py_equal(result_id(result), id))
            return result;
    if (!odd.empty() && !index->trusted(list)) // changed by those comparisons
        return first_with_id(items, id);
    if (found) {
        if (py_equal(result_id(found), id) && index->trusted(list) &&
            index->indexed_at(list, candidate).is(found))
            return found;
        index->reset(list);
        return first_with_id(items, id);
    }
    // Not among the indexed results: the rest of the list, if any, as the walk reads it.
    for (Py_ssize_t at = known; at < PyList_GET_SIZE(list); ++at) {
        py::object result = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, at));
        if (py_equal(result_id(result), id))
            return result;
    }
    return py::none();
}

// The look-up the test-script module shares: owner, its list, the id.
PyObject* lookup_for_capsule(PyObject* owner, PyObject* items, PyObject* id) noexcept {
    try {
        return indexed_first_with_id(owner, items, id).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

py::object get_subtest(py::object self, py::object id) {
    return indexed_first_with_id(self, py::getattr(self, ZN("subtests")), id);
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

    g_path_names[0] = ZN("initinfo").ptr();
    g_path_names[1] = ZN("id").ptr();
    g_path_names[2] = ZN("attrs").ptr();
    watch_attribute_writes({"initinfo", "id", "attrs"}, &g_id_changes);
    g_indexing = add_watchers();
    g_counted_list =
        steal_or_throw(make_counted_list_type("zelto.tavrin.testscript.harvel.CountedList")).release();
    m.attr("CountedList") = g_counted_list;
    // The indexed look-up, for the test-script module's get_testcase.
    using Lookup = PyObject* (*)(PyObject*, PyObject*, PyObject*);
    static Lookup lookup_fn = &lookup_for_capsule;
    m.attr("_first_with_id") = py::capsule(reinterpret_cast<void*>(&lookup_fn), "zelto.first_with_id");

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
    // The classes along a result's id path report writes of it (where the
    // index does not always walk).
    if (g_indexing) {
        py::object path_classes[] = {
            cls.cls(), m.attr("Kelvorn"),
            py::reinterpret_borrow<py::object>(cached_import("zelto.tavrin.initinfo", "InitInfo")),
            py::reinterpret_borrow<py::object>(cached_import("zelto.tavrin.initinfo.id", "Id"))};
        for (const py::object& path_cls : path_classes)
            install_attribute_watch(path_cls);
    }
}
