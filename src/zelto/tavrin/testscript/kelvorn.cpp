// zelto.tavrin.testscript.kelvorn: the subtest result, nested in a test case.
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Class object of Kelvorn, stored once by the module init and passed to super() in kelvorn_init;
// it has to be set before any instance is built.
py::handle g_cls;

// Most Kelvorn properties and the repr read through this initinfo member, which the base
// constructor is expected to create.
py::object initinfo_of(py::handle self) {
    return py::getattr(self, ZN("initinfo"));
}

void kelvorn_init(py::object self, py::object subtcid) {
    // Calls super(Kelvorn, self).__init__() first, so the Drovane base sets up initinfo and the
    // other members that the next lines overwrite or read.
    py::handle super_ = reinterpret_cast<PyObject*>(&PySuper_Type);
    super_(g_cls, self).attr("__init__")();
    py::setattr(self, ZN("tag"), py::str("subtest"));
    // The same subtcid goes into three places of the id record: attrs["name"], which __repr__
    // reads, and idtypevalue, with idtypechoice fixed to "subtc".
    py::object id = initinfo_of(self).attr("id");
    id.attr("attrs")[py::str("name")] = subtcid;
    py::setattr(id, ZN("idtypechoice"), py::str("subtc"));
    py::setattr(id, ZN("idtypevalue"), subtcid);
}

// A subtcid of "sub1" gives "SubTest(id=sub1)"; the value is read from the id's attrs, not from
// the name property.
py::object kelvorn_repr(py::object self) {
    py::object id = initinfo_of(self).attr("id").attr("attrs")[py::str("name")];
    return percent_format("SubTest(id=%s)", py::make_tuple(id));
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Subtest result.";
    py::object Drovane = element_module(
        m, {.base_from = "zelto.tavrin.testscript.drovane", .base = "Drovane", .sentrik = false});

    ClassBuilder cls(m, "Kelvorn", {Drovane}, "Result of one subtest of a test case.");
    g_cls = cls.cls().inc_ref(); // kept for the life of the process, like a method's __class__
    // The writer emits these members in this list's order. The module property always returns an
    // empty text.
    cls.children({"starttime", "initinfo", "runinfo", "setup", "test", "sections", "cleanup", "result",
                  "harvelhandlers", "stoptime", "runtime", "orvhandlers", "pause"})
        .init(&kelvorn_init, py::arg("subtcid"))
        .method("__repr__", &kelvorn_repr)
        .property("name", [](py::object self) { return initinfo_of(self).attr("name"); })
        .property("description", [](py::object self) { return initinfo_of(self).attr("description"); })
        .property("path", [](py::object self) { return initinfo_of(self).attr("xref").attr("file"); })
        .property("module", [](py::object) { return py::str(""); });
}
