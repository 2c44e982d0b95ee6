// zelto.tavrin.testsuite: the test-suite container, holding the suite's init
// info, job execution, handler sections, clean record, attachments and summary.
// The package's sub-modules hold the job-execution, attachment and abort elements.
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"
#include "zelto/writer.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kTestsuiteFields = {
    {"tag", Init::text("testsuite")},
    {"starttime", Init::now()}, // stamped again by start; stop sets stoptime and runtime
    {"initinfo", Init::make("TestSuiteInitInfo")},
    {"ambrel", Init::make("Ambrel")},
    {"summary", Init::make("Summary")},
    {"clean", Init::flag(false)},
    {"setuphandlers", Init::list()},
    {"prerunhandlers", Init::list()},
    {"postrunhandlers", Init::list()},
    {"reporthandler", Init::none()},
    {"dalm", Init::make("DalmInfo")},
    {"archivefile", Init::text("")},
    {"jestrels", Init::list()},
    {"xref", Init::none()},
    {"id", Init::none()},
    {"description", Init::none()},
    {"abort", Init::none()},
    {"stoptime", Init::none()},
    {"runtime", Init::none()},
};

void testsuite_init(py::object self) {
    init_fields(self, kTestsuiteFields);
}

// The record held under `name` takes the members as named values; keys that
// are not text are refused first, as the interpreter refuses them. A record
// made for this call is kept only once it has taken the members, so a refused
// struct leaves no empty record (an abort that never happened) behind.
void set_record(py::object self, py::handle name, const char* factory, py::handle members) {
    require_text_keys(members);
    py::object record = py::getattr(self, name);
    bool fresh = record.is_none();
    if (fresh)
        record = bound(factory)();
    set_args_from(record, members);
    if (fresh)
        py::setattr(self, name, record);
}

const ArgTable kSetArgs = {
    {"jestrels", Optional, List}, {"archivefile", Optional, Str}, {"xref", Optional, Dict},
    {"id", Optional, Dict},       {"description", Optional, Str}, {"abort", Optional, Dict},
};

void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);

    if (contains(kw, "jestrels") && !kw["jestrels"].is_none()) {
        py::object jestrels = py::getattr(self, ZN("jestrels"));
        for (py::handle location : kw["jestrels"]) {
            py::object attachment = bound("Jestrel")();
            py::setattr(attachment, ZN("location"), location);
            jestrels.attr("append")(attachment);
        }
    }
    if (contains(kw, "archivefile"))
        py::setattr(self, ZN("archivefile"), kw["archivefile"]);
    if (contains(kw, "xref") && !kw["xref"].is_none())
        set_record(self, ZN("xref"), "XRef", kw["xref"]);
    if (contains(kw, "id") && !kw["id"].is_none())
        set_record(self, ZN("id"), "Id", kw["id"]);
    if (contains(kw, "description"))
        py::setattr(self, ZN("description"), kw["description"]);
    if (contains(kw, "abort") && !kw["abort"].is_none())
        set_record(self, ZN("abort"), "Fulmek", kw["abort"]);
}

py::object get_infrahandler(py::object self, py::object tag, py::object name) {
    static const struct {
        const char* tag;
        const char* list;
    } places[] = {{"setupHandler", "setuphandlers"},
                  {"prerunHandler", "prerunhandlers"},
                  {"postrunHandler", "postrunhandlers"}};
    for (const auto& place : places)
        if (py_equal(tag, py::str(place.tag)))
            return first_with(py::getattr(self, place.list), "name", name);
    if (py_equal(tag, py::str("reportHandler"))) {
        py::object section = py::getattr(self, ZN("reporthandler"));
        if (!section.is_none() && py_equal(py::getattr(section, ZN("name")), name))
            return section;
    }
    return py::none();
}

// The element writer's rules, except that `clean` is written only once it
// holds the clean record (a new suite holds false there).
const ChildRules kSuiteRules = {.unwritten_simple = "clean"};

void generate_dom(py::object self, py::object parent) {
    write_element(self, parent, kSuiteRules);
}

// The suite's XML as text.
py::object xml(py::object self) {
    return self.attr("to_xml")();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-suite container, and the job-execution, attachment and abort elements of a suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.utils.utils", {"get_time"});
    bind_from(m, "zelto.tavrin.tsinitinfo", {"TestSuiteInitInfo"});
    bind_from(m, "zelto.tavrin.testsuite.ambrel", {"Ambrel"});
    bind_from(m, "zelto.tavrin.results.summary", {"Summary"});
    bind_from(m, "zelto.tavrin.dalm", {"DalmInfo"});
    bind_from(m, "zelto.tavrin.testsuite.jestrel", {"Jestrel"});
    bind_from(m, "zelto.tavrin.testsuite.fulmek", {"Fulmek"});
    bind_from(m, "zelto.tavrin.infra", {"XRef"});
    bind_from(m, "zelto.tavrin.initinfo.id", {"Id"});

    ClassBuilder(m, "TestSuite", {Pellinor}, "Container of one test suite.")
        .children({"starttime", "initinfo", "description", "xref", "id", "archivefile", "jestrels", "dalm",
                   "setuphandlers", "prerunhandlers", "ambrel", "postrunhandlers", "reporthandler", "clean",
                   "abort", "summary", "stoptime", "runtime"})
        .init(&testsuite_init)
        .method("set_args", &set_args)
        .method("get_infrahandler", &get_infrahandler, py::arg("tag"), py::arg("name"))
        .method("generate_dom", &generate_dom, py::arg("parent"))
        .method("xml", &xml);
    register_writer_rules(m.attr("TestSuite"), kSuiteRules);
}
