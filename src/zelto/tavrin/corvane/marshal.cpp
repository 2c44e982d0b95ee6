// The endpoint's XML-RPC codec: _marshaled_dispatch of OrphanFreeSimpleXMLRPCServer.
//
// It answers exactly as the standard dispatcher does (the same bytes, faults
// and fault texts), faster for the common case:
//   - a request body in the subset clients send (UTF-8, strings, numbers,
//     booleans, nil, arrays, structs, entity and character references) is read
//     here; any other body goes whole to the standard reader (loads);
//   - a reply of plain values (None, bool, int, float, str, list, tuple, dict
//     with text keys), nested to any depth, is written here; any other reply
//     goes whole to the standard writer (dumps), which also raises the
//     standard's errors.
// Reader and writer never guess: what they do not know exactly, they leave to
// the standard code. Unlike the standard, every fault string has the characters
// XML cannot carry replaced by U+FFFD, so a client always reads the fault.
#include "marshal.hpp"

#include "common.hpp"

#include "zelto/writer.hpp"
#include "zelto/xmlpretty.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane {
namespace {

// Nesting of arrays and structs read here; deeper requests take the standard
// reader (replies are written here at any depth).
constexpr int max_depth = 64;

bool xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

py::object text_object(const std::string& s) {
    return steal_or_throw(PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), nullptr));
}

// ---------------------------------------------------------------------------
// The request reader. Every step returns false on anything outside the subset;
// the whole body then goes to the standard reader. Python errors (memory) are
// thrown. What it builds is what xmlrpc.client.loads builds from the same body.

class CallReader {
  public:
    CallReader(const char* p, size_t n) : p_(p), end_(p + n) {}

    bool read(py::object& method, py::object& params) {
        if (lit("<?xml") && !declaration())
            return false;
        space();
        if (!lit("<methodCall>") || !skip())
            return false;
        if (!lit("<methodName>") || !chars(&text_) || !lit("</methodName>") || !skip())
            return false;
        method = text_object(text_);
        py::list values;
        if (!value_list(params_element, &param_element, values) || !skip() || !lit("</methodCall>"))
            return false;
        space();
        if (p_ != end_)
            return false;
        params = steal_or_throw(PyList_AsTuple(values.ptr()));
        return true;
    }

  private:
    const char* p_;
    const char* end_;
    std::string text_; // character data of the element being read
    int depth_ = 0;

    bool lit(std::string_view s) {
        if (size_t(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0)
            return false;
        p_ += s.size();
        return true;
    }
    bool at(std::string_view s) const {
        return size_t(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool space() {
        const char* start = p_;
        while (p_ < end_ && is_space(*p_))
            ++p_;
        return p_ != start;
    }

    // <?xml version="1.0" [encoding="UTF-8"]?> (after "<?xml"): other
    // versions, encodings and standalone declarations take the standard code.
    bool declaration() {
        std::string_view v;
        if (!space() || !lit("version") || !equals() || !quoted(v) || v != "1.0")
            return false;
        bool spaced = space();
        if (spaced && lit("encoding")) {
            if (!equals() || !quoted(v) || v.size() != 5)
                return false;
            for (size_t i = 0; i < 5; ++i)
                if (char(std::tolower((unsigned char)v[i])) != "utf-8"[i])
                    return false;
            space();
        }
        return lit("?>");
    }
    bool equals() {
        space();
        if (!lit("="))
            return false;
        space();
        return true;
    }
    bool quoted(std::string_view& v) {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
            return false;
        const char* q = static_cast<const char*>(std::memchr(p_ + 1, *p_, size_t(end_ - p_ - 1)));
        if (!q)
            return false;
        v = std::string_view(p_ + 1, size_t(q - p_ - 1));
        p_ = q + 1;
        return true;
    }

    // Character data up to the next '<', decoded into *out (cleared first),
    // or only checked when out is null (text the standard reader ignores).
    bool chars(std::string* out) {
        if (out)
            out->clear();
        const char* run = p_;
        while (p_ < end_) {
            const char* plain = p_;
            while (p_ < end_ && ((*p_ >= 0x20 && *p_ < 0x7F && *p_ != '<' && *p_ != '&' && *p_ != '>') ||
                                 *p_ == '\t' || *p_ == '\n'))
                ++p_;
            if (out)
                out->append(plain, size_t(p_ - plain));
            if (p_ == end_)
                break;
            unsigned char c = (unsigned char)*p_;
            if (c == '<')
                return true;
            if (c == '&') {
                if (!reference(out))
                    return false;
            } else if (c == '>') { // "]]>" is not allowed in character data
                if (p_ - run >= 2 && p_[-1] == ']' && p_[-2] == ']')
                    return false;
                if (out)
                    out->push_back('>');
                ++p_;
            } else if (c == '\r') { // line ends become "\n"
                if (out)
                    out->push_back('\n');
                ++p_;
                if (p_ < end_ && *p_ == '\n')
                    ++p_;
            } else if (c == 0x7F) {
                if (out)
                    out->push_back(char(c));
                ++p_;
            } else if (c < 0x80 || !utf8_char(out)) {
                return false; // a control character, or not UTF-8 text XML can carry
            }
        }
        return false; // the document ends inside an element
    }

    // One UTF-8 sequence of a character XML can carry, copied as it is.
    bool utf8_char(std::string* out) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(p_);
        size_t left = size_t(end_ - p_);
        auto cont = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
        size_t n;
        if (s[0] >= 0xC2 && s[0] <= 0xDF)
            n = 2;
        else if (s[0] >= 0xE0 && s[0] <= 0xEF)
            n = 3;
        else if (s[0] >= 0xF0 && s[0] <= 0xF4)
            n = 4;
        else
            return false;
        for (size_t i = 1; i < n; ++i)
            if (!cont(i))
                return false;
        if (s[0] == 0xE0 && s[1] < 0xA0) // overlong
            return false;
        if (s[0] == 0xED && s[1] >= 0xA0) // surrogates
            return false;
        if (s[0] == 0xEF && s[1] == 0xBF && s[2] >= 0xBE) // U+FFFE, U+FFFF
            return false;
        if (s[0] == 0xF0 && s[1] < 0x90) // overlong
            return false;
        if (s[0] == 0xF4 && s[1] >= 0x90) // beyond U+10FFFF
            return false;
        if (out)
            out->append(p_, n);
        p_ += n;
        return true;
    }

    // &amp; &lt; &gt; &quot; &apos; and character references to characters
    // XML can carry; any other entity is an error of the standard reader.
    bool reference(std::string* out) {
        ++p_; // '&'
        static constexpr std::pair<std::string_view, char> named[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& [name, ch] : named)
            if (lit(name)) {
                if (out)
                    out->push_back(ch);
                return true;
            }
        if (!lit("#"))
            return false;
        bool hex = lit("x");
        uint32_t c = 0;
        const char* digits = p_;
        for (; p_ < end_ && *p_ != ';'; ++p_) {
            int d;
            char ch = *p_;
            if (ch >= '0' && ch <= '9')
                d = ch - '0';
            else if (hex && ch >= 'a' && ch <= 'f')
                d = ch - 'a' + 10;
            else if (hex && ch >= 'A' && ch <= 'F')
                d = ch - 'A' + 10;
            else
                return false;
            c = c * (hex ? 16 : 10) + uint32_t(d);
            if (c > 0x10FFFF)
                return false;
        }
        if (p_ == digits || !lit(";") || !xml_char(c))
            return false;
        if (out)
            put_utf8(*out, c);
        return true;
    }

    bool skip() { return chars(nullptr); }

    struct Element {
        std::string_view empty, open, close;
    };
    static constexpr Element params_element{"<params/>", "<params>", "</params>"};
    static constexpr Element param_element{"<param/>", "<param>", "</param>"};
    static constexpr Element data_element{"<data/>", "<data>", "</data>"};

    // The values in `list` (<params>, <data>) into `into`, each one inside a
    // `wrap` element (<param>) when that is given.
    bool value_list(const Element& list, const Element* wrap, py::list& into) {
        if (lit(list.empty))
            return true;
        if (!lit(list.open))
            return false;
        for (;;) {
            if (!skip())
                return false;
            if (lit(list.close))
                return true;
            py::object v;
            if (wrap && (!lit(wrap->open) || !skip()))
                return false;
            if (!value(v) || (wrap && (!skip() || !lit(wrap->close))))
                return false;
            into.append(v);
        }
    }

    // <value>...</value>: untyped text is a string; before and after a typed
    // element, text is ignored (as the standard reader ignores it).
    bool value(py::object& out) {
        if (lit("<value/>")) {
            out = py::str("");
            return true;
        }
        if (!lit("<value>") || !chars(&text_))
            return false;
        if (lit("</value>")) {
            out = text_object(text_);
            return true;
        }
        return typed(out) && skip() && lit("</value>");
    }

    bool typed(py::object& out) {
        enum Kind { Str, Int, Bool, Double };
        static constexpr struct {
            std::string_view open, close;
            Kind kind;
        } scalars[] = {
            {"<string>", "</string>", Str},
            {"<int>", "</int>", Int},
            {"<i4>", "</i4>", Int},
            {"<i8>", "</i8>", Int},
            {"<boolean>", "</boolean>", Bool},
            {"<double>", "</double>", Double},
            {"<i1>", "</i1>", Int},
            {"<i2>", "</i2>", Int},
            {"<biginteger>", "</biginteger>", Int},
            {"<float>", "</float>", Double},
        };
        for (const auto& s : scalars) {
            if (!lit(s.open))
                continue;
            if (!chars(&text_) || !lit(s.close))
                return false;
            switch (s.kind) {
            case Str:
                out = text_object(text_);
                return true;
            case Int:
                return integer(out);
            case Bool:
                if (text_ != "0" && text_ != "1")
                    return false;
                out = py::bool_(text_ == "1");
                return true;
            case Double:
                return convert(PyFloat_FromString, out);
            }
        }
        if (lit("<string/>")) {
            out = py::str("");
            return true;
        }
        if (lit("<nil/>") || (lit("<nil>") && skip() && lit("</nil>"))) {
            out = py::none();
            return true;
        }
        if (at("<array"))
            return array(out);
        if (at("<struct"))
            return structure(out);
        return false;
    }

    // int(text): plain short numbers directly, the rest through Python's int().
    bool integer(py::object& out) {
        std::string_view t = text_;
        bool negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '-' || t[0] == '+'))
            t.remove_prefix(1);
        long long n = 0;
        if (!t.empty() && t.size() <= 18 && t[0] >= '0' && t[0] <= '9') {
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
            if (ec == std::errc() && end == t.data() + t.size()) {
                out = steal_or_throw(PyLong_FromLongLong(negative ? -n : n));
                return true;
            }
        }
        return convert([](PyObject* s) { return PyLong_FromUnicodeObject(s, 10); }, out);
    }

    // conv(str(text)); a ValueError leaves the body to the standard code.
    template <typename Conv> bool convert(Conv conv, py::object& out) {
        py::object s = text_object(text_);
        PyObject* r = conv(s.ptr());
        if (!r) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError))
                throw py::error_already_set();
            PyErr_Clear();
            return false;
        }
        out = py::reinterpret_steal<py::object>(r);
        return true;
    }

    struct Nest {
        int& depth;
        explicit Nest(int& d) : depth(++d) {}
        ~Nest() { --depth; }
    };

    bool array(py::object& out) {
        py::list items;
        out = items;
        if (lit("<array/>"))
            return true;
        Nest nest(depth_);
        return depth_ <= max_depth && lit("<array>") && skip() && value_list(data_element, nullptr, items) &&
               skip() && lit("</array>");
    }

    bool structure(py::object& out) {
        py::dict members;
        out = members;
        if (lit("<struct/>"))
            return true;
        Nest nest(depth_);
        if (depth_ > max_depth || !lit("<struct>"))
            return false;
        for (;;) {
            if (!skip())
                return false;
            if (lit("</struct>"))
                return true;
            if (!lit("<member>") || !skip())
                return false;
            py::object key;
            if (lit("<name/>"))
                key = py::str("");
            else if (lit("<name>") && chars(&text_) && lit("</name>"))
                key = text_object(text_);
            else
                return false;
            py::object v;
            if (!skip() || !value(v) || !skip() || !lit("</member>"))
                return false;
            if (PyDict_SetItem(members.ptr(), key.ptr(), v.ptr()) < 0)
                throw py::error_already_set();
        }
    }
};

// ---------------------------------------------------------------------------
// The reply writer: the text xmlrpc.client.dumps makes, encoded as UTF-8 with
// character references for what UTF-8 cannot carry. Each step returns false
// on a value it does not write; the whole reply then goes to the standard
// code, which writes it or raises the standard's error.

constexpr std::string_view reply_head = "<?xml version='1.0'?>\n<methodResponse>\n";
constexpr std::string_view reply_tail = "</methodResponse>\n";

class ReplyWriter {
  public:
    explicit ReplyWriter(bool allow_none) : allow_none_(allow_none) {}

    bool response(py::handle v) {
        out_ = reply_head;
        out_ += "<params>\n<param>\n";
        if (!value(v.ptr()))
            return false;
        out_ += "</param>\n</params>\n";
        out_ += reply_tail;
        return true;
    }

    bool fault(py::handle code, py::handle text) {
        out_ = reply_head;
        out_ += "<fault>\n<value><struct>\n<member>\n<name>faultCode</name>\n";
        if (!value(code.ptr()))
            return false;
        out_ += "</member>\n<member>\n<name>faultString</name>\n";
        if (!value(text.ptr()))
            return false;
        out_ += "</member>\n</struct></value>\n</fault>\n";
        out_ += reply_tail;
        return true;
    }

    py::object bytes() const {
        return steal_or_throw(PyBytes_FromStringAndSize(out_.data(), Py_ssize_t(out_.size())));
    }

  private:
    bool allow_none_;
    std::string out_;

    // A container being written: a list or tuple and its next item, or a
    // dict and its PyDict_Next position (`member` when one is open).
    struct Open {
        PyObject* container;
        Py_ssize_t next;
        bool dict;
        bool member;
    };

    // One value, at any depth: containers are walked with an explicit stack.
    // A container inside itself (the standard writer's "recursive" error) is
    // left to the standard code.
    bool value(PyObject* v) {
        std::vector<Open> open;
        std::unordered_set<PyObject*> walked; // the containers in `open`
        for (;;) {
            if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) {
                if (!walked.insert(v).second)
                    return false;
                bool dict = PyDict_CheckExact(v);
                out_ += dict ? "<value><struct>\n" : "<value><array><data>\n";
                open.push_back(Open{v, 0, dict, false});
            } else if (!scalar(v)) {
                return false;
            }
            // The next value: the next item of the innermost container not done.
            for (v = nullptr; !v;) {
                if (open.empty())
                    return true;
                Open& top = open.back();
                if (!top.dict) {
                    if (top.next < PySequence_Fast_GET_SIZE(top.container)) {
                        v = PySequence_Fast_ITEMS(top.container)[top.next++];
                        continue;
                    }
                    out_ += "</data></array></value>\n";
                } else {
                    if (top.member)
                        out_ += "</member>\n";
                    PyObject *key, *item;
                    if (PyDict_Next(top.container, &top.next, &key, &item)) {
                        if (!PyUnicode_CheckExact(key))
                            return false;
                        out_ += "<member>\n<name>";
                        text(key);
                        out_ += "</name>\n";
                        top.member = true;
                        v = item;
                        continue;
                    }
                    out_ += "</struct></value>\n";
                }
                walked.erase(top.container);
                open.pop_back();
            }
        }
    }

    bool scalar(PyObject* v) {
        if (v == Py_None) {
            if (!allow_none_)
                return false;
            out_ += "<value><nil/></value>";
        } else if (PyBool_Check(v)) {
            out_ += v == Py_True ? "<value><boolean>1</boolean></value>\n"
                                 : "<value><boolean>0</boolean></value>\n";
        } else if (PyLong_CheckExact(v)) {
            int overflow = 0;
            long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (n == -1 && PyErr_Occurred())
                throw py::error_already_set();
            if (overflow || n > INT32_MAX || n < INT32_MIN)
                return false;
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
            out_ += "<value><int>";
            out_.append(digits, size_t(end - digits));
            out_ += "</int></value>\n";
        } else if (PyFloat_CheckExact(v)) {
            py::object r = steal_or_throw(PyObject_Repr(v));
            out_ += "<value><double>";
            out_ += PyUnicode_AsUTF8(r.ptr());
            out_ += "</double></value>\n";
        } else if (PyUnicode_CheckExact(v)) {
            out_ += "<value><string>";
            text(v);
            out_ += "</string></value>\n";
        } else {
            return false;
        }
        return true;
    }

    // escape(s) (&, <, >), then UTF-8 with "&#N;" for lone surrogates.
    void text(PyObject* s) {
        Py_ssize_t n;
        const char* u = PyUnicode_AsUTF8AndSize(s, &n);
        if (u) {
            const char* end = u + n;
            while (u < end) {
                const char* plain = u;
                while (u < end && *u != '&' && *u != '<' && *u != '>')
                    ++u;
                out_.append(plain, size_t(u - plain));
                if (u < end)
                    escaped(uint32_t((unsigned char)*u++));
            }
            return;
        }
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
            throw py::error_already_set();
        PyErr_Clear();
        Py_ssize_t len = PyUnicode_GET_LENGTH(s);
        for (Py_ssize_t i = 0; i < len; ++i)
            escaped(PyUnicode_READ_CHAR(s, i));
    }
    void escaped(uint32_t c) {
        if (const char* entity = zelto::markup_entity(c))
            out_ += entity;
        else if (c >= 0xD800 && c <= 0xDFFF)
            out_ += "&#" + std::to_string(c) + ";";
        else
            put_utf8(out_, c);
    }
};

// ---------------------------------------------------------------------------
// The dispatch.

// The fault string as sent: characters XML cannot carry become U+FFFD.
py::object readable_fault_text(py::handle text) {
    if (!PyUnicode_CheckExact(text.ptr()))
        return py::reinterpret_borrow<py::object>(text);
    PyObject* s = text.ptr();
    Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    Py_ssize_t i = 0;
    while (i < len && xml_char(PyUnicode_READ_CHAR(s, i)))
        ++i;
    if (i == len)
        return py::reinterpret_borrow<py::object>(text);
    std::u32string clean;
    clean.reserve(size_t(len));
    for (Py_ssize_t j = 0; j < len; ++j) {
        uint32_t c = PyUnicode_READ_CHAR(s, j);
        clean.push_back(xml_char(c) ? c : 0xFFFD);
    }
    return steal_or_throw(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, clean.data(), Py_ssize_t(clean.size())));
}

// The replies are written here only for the default encoding.
bool writes_replies(py::handle self) {
    py::object encoding = py::getattr(self, ZN("encoding"));
    return PyUnicode_CheckExact(encoding.ptr()) &&
           PyUnicode_CompareWithASCIIString(encoding.ptr(), "utf-8") == 0;
}

// dumps(values, **keywords) with the server's allow_none and encoding.
py::object standard_dumps(py::handle self, py::handle values, bool methodresponse) {
    py::dict kw;
    if (methodresponse)
        kw["methodresponse"] = py::int_(1);
    kw["allow_none"] = py::getattr(self, ZN("allow_none"));
    kw["encoding"] = py::getattr(self, ZN("encoding"));
    return steal_or_throw(PyObject_Call(bound("xmlrpc_dumps").ptr(), py::make_tuple(values).ptr(), kw.ptr()));
}

// The reply to a call that returned `response`: bytes, or the standard's text.
py::object reply(py::handle self, py::handle response) {
    if (writes_replies(self)) {
        ReplyWriter w(truthy(py::getattr(self, ZN("allow_none"))));
        if (w.response(response))
            return w.bytes();
    }
    return standard_dumps(self, py::make_tuple(response), true);
}

// The reply to a failed request: a Fault as it is, any other exception as
// Fault(1, "<type>:<exception>").
py::object fault_reply(py::handle self, py::handle exc) {
    py::object fault_class = bound("Fault");
    py::object fault, code, text;
    if (is_instance(exc, fault_class)) {
        fault = py::reinterpret_borrow<py::object>(exc);
        code = py::getattr(exc, ZN("faultCode"));
        text = py::getattr(exc, ZN("faultString"));
    } else {
        code = py::int_(1);
        text = percent_format(
            "%s:%s", py::make_tuple(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))), exc));
    }
    py::object sent = readable_fault_text(text);
    if (writes_replies(self)) {
        ReplyWriter w(truthy(py::getattr(self, ZN("allow_none"))));
        if (w.fault(code, sent))
            return w.bytes();
    }
    if (!fault || !sent.is(text))
        fault = fault_class(code, sent);
    return standard_dumps(self, fault, false);
}

// A request body that declares a document type (entities to expand) is
// refused with a fault before it is parsed; XML-RPC calls carry none.
bool declares_doctype(py::handle data) {
    if (!PyBytes_Check(data.ptr()))
        return false;
    std::string_view body(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    constexpr std::string_view mark = "<!DOCTYPE";
    if (body.find(mark) != std::string_view::npos)
        return true;
    if (body.find('\0') == std::string_view::npos)
        return false;
    std::string narrow; // UTF-16 and UTF-32 bodies: the same mark between NULs
    narrow.reserve(body.size());
    for (char ch : body)
        if (ch != '\0')
            narrow.push_back(ch);
    return narrow.find(mark) != std::string::npos;
}

// self._dispatch(method, params). Where that is the standard dispatcher's own
// (and this codec the class's own), it runs here without its Python frame:
// the registered functions (system.*) first, then the instance, whose own
// _dispatch (Corvane's, unless replaced) serves every other name.
py::object dispatch(py::handle self, py::handle method, py::handle params) {
    PyObject* standard = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(state.standard_dispatch.get().ptr()),
                                        ZN("_dispatch").ptr());
    if (!is_own_operation(self, ZN("_dispatch"), standard) ||
        !is_own_operation(self, ZN("_marshaled_dispatch"), state.own_marshaled_dispatch))
        return py::getattr(self, ZN("_dispatch"))(method, params);
    auto call = [&](py::handle fn) {
        py::object args = steal_or_throw(PySequence_Tuple(params.ptr()));
        return steal_or_throw(PyObject_Call(fn.ptr(), args.ptr(), nullptr));
    };
    PyObject* func = PyObject_GetItem(py::getattr(self, ZN("funcs")).ptr(), method.ptr());
    if (func) {
        py::object fn = py::reinterpret_steal<py::object>(func);
        if (fn.is_none())
            unsupported_method(method);
        return call(fn);
    }
    if (!PyErr_ExceptionMatches(PyExc_KeyError))
        throw py::error_already_set();
    PyErr_Clear();
    py::object instance = py::getattr(self, ZN("instance"));
    if (!instance.is_none()) {
        if (is_own_operation(instance, ZN("_dispatch"), state.own_dispatch))
            return corvane_dispatch(instance, py::reinterpret_borrow<py::object>(method),
                                    py::reinterpret_borrow<py::object>(params));
        if (py::object own = get_optional_attr(instance, ZN("_dispatch")))
            return own(method, params);
        py::object fn;
        try {
            fn = state.xmlrpc_server.attr("resolve_dotted_attribute")(
                instance, method, py::getattr(self, ZN("allow_dotted_names")));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_AttributeError))
                throw;
        }
        if (fn && !fn.is_none())
            return call(fn);
    }
    unsupported_method(method);
}

// Read the call, dispatch it, write the reply (bytes, or text to encode).
py::object respond(py::handle self, py::handle data, py::handle dispatch_method) {
    if (declares_doctype(data))
        raise(PyExc_ValueError, "XML-RPC requests with a document type declaration are refused");
    py::object method, params;
    bool read = false;
    if (PyBytes_CheckExact(data.ptr()))
        read = CallReader(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())))
                   .read(method, params);
    if (!read) {
        // The standard dispatcher's module, its `loads` looked up at each call as the standard code does.
        py::object loaded = state.xmlrpc_server.attr("loads")(
            data, py::arg("use_builtin_types") = py::getattr(self, ZN("use_builtin_types")));
        params = loaded[py::int_(0)];
        method = loaded[py::int_(1)];
    }
    py::object response;
    if (dispatch_method.is_none())
        response = dispatch(self, method, params);
    else
        response = py::reinterpret_borrow<py::object>(dispatch_method)(method, params);
    return reply(self, response);
}

} // namespace

void unsupported_method(py::handle method) {
    raise(PyExc_Exception,
          py::cast<std::string>(percent_format("method \"%s\" is not supported", py::make_tuple(method))));
}

py::object marshaled_dispatch(py::object self, py::object data, py::object dispatch_method, py::object) {
    py::object out;
    try {
        out = respond(self, data, dispatch_method);
    } catch (py::error_already_set& e) {
        out = fault_reply(self, e.value());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        py::error_already_set e;
        out = fault_reply(self, e.value());
    }
    if (PyBytes_CheckExact(out.ptr()))
        return out;
    return out.attr("encode")(py::getattr(self, ZN("encoding")), "xmlcharrefreplace");
}

} // namespace corvane
