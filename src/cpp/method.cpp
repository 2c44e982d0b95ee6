// The method objects the class builder installs: a plain method descriptor
// around a C++ function, so that help() and inspect show a plain signature
// (`add_testcase(self, **kwargs)`) under the method's own name (`__init__`
// included), where pybind11's function would show its internal record type.
#include "zelto/classbuilder.hpp"

#include <structmember.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelto {

namespace {

struct MethodObject {
    PyObject_HEAD PyObject* func; // the C++ function (self first)
    PyObject* name;
    PyObject* qualname;
    PyObject* doc;
    PyObject* text_signature;
    vectorcallfunc vectorcall;
};

PyObject* method_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(reinterpret_cast<MethodObject*>(self)->func, args, nargsf, kwnames);
}

// Bound like a Python function: through an instance, a bound method; through the class, itself.
PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None)
        return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

int method_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(m->func);
    return 0;
}

void method_dealloc(PyObject* self) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(m->func);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    Py_CLEAR(m->doc);
    Py_CLEAR(m->text_signature);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* method_repr(PyObject* self) {
    return PyUnicode_FromFormat("<method '%U'>", reinterpret_cast<MethodObject*>(self)->qualname);
}

PyMemberDef method_members[] = {
    {"__name__", T_OBJECT_EX, offsetof(MethodObject, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT_EX, offsetof(MethodObject, qualname), READONLY, nullptr},
    {"__doc__", T_OBJECT_EX, offsetof(MethodObject, doc), READONLY, nullptr},
    {"__text_signature__", T_OBJECT_EX, offsetof(MethodObject, text_signature), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(&method_get)},
    {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(&method_traverse)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&method_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&method_repr)},
    {Py_tp_members, method_members},
    {0, nullptr},
};

PyType_Spec method_spec = {
    "zelto.method",
    sizeof(MethodObject),
    0,
    // A method descriptor: the interpreter may call it with the instance first
    // instead of binding it, exactly as it does a function.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    method_slots,
};

PyObject* g_method_type = nullptr; // made at first use, under the interpreter lock

// pybind11's signature line "name(self: object, tag: object = 'x', **kwargs) -> None"
// as a plain text signature "(self, tag='x', **kwargs)".
std::string plain_signature(std::string_view doc) {
    size_t open = doc.find('(');
    if (open == std::string_view::npos)
        return "";
    // The closing parenthesis of the parameter list (parameters may hold brackets and quotes).
    int depth = 0;
    char quote = 0;
    size_t close = std::string_view::npos;
    std::vector<std::string> params;
    std::string current;
    for (size_t i = open + 1; i < doc.size(); ++i) {
        char c = doc[i];
        if (quote) {
            current += c;
            if (c == '\\' && i + 1 < doc.size())
                current += doc[++i];
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        if (depth == 0 && (c == ',' || c == ')')) {
            params.push_back(current);
            current.clear();
            if (c == ')') {
                close = i;
                break;
            }
            continue;
        }
        if (c == ')' || c == ']' || c == '}')
            --depth;
        current += c;
    }
    if (close == std::string_view::npos)
        return "";
    std::string out = "(";
    bool first = true;
    for (std::string p : params) {
        size_t b = p.find_first_not_of(' ');
        if (b == std::string::npos)
            continue;
        p = p.substr(b);
        // name[: annotation][ = default]
        std::string name = p.substr(0, p.find_first_of(":= "));
        std::string def;
        size_t eq = p.find(" = ");
        if (eq != std::string::npos)
            def = "=" + p.substr(eq + 3);
        out += (first ? "" : ", ") + name + def;
        first = false;
    }
    return out + ")";
}

} // namespace

py::object make_method(py::handle func, const std::string& name, const std::string& qualname) {
    if (!g_method_type) {
        PyObject* type = PyType_FromSpec(&method_spec);
        if (!type)
            throw py::error_already_set();
        g_method_type = type; // kept for the life of the process
    }
    // pybind11 gives methods as instance-method wrappers around its function.
    py::object target = py::reinterpret_borrow<py::object>(
        PyInstanceMethod_Check(func.ptr()) ? PyInstanceMethod_GET_FUNCTION(func.ptr()) : func.ptr());
    auto* m = PyObject_GC_New(MethodObject, reinterpret_cast<PyTypeObject*>(g_method_type));
    if (!m)
        throw py::error_already_set();
    m->func = nullptr;
    m->name = m->qualname = m->doc = m->text_signature = nullptr;
    m->vectorcall = &method_vectorcall;
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m));
    m->func = target.inc_ref().ptr();
    m->name = py::str(name).release().ptr();
    m->qualname = py::str(qualname).release().ptr();
    // The first line of pybind11's doc is its signature; what follows is the method's own text.
    std::string doc =
        PyCFunction_Check(target.ptr()) && reinterpret_cast<PyCFunctionObject*>(target.ptr())->m_ml->ml_doc
            ? reinterpret_cast<PyCFunctionObject*>(target.ptr())->m_ml->ml_doc
            : "";
    size_t nl = doc.find('\n');
    std::string own = nl == std::string::npos ? "" : doc.substr(nl + 1);
    while (!own.empty() && (own.front() == '\n' || own.front() == ' '))
        own.erase(0, 1);
    while (!own.empty() && (own.back() == '\n' || own.back() == ' '))
        own.pop_back();
    std::string sig = plain_signature(std::string_view(doc).substr(0, nl));
    m->doc = own.empty() ? Py_NewRef(Py_None) : py::str(own).release().ptr();
    m->text_signature = sig.empty() ? Py_NewRef(Py_None) : py::str(sig).release().ptr();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(m));
    return result;
}

} // namespace zelto
