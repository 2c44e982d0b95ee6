// zelto.tavrin.infra: the log-file slice record and the small leaf elements of
// the report tree (cross reference, pause, checkpoint, error record, image).
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod; // this module: collaborators are looked up here at call time

py::object now() { return module_attr(g_mod, "get_time")(); }

// ---------------------------------------------------------------- LogFile

py::list logfile_table() {
    py::list t;
    t.append(arg_entry("begin", 0, types::int_or_str()));
    t.append(arg_entry("size", 0, types::int_or_str()));
    t.append(arg_entry("filepath", 0, types::str_()));
    return t;
}

// Checks its keywords before it stores anything.
void logfile_init(py::object self, py::object tag, py::kwargs kw) {
    validate(g_mod, logfile_table(), kw);
    py::setattr(self, ZN("tag"), tag);
    py::dict attrs;
    attrs[ZN("begin")] = contains(kw, ZN("begin")) ? py::object(kw[ZN("begin")]) : py::int_(0);
    attrs[ZN("size")] = contains(kw, ZN("size")) ? py::object(kw[ZN("size")]) : py::int_(-1);
    py::setattr(self, ZN("attrs"), attrs);
    assign_or_default(self, "filepath", kw, py::str(""));
}

void logfile_set_args(py::object self, py::kwargs kw) {
    validate(g_mod, logfile_table(), kw);
    py::object attrs = py::getattr(self, ZN("attrs"));
    for (py::handle key : {ZN("begin"), ZN("size")})
        if (contains(kw, key))
            attrs[key] = kw[key];
    if (contains(kw, ZN("filepath")))
        py::setattr(self, ZN("filepath"), kw[ZN("filepath")]);
}

// <tag begin=".." size="..">file name</tag>
void logfile_generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")), self.attr("get_unicode_attrs")());
    node.attr("text") = module_attr(g_mod, "get_file_name")(py::getattr(self, ZN("filepath")));
}

// The mode of the nearest ancestor that can tell it; an ancestor whose own
// answer fails is skipped.
py::object logfile_get_logging_mode(py::object self) {
    py::object current = self;
    for (;;) {
        py::object parent = current.attr("get_parent")();
        if (!truthy(parent))
            break;
        try {
            return parent.attr("get_logging_mode")();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception))
                throw;
        }
        current = parent;
    }
    return module_attr(g_mod, "LoggingMode").attr("SingleFile");
}

// ---------------------------------------------------------------- XRef

void xref_init(py::object self, py::object tag, py::kwargs kw) {
    py::setattr(self, ZN("tag"), tag);
    assign_or_default(self, "file", kw, py::str(""));
    assign_or_default(self, "line", kw, py::str(""));
}

// Only values that test true are taken.
void xref_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("file", 0, types::str_()));
    t.append(arg_entry("line", 0, types::int_()));
    validate(g_mod, t, kw);
    for (py::handle key : {ZN("file"), ZN("line")})
        if (contains(kw, key) && truthy(kw[key]))
            py::setattr(self, key, kw[key]);
}

// ---------------------------------------------------------------- Pause

void pause_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("pause"));
    py::setattr(self, ZN("starttime"), now());
    assign_or_default(self, "condition", kw, py::str(""));
    assign_or_default(self, "pausefile", kw, py::str(""));
    py::setattr(self, ZN("stoptime"), now());
    py::setattr(self, ZN("runtime"), py::getattr(self, ZN("stoptime")) - py::getattr(self, ZN("starttime")));
}

// The first call starts the pause.
void pause_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("condition", 0, types::str_()));
    t.append(arg_entry("pausefile", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
    if (!truthy(self.attr("isstarted")()))
        self.attr("start")();
}

// ---------------------------------------------------------------- Checkpoint

void checkpoint_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("checkpoint"));
    assign_or_default(self, "name", kw, py::str(""));
    assign_or_default(self, "result", kw, py::str(""));
}

void checkpoint_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("name", 0, types::str_()));
    t.append(arg_entry("result", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

// ---------------------------------------------------------------- ErrorType

void errortype_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("error"));
    assign_or_default(self, "cause", kw, py::str("info"));
    py::setattr(self, ZN("logfile"), module_attr(g_mod, "LogFile")("info"));
    py::list children;
    children.append("cause");
    children.append("logfile");
    py::setattr(self, ZN("children"), children);
    py::list options;
    for (const char* o : {"script", "device", "info"})
        options.append(o);
    py::setattr(self, ZN("_cause_options"), options);
}

void errortype_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("cause", 1, types::str_(), py::getattr(self, ZN("_cause_options"))));
    t.append(arg_entry("directory", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

// <error> holding only the log file's own element.
void errortype_generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")));
    py::getattr(self, ZN("logfile")).attr("generate_dom")(node);
}

// ---------------------------------------------------------------- Image

void image_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("image"));
    assign_or_default(self, "name", kw, py::str(""));
    assign_or_default(self, "directory", kw, py::str(""));
}

void image_set_args(py::object self, py::kwargs kw) {
    py::list t;
    t.append(arg_entry("name", 1, types::str_()));
    t.append(arg_entry("directory", 0, types::str_()));
    validate_and_assign(g_mod, self, t, kw);
}

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Log-file slice record and leaf elements: cross reference, pause, checkpoint, error, image.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("LoggingMode") = py::module_::import("zelto.tavrin").attr("LoggingMode");
    m.attr("get_file_name") = py::module_::import("zelto.tavrin.utils").attr("get_file_name");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");

    ClassBuilder(m, "LogFile", {Pellinor}, "A log file and one element's slice of it (begin, size in bytes).")
        .init(&logfile_init, py::arg("tag") = "logfile")
        .method("set_args", &logfile_set_args)
        .method("generate_dom", &logfile_generate_dom, py::arg("parent"))
        .method("get_logging_mode", &logfile_get_logging_mode);

    ClassBuilder(m, "XRef", {Pellinor}, "Cross reference to a line of a source file.")
        .init(&xref_init, py::arg("tag") = "xref")
        .method("set_args", &xref_set_args);

    ClassBuilder(m, "Pause", {Pellinor}, "A pause of the run: times, condition and pause file.")
        .init(&pause_init)
        .method("set_args", &pause_set_args);

    ClassBuilder(m, "Checkpoint", {Pellinor}, "A named checkpoint of a section and its result.")
        .init(&checkpoint_init)
        .method("set_args", &checkpoint_set_args);

    ClassBuilder(m, "ErrorType", {Pellinor}, "An error record: its cause and the log slice of its messages.")
        .init(&errortype_init)
        .method("set_args", &errortype_set_args)
        .method("generate_dom", &errortype_generate_dom, py::arg("parent"));

    ClassBuilder(m, "Image", {Pellinor}, "An image: its name and the directory that holds it.")
        .init(&image_init)
        .method("set_args", &image_set_args);
}
