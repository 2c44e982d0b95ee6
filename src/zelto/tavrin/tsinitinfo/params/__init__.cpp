// zelto.tavrin.tsinitinfo.params: the parameters of a test suite.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle g_mod;

void testsuiteparams_init(py::object self) {
    py::setattr(self, ZN("tag"), py::str("params"));
    py::setattr(self, ZN("cli"), py::str(""));
    py::setattr(self, ZN("reason"), py::none());
    py::setattr(self, ZN("type"), py::none());
    py::setattr(self, ZN("rerun"), py::bool_(false));
    py::setattr(self, ZN("uniquetid"), py::bool_(false));
    py::setattr(self, ZN("report"), module_attr(g_mod, "ReportParams")());
    py::setattr(self, ZN("max"), module_attr(g_mod, "Davrik")());
}

// A member given at this level for one of the records: qav for the report
// options, errors and jobs for the limits.
void hand_on_flat(py::object record, py::handle kw, std::initializer_list<const char*> names) {
    py::dict given;
    for (const char* name : names)
        if (contains(kw, name))
            given[py::str(name)] = kw[py::str(name)];
    if (py::len(given) != 0)
        set_args_from(record, given);
}

// The dictionaries `report` and `max` go to their records (in that order)
// before the texts and the flags are stored. qav, errors and jobs given at
// this level go to the same records first, so a nested value wins.
void set_args(py::object self, py::kwargs kw) {
    py::list table;
    table.append(arg_entry("report", 0, types::dict_()));
    table.append(arg_entry("max", 0, types::dict_()));
    table.append(arg_entry("cli", 0, types::str_()));
    table.append(arg_entry("rerun", 0, types::bool_()));
    table.append(arg_entry("uniquetid", 0, types::bool_()));
    table.append(arg_entry("qav", 0, types::dict_()));
    table.append(arg_entry("errors", 0, types::int_()));
    table.append(arg_entry("jobs", 0, types::int_()));
    table.append(arg_entry("reason", 0, types::str_()));
    table.append(arg_entry("type", 0, types::str_()));
    validate(g_mod, table, kw);
    hand_on_flat(py::getattr(self, ZN("report")), kw, {"qav"});
    hand_on_flat(py::getattr(self, ZN("max")), kw, {"errors", "jobs"});
    hand_dicts_on(self, kw, {"report", "max"});
    copy_present(self, kw, {"cli", "rerun", "uniquetid", "reason", "type"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Parameters of a test suite.";
    g_mod = m.inc_ref(); // methods look collaborators up here for the life of the process
    py::object Pellinor = py::module_::import("zelto.tavrin.toplevel.pellinor").attr("Pellinor");
    m.attr("Pellinor") = Pellinor;
    m.attr("Sentrik") = py::module_::import("zelto.tavrin.utils.sentrik").attr("Sentrik");
    m.attr("Davrik") = py::module_::import("zelto.tavrin.tsinitinfo.params.davrik").attr("Davrik");
    m.attr("ReportParams") = py::module_::import("zelto.tavrin.tsinitinfo.params.report").attr("ReportParams");
    py::list children;
    for (const char* n : {"cli", "reason", "type", "rerun", "uniquetid", "report", "max"})
        children.append(n);
    ClassBuilder(m, "TestSuiteParams", {Pellinor}, "Command line, options and limits of a test suite.")
        .init(&testsuiteparams_init)
        .method("set_args", &set_args)
        .attr("children", children);
}
