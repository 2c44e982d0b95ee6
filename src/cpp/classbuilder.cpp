/*
 * Builds Python classes at run time by calling type(name, bases, namespace) with __module__,
 * __qualname__ and an optional __doc__ already in the namespace. Methods and properties attached
 * later get qualified names made from the class's __qualname__ plus the member name. The first
 * constructor also publishes the class as an attribute of the module; the second leaves placement
 * to the caller. element_module binds the base names an element module needs and returns its base
 * class.
 */
#include "zelto/classbuilder.hpp"

#include "zelto/module.hpp"

namespace zelto {

ClassBuilder::ClassBuilder(py::module_ m, const char* name, std::initializer_list<py::handle> bases,
                           const char* doc) {
    // The class sits at module top level here, so its qualname is just its name.
    create(py::cast<std::string>(m.attr("__name__")), name, name, bases, doc);
    m.attr(name) = cls_;
}

ClassBuilder::ClassBuilder(const std::string& module_name, const std::string& qualname, const char* name,
                           std::initializer_list<py::handle> bases, const char* doc) {
    create(module_name, qualname, name, bases, doc);
}

void ClassBuilder::create(const std::string& module_name, const std::string& qualname, const char* name,
                          std::initializer_list<py::handle> bases, const char* doc) {
    py::tuple base_tuple(bases.size());
    size_t i = 0;
    for (py::handle b : bases)
        base_tuple[i++] = py::reinterpret_borrow<py::object>(b);
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = qualname;
    if (doc)
        ns["__doc__"] = doc;
    py::handle type_ = reinterpret_cast<PyObject*>(&PyType_Type);
    // A failing type() call, such as one with conflicting bases, surfaces as a thrown Python
    // error.
    cls_ = type_(name, base_tuple, ns);
}

ClassBuilder& ClassBuilder::install_method(const char* name, const py::object& function) {
    // A method named run on class Job gets the qualname Job.run.
    std::string qualname = py::cast<std::string>(cls_.attr("__qualname__")) + "." + name;
    py::setattr(cls_, name, make_method(function, name, qualname));
    return *this;
}

py::object make_property(const std::string& name, const std::string& qualname, const py::object& getter,
                         const py::object& setter) {
    py::handle property_ = reinterpret_cast<PyObject*>(&PyProperty_Type);
    py::object get = make_method(getter, name, qualname);
    // A None setter stays None, giving a read-only property; getter and setter both carry the
    // property's qualname.
    py::object set = setter.is_none() ? setter : make_method(setter, name, qualname);
    return property_(get, set);
}

ClassBuilder& ClassBuilder::install_property(const char* name, const py::object& getter,
                                             const py::object& setter) {
    std::string qualname = py::cast<std::string>(cls_.attr("__qualname__")) + "." + name;
    py::setattr(cls_, name, make_property(name, qualname, getter, setter));
    return *this;
}

// The list is created at its final size and filled by index.
py::list name_list(std::initializer_list<const char*> names) {
    py::list list(names.size());
    size_t i = 0;
    for (const char* n : names)
        list[i++] = py::str(n);
    return list;
}

py::object element_module(py::module_ m, const ElementPreamble& preamble) {
    // The base is bound only when named; Pellinor is always bound and is returned when no base is
    // given.
    if (preamble.base)
        bind_from(m, preamble.base_from, {preamble.base});
    bind_from(m, "zelto.tavrin.toplevel.pellinor", {"Pellinor"});
    if (preamble.sentrik)
        bind_from(m, "zelto.tavrin.utils.sentrik", {"Sentrik"});
    return m.attr(preamble.base ? preamble.base : "Pellinor");
}

} // namespace zelto
