// zelto.tavrin.infra: the log-file slice record and the small leaf elements of
// the report tree (cross reference, pause, checkpoint, error record, image).
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/records.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// ---------------------------------------------------------------- LogFile

const ArgTable kLogfileArgs = {
    {"begin", Optional, IntOrStr},
    {"size", Optional, IntOrStr},
    {"filepath", Optional, Str},
};

// Checks its keywords before it stores anything.
void logfile_init(py::object self, py::object tag, py::kwargs kw) {
    // An invalid keyword raises before the tag or any other attribute is stored.
    validate(kLogfileArgs, kw);
    py::setattr(self, ZN("tag"), tag);
    py::dict attrs;
    // By default the slice starts at byte 0 with size -1. Either value may be an int or a str.
    attrs[ZN("begin")] = contains(kw, ZN("begin")) ? py::object(kw[ZN("begin")]) : py::int_(0);
    attrs[ZN("size")] = contains(kw, ZN("size")) ? py::object(kw[ZN("size")]) : py::int_(-1);
    py::setattr(self, ZN("attrs"), attrs);
    py::setattr(self, ZN("filepath"),
                contains(kw, ZN("filepath")) ? py::object(kw[ZN("filepath")]) : py::str(""));
}

void logfile_set_args(py::object self, py::kwargs kw) {
    validate(kLogfileArgs, kw);
    // The entries of the existing `attrs` dict are updated in place. A key that is not given keeps
    // its earlier value.
    py::object attrs = py::getattr(self, ZN("attrs"));
    for (py::handle key : {ZN("begin"), ZN("size")})
        if (contains(kw, key))
            attrs[key] = kw[key];
    if (contains(kw, ZN("filepath")))
        py::setattr(self, ZN("filepath"), kw[ZN("filepath")]);
}

// <tag begin=".." size="..">file name</tag>
void logfile_generate_dom(py::object self, py::object parent) {
    // The element's attributes come from get_unicode_attrs, and its text is what get_file_name
    // makes of `filepath`.
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")), self.attr("get_unicode_attrs")());
    node.attr("text") = bound("get_file_name")(py::getattr(self, ZN("filepath")));
}

// The mode of the nearest ancestor that can tell it; an ancestor whose own
// answer fails is skipped.
py::object logfile_get_logging_mode(py::object self) {
    // Walks up the parents until get_parent returns a value that tests false. The first parent
    // whose get_logging_mode returns gives the answer.
    py::object current = self;
    for (;;) {
        py::object parent = current.attr("get_parent")();
        if (!truthy(parent))
            break;
        try {
            return parent.attr("get_logging_mode")();
        } catch (py::error_already_set& e) {
            // An exception derived from Exception, for example AttributeError from a parent
            // without the method, moves the walk on to the next ancestor. Anything else, such as
            // KeyboardInterrupt, is raised again.
            if (!e.matches(PyExc_Exception))
                throw;
        }
        current = parent;
    }
    // Reached when no ancestor answers, including when this LogFile has no parent.
    return bound("LoggingMode").attr("SingleFile");
}

// ---------------------------------------------------------------- XRef

// After the tag, which the constructor is given.
const FieldTable kXRefFields = {{"file", Init::text(""), FromKw}, {"line", Init::text(""), FromKw}};

void xref_init(py::object self, py::object tag, py::kwargs kw) {
    // The tag is given as a parameter, so it is stored apart from the field table.
    py::setattr(self, ZN("tag"), tag);
    init_fields(self, kXRefFields, kw);
}

const ArgTable kXrefArgs = {
    {"file", Optional, Str},
    {"line", Optional, Int},
};

// Only values that test true are taken.
void xref_set_args(py::object self, py::kwargs kw) {
    validate(kXrefArgs, kw);
    // Values that test false are ignored. For example, line=0 or file="" keep the previous value,
    // although both pass validation.
    for (py::handle key : {ZN("file"), ZN("line")})
        if (contains(kw, key) && truthy(kw[key]))
            py::setattr(self, key, kw[key]);
}

// ---------------------------------------------------------------- Pause

// Before the runtime, which the constructor works out.
const FieldTable kPauseFields = {
    {"tag", Init::text("pause")},          {"starttime", Init::now()}, {"condition", Init::text(""), FromKw},
    {"pausefile", Init::text(""), FromKw}, {"stoptime", Init::now()},
};

void pause_init(py::object self, py::kwargs kw) {
    // `stoptime` is read from the clock after `starttime`, so the initial runtime is a near-zero
    // difference, not a real pause length.
    init_fields(self, kPauseFields, kw);
    py::setattr(self, ZN("runtime"), py::getattr(self, ZN("stoptime")) - py::getattr(self, ZN("starttime")));
}

const ArgTable kPauseArgs = {
    {"condition", Optional, Str},
    {"pausefile", Optional, Str},
};

// The first call starts the pause.
void pause_set_args(py::object self, py::kwargs kw) {
    validate_and_assign(self, kPauseArgs, kw);
    // A pause that has already started is left as it is, so later calls only update condition and
    // pausefile.
    if (!truthy(self.attr("isstarted")()))
        self.attr("start")();
}

// ---------------------------------------------------------------- Checkpoint

const FieldTable kCheckpointFields = {
    {"tag", Init::text("checkpoint")},
    {"name", Init::text(""), FromKw},
    {"result", Init::text(""), FromKw},
};
const ArgTable kCheckpointArgs = {{"name", Optional, Str}, {"result", Optional, Str}};

// ---------------------------------------------------------------- ErrorType

void errortype_init(py::object self, py::kwargs kw) {
    py::setattr(self, ZN("tag"), py::str("error"));
    // Only a keyword `cause` is read here, and it is not validated. Any other keyword is ignored.
    py::setattr(self, ZN("cause"), contains(kw, ZN("cause")) ? py::object(kw[ZN("cause")]) : py::str("info"));
    // The error's log slice uses "info" as its tag, not "logfile".
    py::setattr(self, ZN("logfile"), bound("LogFile")("info"));
    py::setattr(self, ZN("children"), name_list({"cause", "logfile"}));
    py::list options;
    for (const char* o : {"script", "device", "info"})
        options.append(o);
    // Each instance holds its own list, which set_args reads. Changing this list changes the
    // causes that instance accepts.
    py::setattr(self, ZN("_cause_options"), options);
}

// The valid causes are the instance's own, so this table is built at each call.
void errortype_set_args(py::object self, py::kwargs kw) {
    py::list t;
    // `cause` is mandatory and must be one of the instance's options, so every set_args call has
    // to pass it.
    t.append(arg_row({"cause", Mandatory, Str}, py::getattr(self, ZN("_cause_options"))));
    t.append(arg_row({"directory", Optional, Str}));
    validate(t, kw);
    // Only the keywords that are present are stored, so `directory` becomes an attribute only once
    // it is given.
    assign_present(self, t, kw);
}

// <error> holding only the log file's own element.
void errortype_generate_dom(py::object self, py::object parent) {
    // The element has no attributes or text, so `cause` does not appear in the output. Only the
    // log file's element is written under it.
    py::object node = sub_element(parent, py::getattr(self, ZN("tag")));
    py::getattr(self, ZN("logfile")).attr("generate_dom")(node);
}

// ---------------------------------------------------------------- Image

const FieldTable kImageFields = {
    {"tag", Init::text("image")},
    {"name", Init::text(""), FromKw},
    {"directory", Init::text(""), FromKw},
};
// `name` is mandatory for set_args, though the constructor defaults it to "".
const ArgTable kImageArgs = {{"name", Mandatory, Str}, {"directory", Optional, Str}};

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Log-file slice record and leaf elements: cross reference, pause, checkpoint, error, image.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin", {"LoggingMode"});
    bind_from(m, "zelto.tavrin.utils", {"get_file_name"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    // Constructed with no tag, a LogFile writes <logfile>. ErrorType passes "info" instead.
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

    define_record(m, {.name = "Checkpoint",
                      .doc = "A named checkpoint of a section and its result.",
                      .fields = kCheckpointFields,
                      .args = kCheckpointArgs});

    ClassBuilder(m, "ErrorType", {Pellinor}, "An error record: its cause and the log slice of its messages.")
        .init(&errortype_init)
        .method("set_args", &errortype_set_args)
        .method("generate_dom", &errortype_generate_dom, py::arg("parent"));

    define_record(m, {.name = "Image",
                      .doc = "An image: its name and the directory that holds it.",
                      .fields = kImageFields,
                      .args = kImageArgs});
}
