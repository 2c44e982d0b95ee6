// zelto.tavrin.toplevel.pellinor: the base of every report element, with the
// reflective XML writer, start/stop stamping and log-file slice bookkeeping.
#include "zelto/elements.hpp"
#include "zelto/limits.hpp"
#include "zelto/logsize.hpp"
#include "zelto/module.hpp"
#include "zelto/writer.hpp"
#include "zelto/xmlpretty.hpp"

#include <vector>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_element;           // ElementTree.Element, resolved when the module loads
py::handle g_type_name_pattern; // the class name in str(type(self))

// Attributes the base keeps for itself; never written as children.
bool is_excluded_name(py::handle key) {
    static const py::handle names[] = {ZN("tag"), ZN("attrs"), ZN("_isstarted"), ZN("_isstopped"),
                                       ZN("_parent")};
    if (!PyUnicode_Check(key.ptr()))
        return false;
    for (py::handle n : names) {
        if (key.ptr() == n.ptr())
            return true;
    }
    for (py::handle n : names) {
        if (PyUnicode_GET_LENGTH(key.ptr()) != PyUnicode_GET_LENGTH(n.ptr()))
            continue;
        int eq = PyUnicode_Compare(key.ptr(), n.ptr());
        if (eq == -1 && PyErr_Occurred())
            throw py::error_already_set();
        if (eq == 0)
            return true;
    }
    return false;
}

py::object read_attr(py::handle obj, py::handle name) {
    return steal_or_throw(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

void write_attr(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0)
        throw py::error_already_set();
}

// obj.<name>(*args), looked up the way Python looks it up.
template <typename... Args> py::object call_method(py::handle obj, py::handle name, Args... args) {
    PyObject* stack[] = {nullptr, obj.ptr(), py::handle(args).ptr()...};
    return steal_or_throw(PyObject_VectorcallMethod(
        name.ptr(), stack + 1, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The writer's operations as this module installed them on Pellinor (kept alive
// here, so an identity match can never be a recycled address).
struct BaseOps {
    PyObject* get_tag = nullptr;
    PyObject* get_attrs = nullptr;
    PyObject* get_children = nullptr;
    PyObject* get_unicode_attrs = nullptr;
    PyObject* generate_simple_elt_dom = nullptr;
    PyObject* generate_dom = nullptr;
};
BaseOps g_ops;

// True when obj.<name>(...) is provably a call of the base's own operation
// `installed` on obj; anything else is called through Python.
bool is_base_op(py::handle obj, py::handle name, PyObject* installed) {
    return is_own_operation(obj, name, installed);
}

// A direct call of a base operation counts against the interpreter's C
// recursion limit exactly as the call through Python would.
struct DirectCall {
    DirectCall() {
        if (Py_EnterRecursiveCall(" while calling a Python object"))
            throw py::error_already_set();
    }
    ~DirectCall() { Py_LeaveRecursiveCall(); }
    DirectCall(const DirectCall&) = delete;
    DirectCall& operator=(const DirectCall&) = delete;
};

py::object get_tag(py::object self) {
    if (py::object tag = get_optional_attr(self, ZN("tag")))
        return tag;
    return call_method(self, ZN("_get_type_as_str"));
}

py::object get_attrs(py::object self) {
    if (py::object attrs = get_optional_attr(self, ZN("attrs")))
        return attrs;
    return py::none();
}

// Names of the instance attributes the element writes, in __dict__ order (the
// keys get_children's dict would have, without building it).
std::vector<py::object> own_child_names(py::handle self) {
    py::object own = read_attr(self, ZN("__dict__"));
    std::vector<py::object> names;
    if (!PyDict_Check(own.ptr()))
        return names; // as get_children: PyDict_Next yields nothing
    names.reserve(static_cast<size_t>(PyDict_GET_SIZE(own.ptr())));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(own.ptr(), &pos, &key, &value)) {
        if (!is_excluded_name(key))
            names.push_back(py::reinterpret_borrow<py::object>(key));
    }
    return names;
}

py::object get_children(py::object self) {
    if (py::object children = get_optional_attr(self, ZN("children")))
        return children;
    py::object own = read_attr(self, ZN("__dict__"));
    py::dict result;
    for (auto item : py::reinterpret_borrow<py::dict>(own)) {
        if (!is_excluded_name(item.first))
            result[item.first] = item.second;
    }
    return result;
}

py::object item_of(py::handle pair, Py_ssize_t i) {
    if (PyTuple_CheckExact(pair.ptr()) && PyTuple_GET_SIZE(pair.ptr()) > i)
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), i));
    return pair[py::int_(i)];
}

// Where the writer's walk writes. TreeSink makes ElementTree nodes (what
// generate_dom writes); TextSink writes the pretty text itself and gives up
// (NeedsElementTree) wherever it would have to call an operation a subclass
// replaced, so that the whole document takes the ElementTree route.
struct TreeSink {
    using Node = py::object;
    Node open(py::handle parent, py::handle tag, py::handle attrs) {
        // SubElement copies the attributes it is given; none and an empty dict make the same node.
        return attrs ? sub_element(parent, tag, attrs) : sub_element(parent, tag);
    }
    void close() {}
    // A node with a text; the node is appended before the text is made.
    template <typename MakeText> void leaf(py::handle parent, py::handle tag, MakeText make_text) {
        py::object node = sub_element(parent, tag);
        write_attr(node, ZN("text"), make_text());
    }
    // self.<op>(args...) where the op is not the base's own.
    template <typename... Args> py::object call(py::handle self, py::handle op, Args... args) {
        return call_method(self, op, args...);
    }
    void element(py::handle element, py::handle parent) { call_method(element, ZN("generate_dom"), parent); }
};

struct TextSink {
    using Node = py::handle; // the open element of `out`
    PrettyText& out;
    Node open(py::handle, py::handle tag, py::handle attrs) {
        out.open(tag, attrs);
        return Node();
    }
    void close() { out.close(); }
    template <typename MakeText> void leaf(py::handle, py::handle tag, MakeText make_text) {
        out.leaf(tag, make_text());
    }
    template <typename... Args> py::object call(py::handle, py::handle, Args...) { throw NeedsElementTree(); }
    void element(py::handle element, py::handle parent);
};

// get_unicode_attrs: str() of each attribute value; a null object when the
// element has no attributes to write (attrs None or empty).
template <typename Sink> py::object unicode_attrs_or_null(Sink& sink, py::handle self) {
    py::object attrs;
    if (is_base_op(self, ZN("get_attrs"), g_ops.get_attrs)) {
        DirectCall call;
        attrs = get_attrs(py::reinterpret_borrow<py::object>(self));
    } else {
        attrs = sink.call(self, ZN("get_attrs"));
    }
    if (attrs.is_none() || !truthy(attrs))
        return py::object();
    py::dict result;
    py::object items = call_method(attrs, ZN("items"));
    for (py::handle pair : items) {
        py::object text = to_str(item_of(pair, 1));
        py::object key = item_of(pair, 0);
        if (PyDict_SetItem(result.ptr(), key.ptr(), text.ptr()) < 0)
            throw py::error_already_set();
    }
    return result;
}

py::object get_unicode_attrs(py::object self) {
    TreeSink sink;
    if (py::object attrs = unicode_attrs_or_null(sink, self))
        return attrs;
    return py::dict();
}

py::object generate_simple_elt_dom(py::object self, py::object parent, py::object child) {
    py::object value = read_attr(self, child);
    py::object text = simple_value_text(self, value);
    py::object node = sub_element(parent, child);
    write_attr(node, ZN("text"), text);
    return node;
}

// Nesting depth of the writer in this thread. Clients control how deep steps
// nest, so the depth is bounded before the C stack and the interpreter's
// recursion count are: the tree, with the node the element is written under,
// has at most max_nesting_depth() levels. Past that the write fails with
// RecursionError.
thread_local int t_write_depth = 0;

struct WriteDepth {
    WriteDepth() {
        if (t_write_depth >= max_nesting_depth() - 1)
            raise(PyExc_RecursionError,
                  "maximum nesting depth of report elements exceeded while writing XML");
        ++t_write_depth;
    }
    ~WriteDepth() { --t_write_depth; }
    WriteDepth(const WriteDepth&) = delete;
    WriteDepth& operator=(const WriteDepth&) = delete;
};

const ChildRules kBaseRules{};

template <typename Sink>
void write_dom(Sink& sink, py::handle self, py::handle parent, const ChildRules& rules = kBaseRules);

// The tag a plain item of the list `name` is written under.
py::object item_tag(py::handle name, const ChildRules& rules) {
    for (const auto& rule : rules.list_item_tags)
        if (rule.list && PyUnicode_Check(name.ptr()) &&
            PyUnicode_CompareWithASCIIString(name.ptr(), rule.list) == 0)
            return py::str(rule.tag);
    return py::reinterpret_borrow<py::object>(name);
}

bool is_unwritten_simple(py::handle name, const ChildRules& rules) {
    return rules.unwritten_simple && PyUnicode_Check(name.ptr()) &&
           PyUnicode_CompareWithASCIIString(name.ptr(), rules.unwritten_simple) == 0;
}

// element.generate_dom(node): the base writer called directly when that is
// what the call would run anyway.
template <typename Sink> void write_element(Sink& sink, py::handle element, py::handle node) {
    if (is_base_op(element, ZN("generate_dom"), g_ops.generate_dom)) {
        DirectCall call;
        write_dom(sink, element, node);
        return;
    }
    sink.element(element, node);
}

template <typename Sink>
void write_child(Sink& sink, py::handle self, py::handle node, py::handle name, const ChildRules& rules) {
    // Each test reads the attribute anew, as a computed one may change.
    if (read_attr(self, name).is_none())
        return;
    if (is_element(read_attr(self, name))) {
        write_element(sink, read_attr(self, name), node);
        return;
    }
    py::object value = read_attr(self, name);
    if (PyList_Check(value.ptr())) {
        for (py::handle item : value) {
            if (is_element(item)) {
                write_element(sink, item, node);
            } else {
                // A plain list item: a simple element named after the list.
                sink.leaf(node, item_tag(name, rules), [&] { return simple_value_text(self, item); });
            }
        }
        return;
    }
    if (is_unwritten_simple(name, rules))
        return;
    if (is_base_op(self, ZN("generate_simple_elt_dom"), g_ops.generate_simple_elt_dom)) {
        DirectCall call;
        py::object text = simple_value_text(self, read_attr(self, name));
        sink.leaf(node, name, [&] { return text; });
        return;
    }
    sink.call(self, ZN("generate_simple_elt_dom"), node, name);
}

template <typename Sink>
void write_children(Sink& sink, py::handle self, py::handle node, py::handle names, const ChildRules& rules) {
    for (py::handle name : names)
        write_child(sink, self, node, name, rules);
}

template <typename Sink>
void write_dom(Sink& sink, py::handle self, py::handle parent, const ChildRules& rules) {
    WriteDepth depth;
    py::object attrs;
    if (is_base_op(self, ZN("get_unicode_attrs"), g_ops.get_unicode_attrs)) {
        DirectCall call;
        attrs = unicode_attrs_or_null(sink, self); // null: no attributes
    } else {
        attrs = sink.call(self, ZN("get_unicode_attrs"));
    }
    py::object tag;
    if (is_base_op(self, ZN("get_tag"), g_ops.get_tag)) {
        DirectCall call;
        tag = get_tag(py::reinterpret_borrow<py::object>(self));
    } else {
        tag = sink.call(self, ZN("get_tag"));
    }
    typename Sink::Node node = sink.open(parent, tag, attrs);
    if (!is_base_op(self, ZN("get_children"), g_ops.get_children)) {
        write_children(sink, self, node, sink.call(self, ZN("get_children")), rules);
        sink.close();
        return;
    }
    std::vector<py::object> names;
    py::object children;
    {
        DirectCall call;
        children = get_optional_attr(self, ZN("children"));
        if (!children)
            names = own_child_names(self);
    }
    if (children) {
        write_children(sink, self, node, children, rules);
    } else {
        for (const py::object& name : names)
            write_child(sink, self, node, name, rules);
    }
    sink.close();
}

// Writers that other modules install as generate_dom and the text writer
// takes as its own: the base writer with other rules (registered by their
// modules), and writers of small elements that only append nodes to the
// parent they are given, which the text writer runs under an empty holder
// element whose children it then prints.
struct RulesWriter {
    PyObject* installed;
    const ChildRules* rules;
};
std::vector<RulesWriter> g_rules_writers;

struct AppendingWriter {
    const char* module;
    const char* cls;
};
const AppendingWriter kAppendingWriters[] = {
    {"zelto.tavrin.infra", "LogFile"},
    {"zelto.tavrin.infra", "ErrorType"},
    {"zelto.tavrin.toplevel.nadrel", "Nadrel"},
    {"zelto.tavrin.results.summary", "Summary"},
    {"zelto.tavrin.runinfo.pivrin", "Pivrin"},
    {"zelto.tavrin.dalm.gavrel", "DalmAttribute"},
    {"zelto.tavrin.testsuite.jestrel", "Jestrel"},
};
std::vector<PyObject*> g_appending; // their generate_dom, resolved at the first text written

// The generate_dom that `cls` itself installed (what attribute lookup finds), kept for the life of the
// process.
PyObject* installed_writer(py::handle cls) {
    return py::object(cls.attr("__dict__")["generate_dom"]).release().ptr();
}

void resolve_appending_writers() {
    if (!g_appending.empty())
        return;
    for (const auto& w : kAppendingWriters)
        g_appending.push_back(installed_writer(cached_import(w.module, w.cls)));
}

void TextSink::element(py::handle element, py::handle) {
    for (const RulesWriter& w : g_rules_writers) {
        if (is_base_op(element, ZN("generate_dom"), w.installed)) {
            DirectCall call;
            write_dom(*this, element, Node(), *w.rules);
            return;
        }
    }
    resolve_appending_writers();
    for (PyObject* installed : g_appending) {
        if (is_base_op(element, ZN("generate_dom"), installed)) {
            py::object holder = g_element(ZN("holder"));
            call_method(element, ZN("generate_dom"), holder);
            out.children_of(holder);
            return;
        }
    }
    throw NeedsElementTree();
}

// The writer as other modules call it (write_element in the shared helpers):
// `body` gives 0 or 1; a C++ exception becomes -1 with a Python error set.
template <typename Body> int exported(Body body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    return -1;
}

int exported_write(PyObject* element, PyObject* parent, const ChildRules* rules) {
    return exported([&] {
        TreeSink sink;
        write_dom(sink, element, parent, *rules);
        return 0;
    });
}

int exported_write_text(PyObject* element, PrettyText* out) {
    return exported([&] {
        try {
            TextSink sink{*out};
            write_element(sink, element, py::handle());
            return 0;
        } catch (NeedsElementTree&) {
            return 1;
        }
    });
}

int exported_register_rules(PyObject* cls, const ChildRules* rules) {
    return exported([&] {
        g_rules_writers.push_back({installed_writer(cls), rules});
        return 0;
    });
}
const WriterExport kWriterExport{&exported_write, &exported_write_text, &exported_register_rules};

void generate_dom(py::object self, py::object parent) {
    TreeSink sink;
    write_dom(sink, self, parent);
}

ImportOnUse g_utils{"zelto.tavrin.utils"}; // its prettify is looked up at each call

// The element's own XML text, pretty printed (no declaration line).
py::str to_xml(py::object self) {
    py::object holder = g_element("holder");
    self.attr("generate_dom")(holder);
    py::object prettify = g_utils.get().attr("prettify");
    std::string out;
    for (py::handle node : holder) {
        std::string doc = py::cast<std::string>(prettify(node));
        size_t nl = doc.find('\n');
        out += (doc.rfind("<?xml", 0) == 0 && nl != std::string::npos) ? doc.substr(nl + 1) : doc;
    }
    return py::str(out);
}

py::object get_type_as_str(py::object self) {
    py::object text = to_str(py::type::handle_of(self));
    py::object match = g_type_name_pattern.attr("search")(text);
    if (match.is_none())
        return py::str("UnkownPellinor");
    return match.attr("group")(1);
}

void start(py::object self) {
    if (has_attr(self, ZN("starttime")))
        py::setattr(self, ZN("starttime"), drop_microseconds(bound("get_time")()));
    py::setattr(self, ZN("_isstarted"), py::bool_(true));
}

void stop(py::object self) {
    if (has_attr(self, ZN("stoptime"))) {
        py::object now = bound("get_time")();
        py::setattr(self, ZN("stoptime"), now);
        if (has_attr(self, ZN("runtime"))) {
            py::object begun = drop_microseconds(py::getattr(self, ZN("starttime")));
            py::setattr(self, ZN("runtime"), drop_microseconds(now) - begun);
        }
    }
    py::setattr(self, ZN("_isstopped"), py::bool_(true));
}

py::object get_logging_mode(py::object self) {
    py::object current = self;
    while (!current.is_none()) {
        if (py::object mode = get_optional_attr(current, ZN("_logging")))
            return mode;
        current = current.attr("get_parent")();
    }
    return bound("LoggingMode").attr("SingleFile");
}

py::object get_logfile(py::object self) {
    if (py::object logfile = get_optional_attr(self, ZN("logfile")))
        return logfile;
    if (py::object initinfo = get_optional_attr(self, ZN("initinfo"))) {
        if (py::object logfile = get_optional_attr(initinfo, ZN("logfile")))
            return logfile;
    }
    return py::none();
}

void start_logfile(py::object self, py::object filepath) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return;
    py::setattr(logfile, ZN("filepath"), filepath);
    py::object size = log_size_or(filepath, 0);
    logfile.attr("attrs")[py::str("begin")] = size;
}

void stop_logfile(py::object self) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return;
    py::object size = log_size_or(py::getattr(logfile, ZN("filepath"), py::none()), -1);
    py::object attrs = logfile.attr("attrs");
    py::object begin = attrs[py::str("begin")];
    attrs[py::str("size")] = size - steal_or_throw(PyNumber_Long(begin.ptr()));
}

py::object get_logfilepath(py::object self) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return py::str("");
    return logfile.attr("filepath");
}

py::object less_than(py::object self, py::object other) {
    return steal_or_throw(PyObject_RichCompare(py::getattr(self, ZN("starttime")).ptr(),
                                               py::getattr(other, ZN("starttime")).ptr(), Py_LT));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Base of every report element: tag, XML attributes, parent, time stamps, log-file slice.";
    bind_from(m, "zelto.utils.utils", {"get_time"});
    bind_from(m, "zelto.tavrin.utils", {"get_file_size", "format_timedelta"});
    bind_from(m, "zelto.tavrin", {"LoggingMode"});
    g_element = cached_import("xml.etree.ElementTree", "Element");
    g_type_name_pattern = cached_import("re", "compile")(py::str("<.*\\.(.*)'>")).release();

    ClassBuilder(m, "Pellinor", {}, "Base of every report element.")
        .attr("date_format", py::str("%Y-%m-%dT%H:%M:%S"))
        .attr("NO_VALUE", py::str("NA"))
        .attr("NO_TAG", py::str("notag"))
        .attr("tag", py::str("notag"))
        .attr("attrs", py::none())
        .attr("_isstarted", py::bool_(false))
        .attr("_isstopped", py::bool_(false))
        .attr("_parent", py::none())
        .method("get_tag", &get_tag)
        .method("get_attrs", &get_attrs)
        .method("get_children", &get_children)
        .method(
            "set_parent",
            [](py::object self, py::object parent) { py::setattr(self, ZN("_parent"), parent); },
            py::arg("parent"))
        .method("get_parent", [](py::object self) { return py::getattr(self, ZN("_parent")); })
        .method("get_unicode_attrs", &get_unicode_attrs)
        .method("generate_dom", &generate_dom, py::arg("parent"))
        .method("generate_simple_elt_dom", &generate_simple_elt_dom, py::arg("parent"), py::arg("child"))
        .method("to_xml", &to_xml)
        .method("_get_type_as_str", &get_type_as_str)
        .method("ctx_name", [](py::object self) { return self.attr("_get_type_as_str")(); })
        .method("__repr__", [](py::object self) { return self.attr("_get_type_as_str")(); })
        .method("start", &start)
        .method("stop", &stop)
        .method("isstarted", [](py::object self) { return py::getattr(self, ZN("_isstarted")); })
        .method("isstopped", [](py::object self) { return py::getattr(self, ZN("_isstopped")); })
        .method("get_logging_mode", &get_logging_mode)
        .method("start_logfile", &start_logfile, py::arg("filepath"))
        .method("stop_logfile", &stop_logfile)
        .method("get_logfile", &get_logfile)
        .method("get_logfilepath", &get_logfilepath)
        .method("__lt__", &less_than, py::arg("other"));

    m.def("max_nesting_depth", &max_nesting_depth,
          "How deep report elements may nest on this interpreter: the writer and the server stop there.");
    m.attr("_writer") = py::capsule(&kWriterExport, kWriterCapsule);

    // The writer calls its own operations directly while they are the ones installed here.
    py::object cls = m.attr("Pellinor");
    auto installed = [&](const char* name) { return py::object(cls.attr("__dict__")[name]).release().ptr(); };
    g_ops.get_tag = installed("get_tag");
    g_ops.get_attrs = installed("get_attrs");
    g_ops.get_children = installed("get_children");
    g_ops.get_unicode_attrs = installed("get_unicode_attrs");
    g_ops.generate_simple_elt_dom = installed("generate_simple_elt_dom");
    g_ops.generate_dom = installed("generate_dom");
}
