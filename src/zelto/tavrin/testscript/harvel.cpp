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
#include <cstring>
#include <unordered_map>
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
// The list itself is trusted while it is the same object, still holds at
// least the indexed results, and: for a list of ours, its count of changes
// other than appending is the one seen; for any other list, it still begins
// with the indexed results (one comparison of pointers over them). The found
// result is checked once more before it is the answer; any doubt left falls
// back to the walk. Without dictionary watchers (before Python 3.12) every
// look-up walks.

uint64_t g_id_changes = 0;
PyObject* g_path_names[3]; // initinfo, id, attrs

#ifdef ZELTO_WATCHERS
int g_name_watcher = -1; // the id dictionaries
PyObject* g_name_key;

int on_name_event(PyDict_WatchEvent event, PyObject*, PyObject* key, PyObject*) {
    if (event_touches(event, key, {g_name_key}))
        ++g_id_changes;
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
    py::object items;             // the indexed list
    std::vector<py::object> seen; // the results at positions [0, seen.size())
    py::dict first;               // plain id -> position of its first result
    std::vector<Py_ssize_t> odd;  // positions whose id is read at every look-up
    uint64_t changes = 0;         // g_id_changes when built
    uint64_t list_changes = 0;    // the list's own count then, for a list of ours
    bool stalled = false;         // reading the next result's id failed: walk on from there
    bool busy = false;            // a look-up is running (an id's == may call back)
    WatchedReads reads;           // the objects of the indexed id paths, held and watched

    static bool counted(PyObject* list) { return is_counted_list(list, g_counted_list.ptr()); }

    void reset(py::handle list) {
        items = py::reinterpret_borrow<py::object>(list);
        seen.clear();
        first = py::dict();
        odd.clear();
        reads.clear();
        changes = g_id_changes;
        list_changes = counted(list.ptr()) ? as_counted(list.ptr())->changes : 0;
        stalled = false;
    }
    bool trusted(PyObject* list) const {
        if (items.ptr() != list || changes != g_id_changes || !reads.current())
            return false;
        size_t n = seen.size();
        if (size_t(PyList_GET_SIZE(list)) < n)
            return false;
        if (counted(list))
            return as_counted(list)->changes == list_changes;
        // py::object is one pointer: `seen` reads as the list's own array.
        static_assert(sizeof(py::object) == sizeof(PyObject*));
        return n == 0 || std::memcmp(reinterpret_cast<PyListObject*>(list)->ob_item, seen.data(),
                                     n * sizeof(PyObject*)) == 0;
    }
    // Index the results appended since the last look-up.
    void extend(PyObject* list) {
        while (!stalled && Py_ssize_t(seen.size()) < PyList_GET_SIZE(list)) {
            Py_ssize_t pos = Py_ssize_t(seen.size());
            py::object result = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, pos));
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
            seen.push_back(std::move(result));
        }
    }
};

auto* g_indexes = new SideTable<IdIndex>(); // by owner

// Clears the busy mark of an index when a look-up ends, however it ends.
struct Busy {
    IdIndex& index;
    explicit Busy(IdIndex& i) : index(i) { index.busy = true; }
    ~Busy() { index.busy = false; }
};

// The first result of `items` (owner's list) whose id equals `id`, as first_with_id gives it.
py::object indexed_first_with_id(py::handle owner, py::handle items, py::handle id) {
    if (!g_indexing || !PyList_Check(items.ptr()) || !plain_key(id.ptr()) ||
        (!PyList_CheckExact(items.ptr()) && !IdIndex::counted(items.ptr())))
        return first_with_id(items, id);
    IdIndex* index = g_indexes->of(owner);
    if (!index || index->busy)
        return first_with_id(items, id);
    Busy busy(*index);
    PyObject* list = items.ptr();
    if (!index->trusted(list))
        index->reset(list);
    index->extend(list);
    Py_ssize_t known = Py_ssize_t(index->seen.size());
    Py_ssize_t candidate = known;
    PyObject* pos = PyDict_GetItemWithError(index->first.ptr(), id.ptr());
    if (pos)
        candidate = PyLong_AsSsize_t(pos);
    else if (PyErr_Occurred())
        throw py::error_already_set();
    // Results whose ids are no plain values are compared as the walk compares
    // them (copied first: a comparison runs Python code).
    std::vector<py::object> odd;
    for (Py_ssize_t at : index->odd)
        if (at < candidate)
            odd.push_back(index->seen[size_t(at)]);
    py::object found = candidate < known ? index->seen[size_t(candidate)] : py::object();
    for (const py::object& result : odd)
        if (py_equal(result_id(result), id))
            return result;
    if (found) {
        if (PyList_GET_SIZE(list) > candidate && PyList_GET_ITEM(list, candidate) == found.ptr() &&
            py_equal(result_id(found), id) && index->trusted(list))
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
