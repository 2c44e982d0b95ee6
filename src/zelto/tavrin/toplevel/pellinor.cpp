// zelto.tavrin.toplevel.pellinor: the base of every report element, with the
// reflective XML writer, start/stop stamping and log-file slice bookkeeping.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

// Attributes the base keeps for itself; never written as children.
bool is_excluded_name(py::handle key) {
    static const py::handle names[] = {ZN("tag"), ZN("attrs"), ZN("_isstarted"), ZN("_isstopped"), ZN("_parent")};
    if (!PyUnicode_Check(key.ptr()))
        return false;
    for (py::handle n : names) {
        int eq = PyUnicode_Compare(key.ptr(), n.ptr());
        if (eq == -1 && PyErr_Occurred())
            throw py::error_already_set();
        if (eq == 0)
            return true;
    }
    return false;
}

py::object get_tag(py::object self) {
    if (py::object tag = get_optional_attr(self, ZN("tag")))
        return tag;
    return self.attr("_get_type_as_str")();
}

py::object get_attrs(py::object self) {
    if (py::object attrs = get_optional_attr(self, ZN("attrs")))
        return attrs;
    return py::none();
}

py::object get_children(py::object self) {
    if (py::object children = get_optional_attr(self, ZN("children")))
        return children;
    py::object own = py::getattr(self, ZN("__dict__"));
    py::dict result;
    for (auto item : py::reinterpret_borrow<py::dict>(own)) {
        if (!is_excluded_name(item.first))
            result[item.first] = item.second;
    }
    return result;
}

py::object get_unicode_attrs(py::object self) {
    py::object attrs = self.attr("get_attrs")();
    py::dict result;
    if (attrs.is_none() || !truthy(attrs))
        return result;
    for (py::handle pair : attrs.attr("items")()) {
        result[pair[py::int_(0)]] = to_str(pair[py::int_(1)]);
    }
    return result;
}

py::object generate_simple_elt_dom(py::object self, py::object parent, py::object child) {
    py::object value = py::getattr(self, child);
    py::object text = simple_value_text(self, value);
    py::object node = sub_element(parent, child);
    node.attr("text") = text;
    return node;
}

// Nesting depth of the writer in this thread. Clients control how deep steps
// nest, so the depth is bounded well before the C stack is: past the bound the
// write fails with RecursionError instead of crashing the process.
constexpr int kMaxWriteDepth = 2000;
thread_local int t_write_depth = 0;

struct WriteDepth {
    WriteDepth() {
        if (t_write_depth >= kMaxWriteDepth)
            raise(PyExc_RecursionError, "maximum nesting depth of report elements exceeded while writing XML");
        ++t_write_depth;
    }
    ~WriteDepth() { --t_write_depth; }
    WriteDepth(const WriteDepth&) = delete;
    WriteDepth& operator=(const WriteDepth&) = delete;
};

void generate_dom(py::object self, py::object parent) {
    WriteDepth depth;
    py::object attrs = self.attr("get_unicode_attrs")();
    py::object node = sub_element(parent, self.attr("get_tag")(), attrs);
    py::object names = self.attr("get_children")();
    for (py::handle name : names) {
        // Each test reads the attribute anew, as a computed one may change.
        if (py::getattr(self, name).is_none())
            continue;
        if (is_element(py::getattr(self, name))) {
            py::getattr(self, name).attr("generate_dom")(node);
            continue;
        }
        py::object value = py::getattr(self, name);
        if (PyList_Check(value.ptr())) {
            for (py::handle item : value) {
                if (is_element(item)) {
                    item.attr("generate_dom")(node);
                } else {
                    // A plain list item: a simple element named after the list.
                    py::object leaf = sub_element(node, name);
                    leaf.attr("text") = simple_value_text(self, item);
                }
            }
            continue;
        }
        self.attr("generate_simple_elt_dom")(node, name);
    }
}

// The element's own XML text, pretty printed (no declaration line).
py::str to_xml(py::object self) {
    static py::handle Element = cached_import("xml.etree.ElementTree", "Element");
    py::object holder = Element("holder");
    self.attr("generate_dom")(holder);
    py::object prettify = py::module_::import("zelto.tavrin.utils").attr("prettify");
    std::string out;
    for (py::handle node : holder) {
        std::string doc = py::cast<std::string>(prettify(node));
        size_t nl = doc.find('\n');
        out += (doc.rfind("<?xml", 0) == 0 && nl != std::string::npos) ? doc.substr(nl + 1) : doc;
    }
    return py::str(out);
}

py::object get_type_as_str(py::object self) {
    static py::handle pattern =
        cached_import("re", "compile")(py::str("<.*\\.(.*)'>")).release();
    py::object text = to_str(py::type::handle_of(self));
    py::object match = pattern.attr("search")(text);
    if (match.is_none())
        return py::str("UnkownPellinor");
    return match.attr("group")(1);
}

void start(py::object self) {
    if (has_attr(self, ZN("starttime")))
        py::setattr(self, ZN("starttime"), drop_microseconds(module_attr(g_mod, "get_time")()));
    py::setattr(self, ZN("_isstarted"), py::bool_(true));
}

void stop(py::object self) {
    if (has_attr(self, ZN("stoptime"))) {
        py::object now = module_attr(g_mod, "get_time")();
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
    return module_attr(g_mod, "LoggingMode").attr("SingleFile");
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

// get_file_size, with any ordinary failure replaced by `fallback`.
py::object file_size_or(py::object path_owner, bool path_is_owner_attr, py::object fallback) {
    try {
        py::object path = path_is_owner_attr ? py::getattr(path_owner, ZN("filepath")) : path_owner;
        return module_attr(g_mod, "get_file_size")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return fallback;
    }
}

void start_logfile(py::object self, py::object filepath) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return;
    py::setattr(logfile, ZN("filepath"), filepath);
    py::object size = file_size_or(filepath, false, py::int_(0));
    logfile.attr("attrs")[py::str("begin")] = size;
}

void stop_logfile(py::object self) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return;
    py::object size = file_size_or(logfile, true, py::int_(-1));
    py::object attrs = logfile.attr("attrs");
    py::object begin = attrs[py::str("begin")];
    PyObject* as_int = PyNumber_Long(begin.ptr());
    if (!as_int)
        throw py::error_already_set();
    attrs[py::str("size")] = size - py::reinterpret_steal<py::object>(as_int);
}

py::object get_logfilepath(py::object self) {
    py::object logfile = self.attr("get_logfile")();
    if (logfile.is_none())
        return py::str("");
    return logfile.attr("filepath");
}

py::object less_than(py::object self, py::object other) {
    PyObject* r = PyObject_RichCompare(py::getattr(self, ZN("starttime")).ptr(),
                                       py::getattr(other, ZN("starttime")).ptr(), Py_LT);
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Base of every report element: tag, XML attributes, parent, time stamps, log-file slice.";
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");
    py::module_ utils = py::module_::import("zelto.tavrin.utils");
    m.attr("get_file_size") = utils.attr("get_file_size");
    m.attr("format_timedelta") = utils.attr("format_timedelta");
    m.attr("LoggingMode") = py::module_::import("zelto.tavrin").attr("LoggingMode");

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
        .method("set_parent", [](py::object self, py::object parent) { py::setattr(self, ZN("_parent"), parent); },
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
}
