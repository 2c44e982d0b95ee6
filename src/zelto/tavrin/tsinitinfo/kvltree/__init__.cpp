// zelto.tavrin.tsinitinfo.kvltree: the test-infrastructure record of a test
// suite (tree path, version and the packages the run loaded).
#include "zelto/argtable.hpp"
#include "zelto/elements.hpp"
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

const FieldTable kKvltreeFields = {
    {"tag", Init::text("kvl")},
    {"path", Init::text("")},
    {"version", Init::text("")},
    {"packages", Init::list()},
};

void kvltree_init(py::object self) {
    init_fields(self, kKvltreeFields);
}

// Appends one package record per (name, version) pair, in order. The pairs come
// as lists over XML-RPC; tuples are accepted too. Every entry is checked before
// anything is appended.
void add_packages(py::object self, py::object packages) {
    if (!PyList_Check(packages.ptr()) && !PyTuple_Check(packages.ptr()))
        raise(PyExc_TypeError,
              "packages must be a list of (name, version) pairs, got " + utf8(to_repr(packages)));
    py::list pairs;
    for (py::handle entry : packages) {
        bool pair = (PyList_Check(entry.ptr()) || PyTuple_Check(entry.ptr())) && py::len(entry) == 2;
        if (!pair)
            raise(PyExc_ValueError, "a package must be a (name, version) pair, got " + utf8(to_repr(entry)));
        pairs.append(entry);
    }
    py::object held = py::getattr(self, ZN("packages"));
    for (py::handle entry : pairs) {
        py::object package =
            bound("Bruvel")(py::arg("name") = entry[py::int_(0)], py::arg("version") = entry[py::int_(1)]);
        held.attr("append")(package);
    }
}

const ArgTable kSetArgs = {
    {"packages", Optional, List},
    {"path", Optional, Str},
    {"version", Optional, Str},
};

// A `packages` list is added through add_packages before the texts are stored.
void set_args(py::object self, py::kwargs kw) {
    validate(kSetArgs, kw);
    if (contains(kw, ZN("packages")) && PyList_Check(py::object(kw[ZN("packages")]).ptr()))
        self.attr("add_packages")(kw[ZN("packages")]);
    copy_present(self, kw, {"path", "version"});
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-infrastructure record of a test suite.";
    py::object Pellinor = element_module(m);
    bind_from(m, "zelto.tavrin.tsinitinfo.kvltree.bruvel", {"Bruvel"});
    ClassBuilder(m, "KvlTree", {Pellinor}, "Tree path, version and packages of the test infrastructure.")
        .init(&kvltree_init)
        .method("add_packages", &add_packages, py::arg("packages"))
        .method("set_args", &set_args)
        .children({"path", "version", "packages"});
}
