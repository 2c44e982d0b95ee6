// The method objects the class builder installs: a plain method descriptor
// around a C++ function, so that help() and inspect show a plain signature
// (`add_testcase(self, **kwargs)`) under the method's own name (`__init__`
// included), where pybind11's function would show its internal record type.
// A call is checked against that signature first, so a wrong number of
// arguments gets Python's own wording and never pybind11's, which would echo
// every argument it was given.
#include "zelto/classbuilder.hpp"
#include "zelto/pyhelpers.hpp"

#include <structmember.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelto {

namespace {

// The parameters of a method, as its signature line gives them.
struct Params {
    std::vector<PyObject*> names; // interned; positional ones first, then keyword-only
    std::vector<bool> has_default;
    size_t positional = 0; // how many may be given by position
    size_t posonly = 0;    // how many of those only by position
    size_t least = 0;      // positional values a call without keywords needs
    bool kwonly_required = false;
    bool varargs = false;
    bool varkw = false;
    ~Params() {
        for (PyObject* n : names)
            Py_DECREF(n);
    }
};

struct MethodObject {
    PyObject_HEAD PyObject* func; // the C++ function (self first)
    PyObject* name;
    PyObject* qualname;
    PyObject* doc;
    PyObject* text_signature;
    vectorcallfunc vectorcall;
    Params* params; // null: calls are not checked
};

// 'a' / 'a' and 'b' / 'a', 'b', and 'c', as the interpreter lists missing names.
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

std::string utf8(PyObject* text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (!s) {
        PyErr_Clear();
        return "?";
    }
    return std::string(s, size_t(n));
}

// True when a call with `nargs` positional values and the keywords `kwnames`
// fits the parameters; else false, with the interpreter's TypeError set.
bool check_call(const MethodObject* m, Py_ssize_t nargs, PyObject* kwnames) {
    const Params& p = *m->params;
    // The usual call: positional values only, as many as the method takes.
    if (!kwnames && size_t(nargs) >= p.least && (p.varargs || size_t(nargs) <= p.positional) &&
        !p.kwonly_required)
        return true;
    const std::string fn = utf8(m->name) + "()";
    std::vector<bool> given(p.names.size(), false);
    for (Py_ssize_t i = 0; i < nargs && size_t(i) < p.positional; ++i)
        given[size_t(i)] = true;
    size_t kwonly_given = 0;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        size_t at = p.names.size();
        for (size_t i = 0; i < p.names.size(); ++i)
            if (key == p.names[i] || PyUnicode_Compare(key, p.names[i]) == 0) {
                at = i;
                break;
            }
        if (at == p.names.size() || at < p.posonly) {
            if (p.varkw)
                continue;
            std::string what = at < p.posonly
                                   ? " got some positional-only arguments passed as keyword arguments: '"
                                   : " got an unexpected keyword argument '";
            PyErr_SetString(PyExc_TypeError, (fn + what + utf8(key) + "'").c_str());
            return false;
        }
        if (given[at]) {
            if (p.varkw) // given by position already: the binding passes it on in **kwargs
                continue;
            PyErr_SetString(PyExc_TypeError,
                            (fn + " got multiple values for argument '" + utf8(key) + "'").c_str());
            return false;
        }
        given[at] = true;
        if (at >= p.positional)
            ++kwonly_given;
    }
    if (!p.varargs && size_t(nargs) > p.positional) {
        size_t defaults = 0;
        for (size_t i = 0; i < p.positional; ++i)
            defaults += p.has_default[i];
        std::string takes =
            defaults ? "from " + std::to_string(p.positional - defaults) + " to " +
                           std::to_string(p.positional) + " positional arguments"
                     : std::to_string(p.positional) + " positional argument" + (p.positional == 1 ? "" : "s");
        std::string but = " but " + std::to_string(nargs);
        if (kwonly_given)
            but += " positional argument" + std::string(nargs == 1 ? "" : "s") + " (and " +
                   std::to_string(kwonly_given) + " keyword-only argument" + (kwonly_given == 1 ? "" : "s") +
                   ")";
        but += nargs == 1 && !kwonly_given ? " was given" : " were given";
        PyErr_SetString(PyExc_TypeError, (fn + " takes " + takes + but).c_str());
        return false;
    }
    std::vector<std::string> missing;
    for (size_t i = 0; i < p.positional; ++i)
        if (!given[i] && !p.has_default[i])
            missing.push_back(utf8(p.names[i]));
    const char* kind = "positional";
    if (missing.empty()) {
        for (size_t i = p.positional; i < p.names.size(); ++i)
            if (!given[i] && !p.has_default[i])
                missing.push_back(utf8(p.names[i]));
        kind = "keyword-only";
    }
    if (missing.empty())
        return true;
    std::string text = fn + " missing " + std::to_string(missing.size()) + " required " + kind + " argument" +
                       (missing.size() == 1 ? "" : "s") + ": " + name_list(missing);
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

// pybind11's own refusal of argument types lists every argument's value; it
// becomes one line naming the given types only.
void shorten_binding_refusal(const MethodObject* m, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError))
        return;
    PyObject* exc = take_exception();
    PyObject* text = PyObject_Str(exc);
    bool binding = text && utf8(text).find("(): incompatible function arguments") != std::string::npos;
    Py_XDECREF(text);
    if (!binding) {
        restore_exception(exc);
        return;
    }
    Py_DECREF(exc);
    Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    std::string types;
    for (Py_ssize_t i = 0; i < total; ++i)
        types += (i ? ", " : "") + std::string(Py_TYPE(args[i])->tp_name);
    PyErr_SetString(PyExc_TypeError,
                    (utf8(m->name) + "() got arguments of types it does not take: (" + types + ")").c_str());
}

PyObject* method_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (m->params && !check_call(m, nargs, kwnames))
        return nullptr;
    PyObject* r = PyObject_Vectorcall(m->func, args, nargsf, kwnames);
    if (!r)
        shorten_binding_refusal(m, args, nargs, kwnames);
    return r;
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
    delete m->params;
    m->params = nullptr;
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
// as a plain text signature "(self, tag='x', **kwargs)", and the parameters
// it names (null when the line cannot be read).
std::string plain_signature(std::string_view doc, Params*& params) {
    params = nullptr;
    size_t open = doc.find('(');
    if (open == std::string_view::npos)
        return "";
    // The closing parenthesis of the parameter list (parameters may hold brackets and quotes).
    int depth = 0;
    char quote = 0;
    size_t close = std::string_view::npos;
    std::vector<std::string> parts;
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
            parts.push_back(current);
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
    auto* sig = new Params();
    bool keyword_only = false;
    std::string out = "(";
    bool first = true;
    for (std::string p : parts) {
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
        if (name == "/") {
            sig->posonly = sig->positional;
        } else if (name == "*") {
            keyword_only = true;
        } else if (name.rfind("**", 0) == 0) {
            sig->varkw = true;
        } else if (name.rfind("*", 0) == 0) {
            sig->varargs = true;
            keyword_only = true;
        } else {
            PyObject* interned = PyUnicode_InternFromString(name.c_str());
            if (!interned) {
                delete sig;
                throw py::error_already_set();
            }
            sig->names.push_back(interned);
            sig->has_default.push_back(!def.empty());
            if (keyword_only) {
                sig->kwonly_required |= def.empty();
            } else {
                ++sig->positional;
                if (def.empty())
                    sig->least = sig->positional;
            }
        }
    }
    params = sig;
    return out + ")";
}

} // namespace

py::object make_method(py::handle func, const std::string& name, const std::string& qualname,
                       py::handle doc) {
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
    m->params = nullptr;
    m->vectorcall = &method_vectorcall;
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m));
    m->func = target.inc_ref().ptr();
    m->name = py::str(name).release().ptr();
    m->qualname = py::str(qualname).release().ptr();
    // The first line of pybind11's doc is its signature; what follows is the method's own text.
    std::string text =
        PyCFunction_Check(target.ptr()) && reinterpret_cast<PyCFunctionObject*>(target.ptr())->m_ml->ml_doc
            ? reinterpret_cast<PyCFunctionObject*>(target.ptr())->m_ml->ml_doc
            : "";
    size_t nl = text.find('\n');
    std::string own = nl == std::string::npos ? "" : text.substr(nl + 1);
    while (!own.empty() && (own.front() == '\n' || own.front() == ' '))
        own.erase(0, 1);
    while (!own.empty() && (own.back() == '\n' || own.back() == ' '))
        own.pop_back();
    std::string sig = plain_signature(std::string_view(text).substr(0, nl), m->params);
    if (doc && !doc.is_none())
        m->doc = Py_NewRef(doc.ptr());
    else
        m->doc = own.empty() ? Py_NewRef(Py_None) : py::str(own).release().ptr();
    m->text_signature = sig.empty() ? Py_NewRef(Py_None) : py::str(sig).release().ptr();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(m));
    return result;
}

} // namespace zelto
