// zelto.tavrin.testscript.quorra: the test-step element. Steps nest to any
// depth through their `quorras` list and are written by the reflective writer
// in the order their constructor assigns their values.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/steps.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// These fields are assigned after name and tag. The defaults are text, so id starts as "step1" and
// index starts as "0", not as a number.
const FieldTable kQuorraFields = {
    {"id", Init::text("step1")},        {"index", Init::text("0")},         {"description", Init::text("")},
    {"continue_", Init::flag(false)},   {"starttime", Init::now()},         {"xref", Init::make("XRef")},
    {"logfile", Init::make("LogFile")}, {"runinfo", Init::make("RunInfo")}, {"result", Init::make("Result")},
    {"stoptime", Init::now()},          {"runtime", Init::none()},          {"extra", Init::dict()},
    {"quorras", Init::list()},
};

// Setting name to None before tag gives name its place ahead of tag in the assignment order the
// writer follows. Its real value is assigned once the tag has been chosen.
void quorra_init(py::object self, py::object tag) {
    py::setattr(self, ZN("name"), py::none());
    // The tag list is read from the instance's type, so a subclass can supply its own
    // valid_section_tags.
    py::object valid = py::getattr(py::type::handle_of(self), ZN("valid_section_tags"));
    // This module lists only "step", so tag "setup" is stored as tag "step", while name still
    // holds "setup".
    py::setattr(self, ZN("tag"), contains(valid, tag) ? tag : py::str("step"));
    py::setattr(self, ZN("name"), tag);
    init_fields(self, kQuorraFields);
}

const ArgTable kSetArgs = {
    {"xref", Optional, Dict},       {"id", Optional, Str},         {"name", Optional, Str},
    {"index", Optional, Str},       {"continue_", Optional, Bool}, {"logfile", Optional, Dict},
    {"runinfo", Optional, Dict},    {"result", Optional, Dict},    {"extra", Optional, Dict},
    {"description", Optional, Str},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    // The step's own identity is only kept while it is a plain step.
    auto own = [&](const char* key, auto&& apply) {
        // The identity keys apply only while the tag equals "step". For any other tag, id, name,
        // index and continue_ are silently ignored.
        if (contains(kw, key) && py_equal(py::getattr(self, ZN("tag")), py::str("step")))
            apply(kw[key]);
    };
    own("id", [&](py::object v) { py::setattr(self, ZN("id"), v); });
    // A name also overwrites the description attribute. A description key does not touch that
    // attribute; it goes to set_extra_description at the end.
    own("name", [&](py::object v) {
        py::setattr(self, ZN("name"), v);
        py::setattr(self, ZN("description"), v);
    });
    own("index", [&](py::object v) { py::setattr(self, ZN("index"), v); });
    own("continue_", [&](py::object v) { py::setattr(self, ZN("continue_"), v); });
    // These four members are element objects made in the constructor, so each is updated in place
    // from its dictionary rather than replaced.
    for (const char* key : {"xref", "logfile", "runinfo", "result"}) {
        py::str k(key);
        if (contains(kw, k))
            set_args_from(py::getattr(self, k), kw[k]);
    }
    // extra replaces the whole dictionary; it is not merged with the old one.
    if (contains(kw, "extra"))
        py::setattr(self, ZN("extra"), kw["extra"]);
    if (contains(kw, "description"))
        set_extra_description(self, kw["description"]);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-step element.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.infra", {"XRef", "LogFile"});
    bind_from(m, "zelto.tavrin.runinfo", {"RunInfo"});
    bind_from(m, "zelto.tavrin.testscript.result", {"Result"});
    bind_from(m, "zelto.utils.utils", {"get_time"});

    py::list valid;
    valid.append("step");
    // add_quorra and get_quorra come from the shared steps code that Thessik and Verrick also
    // bind, so nested steps behave the same under all three.
    ClassBuilder(m, "Quorra", {Pellinor}, "One test step; holds its nested steps in `quorras`.")
        .attr("valid_section_tags", valid)
        .init(&quorra_init, py::arg("tag") = "step")
        .method("set_args", &set_args)
        .method("add_quorra", [](py::object self, py::kwargs kw) { return add_quorra(self, kw); })
        .method(
            "get_quorra", [](py::object self, py::object tsid) { return get_quorra(self, tsid); },
            py::arg("tsid"));
}
