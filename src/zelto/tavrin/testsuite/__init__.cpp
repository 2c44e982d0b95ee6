// zelto.tavrin.testsuite: the test-suite container, holding the suite's init
// info, job execution, handler sections, clean record, attachments and summary.
// The package's sub-modules hold the job-execution, attachment and abort elements.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void testsuite_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("testsuite"));
    // Stamped again by start; stop sets stoptime and runtime.
    py::setattr(self, ZN("starttime"), module_attr(g_mod, "get_time")());
    py::setattr(self, ZN("initinfo"), module_attr(g_mod, "TestSuiteInitInfo")());
    py::setattr(self, ZN("ambrel"), module_attr(g_mod, "Ambrel")());
    py::setattr(self, ZN("summary"), module_attr(g_mod, "Summary")());
    py::setattr(self, ZN("clean"), py::bool_(false));
    py::setattr(self, ZN("setuphandlers"), py::list());
    py::setattr(self, ZN("prerunhandlers"), py::list());
    py::setattr(self, ZN("postrunhandlers"), py::list());
    py::setattr(self, ZN("reporthandler"), py::none());
    py::setattr(self, ZN("dalm"), module_attr(g_mod, "DalmInfo")());
    py::setattr(self, ZN("archivefile"), py::str(""));
    py::setattr(self, ZN("jestrels"), py::list());
    py::setattr(self, ZN("xref"), py::none());
    py::setattr(self, ZN("id"), py::none());
    py::setattr(self, ZN("description"), py::none());
    py::setattr(self, ZN("abort"), py::none());
    py::setattr(self, ZN("stoptime"), py::none());
    py::setattr(self, ZN("runtime"), py::none());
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
        record = module_attr(g_mod, factory)();
    set_args_from(record, members);
    if (fresh)
        py::setattr(self, name, record);
}

void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("jestrels", 0, types::list_()));
    table.append(arg_entry("archivefile", 0, types::str_()));
    table.append(arg_entry("xref", 0, types::dict_()));
    table.append(arg_entry("id", 0, types::dict_()));
    table.append(arg_entry("description", 0, types::str_()));
    table.append(arg_entry("abort", 0, types::dict_()));
    validate(g_mod, table, kw);

    if (contains(kw, "jestrels") && !kw["jestrels"].is_none()) {
        py::object jestrels = py::getattr(self, ZN("jestrels"));
        for (py::handle location : kw["jestrels"]) {
            py::object attachment = module_attr(g_mod, "Jestrel")();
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

// The element writer's rules over `children`, except that `clean` is written
// only once it holds the clean record (a new suite holds false there).
void generate_dom(py::object self, py::object parent) {
    py::object node = sub_element(parent, self.attr("get_tag")(), self.attr("get_unicode_attrs")());
    for (py::handle name : self.attr("get_children")()) {
        py::object value = py::getattr(self, name);
        if (value.is_none())
            continue;
        if (is_element(value)) {
            value.attr("generate_dom")(node);
        } else if (PyList_Check(value.ptr())) {
            for (py::handle item : value) {
                if (is_element(item))
                    item.attr("generate_dom")(node);
                else
                    sub_element(node, name).attr("text") = simple_value_text(self, item);
            }
        } else if (!py_equal(py::reinterpret_borrow<py::object>(name), py::str("clean"))) {
            self.attr("generate_simple_elt_dom")(node, name);
        }
    }
}

// The suite's XML as text.
py::object xml(py::object self) { return self.attr("to_xml")(); }

} // namespace

ZELTO_MODULE(m) {
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    m.doc() = "Test-suite container, and the job-execution, attachment and abort elements of a suite.";
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("get_time") = py::module_::import("zelto.utils.utils").attr("get_time");
    m.attr("TestSuiteInitInfo") = py::module_::import("zelto.tavrin.tsinitinfo").attr("TestSuiteInitInfo");
    m.attr("Ambrel") = py::module_::import("zelto.tavrin.testsuite.ambrel").attr("Ambrel");
    m.attr("Summary") = py::module_::import("zelto.tavrin.results.summary").attr("Summary");
    m.attr("DalmInfo") = py::module_::import("zelto.tavrin.dalm").attr("DalmInfo");
    m.attr("Jestrel") = py::module_::import("zelto.tavrin.testsuite.jestrel").attr("Jestrel");
    m.attr("Fulmek") = py::module_::import("zelto.tavrin.testsuite.fulmek").attr("Fulmek");
    m.attr("XRef") = py::module_::import("zelto.tavrin.infra").attr("XRef");
    m.attr("Id") = py::module_::import("zelto.tavrin.initinfo.id").attr("Id");

    py::list children;
    for (const char* n : {"starttime", "initinfo", "description", "xref", "id", "archivefile", "jestrels", "dalm",
                          "setuphandlers", "prerunhandlers", "ambrel", "postrunhandlers", "reporthandler", "clean",
                          "abort", "summary", "stoptime", "runtime"})
        children.append(n);

    ClassBuilder(m, "TestSuite", {Pellinor}, "Container of one test suite.")
        .attr("children", children)
        .init(&testsuite_init)
        .method("set_args", &set_args)
        .method("get_infrahandler", &get_infrahandler, py::arg("tag"), py::arg("name"))
        .method("generate_dom", &generate_dom, py::arg("parent"))
        .method("xml", &xml);
}
