// Builds ordinary Python classes whose methods are C++ functions.
//
//     auto cls = ClassBuilder(m, "Harvel", {Drovane})
//                    .init(harvel_init)             // __init__(self, tcid, **kw)
//                    .method("add_subtest", add_subtest)
//                    .property("name", harvel_name)
//                    .children({"starttime", "initinfo", "result"});
//
// The class is made with type(name, bases, namespace), so instances keep their
// state in __dict__, Python subclasses need not call a base constructor and
// standard-library bases work. Methods are bound like Python functions.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "zelto/pyhelpers.hpp"

namespace zelto {
namespace py = pybind11;

// A method descriptor around a C++ function that takes self first: bound like
// a Python function, shown by help() and inspect under `name` with a plain
// signature (`add_subtest(self, **kwargs)`), and `doc` as its docstring when
// given and not None (else the function's own text). A call that does not fit the
// signature fails as a Python function's would, naming counts, not values.
py::object make_method(py::handle function, const std::string& name, const std::string& qualname,
                       py::handle doc = py::handle());

// A property whose getter and setter (None: read-only) are shown like methods,
// without the binding's own types.
py::object make_property(const std::string& name, const std::string& qualname, const py::object& getter,
                         const py::object& setter);

// A new list of the given names, as str.
py::list name_list(std::initializer_list<const char*> names);

// What the preamble of an element module binds, besides Pellinor:
//     element_module(m);                       // Pellinor, Sentrik; returns Pellinor
//     element_module(m, {.sentrik = false});   // Pellinor alone (the module checks no arguments)
//     element_module(m, {.base_from = "zelto.tavrin.testscript.drovane", .base = "Drovane"});
//                                              // Drovane, Pellinor, Sentrik; returns Drovane
struct ElementPreamble {
    const char* base_from = nullptr; // the module of the element class the module's classes derive from
    const char* base = nullptr;      // that class, bound first
    bool sentrik = true;             // the argument checker Sentrik, bound after Pellinor
};

// The preamble of an element module: binds, in this order, the preamble's base
// (when given), the element base Pellinor and the argument checker Sentrik
// (unless left out) on m; returns the base, else Pellinor.
py::object element_module(py::module_ m, const ElementPreamble& preamble = {});

class ClassBuilder {
  public:
    // A class named `name` in module `m`, also stored as m.<name>.
    ClassBuilder(py::module_ m, const char* name, std::initializer_list<py::handle> bases = {},
                 const char* doc = nullptr);
    // A class with an explicit module name and qualified name (nested classes);
    // it is not stored anywhere.
    ClassBuilder(const std::string& module_name, const std::string& qualname, const char* name,
                 std::initializer_list<py::handle> bases = {}, const char* doc = nullptr);

    // __init__. pybind11 treats a function *named* __init__ as its own
    // constructor, so the function gets another name and is stored as __init__.
    template <typename F, typename... Extra> ClassBuilder& init(F&& f, const Extra&... extra) {
        py::cpp_function cf(std::forward<F>(f), py::name("__init"), py::is_method(cls_), extra...);
        return install_method("__init__", cf);
    }

    // An instance method; the C++ function takes self (py::object) first.
    template <typename F, typename... Extra>
    ClassBuilder& method(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function cf(std::forward<F>(f), py::name(name), py::is_method(cls_), extra...);
        return install_method(name, cf);
    }

    // A class method; the C++ function takes the class first.
    template <typename F, typename... Extra>
    ClassBuilder& classmethod(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function cf(std::forward<F>(f), py::name(name), extra...);
        py::setattr(cls_, name, steal_or_throw(PyClassMethod_New(cf.ptr())));
        return *this;
    }

    template <typename F, typename... Extra>
    ClassBuilder& staticmethod(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function cf(std::forward<F>(f), py::name(name), extra...);
        py::setattr(cls_, name, steal_or_throw(PyStaticMethod_New(cf.ptr())));
        return *this;
    }

    // A read-only property; the getter takes self.
    template <typename G> ClassBuilder& property(const char* name, G&& getter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        return install_property(name, g, py::none());
    }

    // A property with a setter (self, value).
    template <typename G, typename S> ClassBuilder& property(const char* name, G&& getter, S&& setter) {
        py::cpp_function g(std::forward<G>(getter), py::name(name));
        py::cpp_function s(std::forward<S>(setter), py::name(name));
        return install_property(name, g, s);
    }

    // A class attribute.
    ClassBuilder& attr(const char* name, py::handle value) {
        py::setattr(cls_, name, value);
        return *this;
    }

    // The class attribute `children`: the names of the attributes the element
    // writer writes, in this order (the element's XML order).
    ClassBuilder& children(std::initializer_list<const char*> names) {
        return attr("children", name_list(names));
    }

    const py::object& cls() const { return cls_; }
    operator py::object() const { return cls_; }
    operator py::handle() const { return cls_; }

  private:
    // Methods are installed as plain method objects (see make_method).
    ClassBuilder& install_method(const char* name, const py::object& function);
    ClassBuilder& install_property(const char* name, const py::object& getter, const py::object& setter);
    void create(const std::string& module_name, const std::string& qualname, const char* name,
                std::initializer_list<py::handle> bases, const char* doc);

    py::object cls_;
};

} // namespace zelto
