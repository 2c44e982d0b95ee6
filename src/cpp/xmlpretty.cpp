// XML pretty printer for ElementTree elements.
//
// Writes what serialising the element with ElementTree, parsing it back with
// expat (namespace processing on) and pretty printing the minidom document
// writes, without the round trip:
//   - the declaration line, then one line per element; an element without
//     content is "<a/>", an element whose only content is text keeps it inline;
//   - in mixed content every text (an element's text, a child's tail) is a line
//     of its own, indented like the elements around it;
//   - namespace declarations (xmlns, xmlns:p) come first among an element's
//     attributes; names given as "{uri}local" get ElementTree's prefixes, and
//     their declarations go on the root element;
//   - text goes through XML's line-end normalisation (\r\n and \r become \n);
//   - a tail on the root element is dropped when it is white space.
// Input the round trip would reject (names that are not XML names, unbound
// prefixes, reserved namespace bindings, duplicate attributes, characters XML
// cannot carry, text after the root element) raises ValueError; text or
// attribute values that are not str raise TypeError, as ElementTree does.
//
// The tree is walked iteratively (no recursion, whatever its depth): a first
// pass reads every element through the Python API, a second writes the text.
#include "zelto/xmlpretty.hpp"

#include "zelto/limits.hpp"
#include "zelto/pyhelpers.hpp"
#include <cstdio>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelto {
namespace {

using sv = std::string_view;

constexpr sv kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr sv kXmlnsUri = "http://www.w3.org/2000/xmlns/";

// Modules whose attributes are looked up at each use.
ImportOnUse g_element_tree{"xml.etree.ElementTree"};
ImportOnUse g_locale{"locale"};
ImportOnUse g_codecs{"codecs"};

// ---------------------------------------------------------------- messages

py::str text_of(sv s) {
    return steal_or_throw<py::str>(
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

[[noreturn]] void fail(PyObject* type, const char* format, sv a) {
    PyErr_Format(type, format, text_of(a).ptr());
    throw py::error_already_set();
}

[[noreturn]] void fail(PyObject* type, const char* format, sv a, sv b) {
    PyErr_Format(type, format, text_of(a).ptr(), text_of(b).ptr());
    throw py::error_already_set();
}

// ElementTree's own complaint about a value it cannot write.
[[noreturn]] void cannot_serialize(PyObject* value) {
    py::object type_name = steal_or_throw(PyType_GetName(Py_TYPE(value)));
    PyErr_Format(PyExc_TypeError, "cannot serialize %R (type %S)", value, type_name.ptr());
    throw py::error_already_set();
}

[[noreturn]] void bad_char(unsigned long code, const char* where, sv tag) {
    // PyUnicode_FromFormat knows %X only from Python 3.12 on: format the code point here.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04lX", code);
    PyErr_Format(PyExc_ValueError, "%s of element %R contains the character U+%s, which XML cannot carry",
                 where, text_of(tag).ptr(), hex);
    throw py::error_already_set();
}

// ---------------------------------------------------------------- names

inline bool name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A name as the namespace-aware parser reads it: an ASCII name with at most
// one colon, which has a name on either side. (Any other character reaches
// the parser as a character reference, which no name may contain.)
bool split_qname(sv name, sv& prefix, sv& local) {
    if (name.empty() || !name_start(static_cast<unsigned char>(name[0])))
        return false;
    size_t colon = sv::npos;
    for (size_t i = 1; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == ':') {
            if (colon != sv::npos || i + 1 == name.size() ||
                !name_start(static_cast<unsigned char>(name[i + 1])))
                return false;
            colon = i;
        } else if (!name_char(c)) {
            return false;
        }
    }
    if (colon == sv::npos) {
        prefix = sv();
        local = name;
    } else {
        prefix = name.substr(0, colon);
        local = name.substr(colon + 1);
    }
    return true;
}

// ---------------------------------------------------------------- escaping

// 1: a byte the text writer must look at.
struct EscapeTables {
    unsigned char text[256] = {};
    unsigned char attr[256] = {};
    EscapeTables() {
        for (int c = 0; c < 0x20; ++c)
            text[c] = attr[c] = 1;
        for (int c : {int('&'), int('<'), int('>'), 0xEF})
            text[c] = attr[c] = 1;
        attr[static_cast<unsigned char>('"')] = 1;
        text[static_cast<unsigned char>('\t')] = 0;
        text[static_cast<unsigned char>('\n')] = 0;
    }
};
const EscapeTables kTables;

// U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters.
inline bool is_nonchar(sv s, size_t i) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

// U+FFFD, written in place of a character XML cannot carry when the caller
// asked for replacement (a non-null count of replacements).
constexpr sv kReplacement = "\xEF\xBF\xBD";

// A character XML cannot carry: replaced and counted when asked, else an error.
inline void bad_or_replace(std::string& out, size_t* replaced, unsigned long code, const char* where,
                           sv tag) {
    if (!replaced)
        bad_char(code, where, tag);
    out += kReplacement;
    ++*replaced;
}

// The byte 0xEF at s[i]: the lead of U+FFFE or U+FFFF, refused or replaced
// (i moves past it), or any other character's first byte, written as it is.
void write_ef(std::string& out, sv s, size_t& i, size_t* replaced, const char* where, sv tag) {
    if (!is_nonchar(s, i)) {
        out += static_cast<char>(0xEF);
        return;
    }
    bad_or_replace(out, replaced, static_cast<unsigned char>(s[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF, where, tag);
    i += 2;
}

// Character data: line ends normalised, & < > escaped.
void write_text(std::string& out, sv s, const char* where, sv tag, size_t* replaced = nullptr) {
    size_t start = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kTables.text[c])
            continue;
        out.append(s.data() + start, i - start);
        if (const char* entity = markup_entity(c))
            out += entity;
        else
            switch (c) {
            case '\r':
                out += '\n';
                if (i + 1 < n && s[i + 1] == '\n')
                    ++i;
                break;
            case 0xEF:
                write_ef(out, s, i, replaced, where, tag);
                break;
            default:
                bad_or_replace(out, replaced, c, where, tag);
            }
        start = i + 1;
    }
    out.append(s.data() + start, n - start);
}

// Attribute value: & < > " escaped, \r \n \t as character references.
void write_attr_value(std::string& out, sv s, sv tag, size_t* replaced = nullptr) {
    size_t start = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kTables.attr[c])
            continue;
        out.append(s.data() + start, i - start);
        if (const char* entity = markup_entity(c))
            out += entity;
        else
            switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case 0xEF:
                write_ef(out, s, i, replaced, "an attribute value", tag);
                break;
            default:
                bad_or_replace(out, replaced, c, "an attribute value", tag);
            }
        start = i + 1;
    }
    out.append(s.data() + start, n - start);
}

// ---------------------------------------------------------------- the tree

struct Attr {
    sv name; // as written (prefix:local)
    sv value;
};

struct Node {
    sv tag; // as written
    sv text;
    sv tail;
    uint32_t depth = 0;
    uint32_t attr_begin = 0, attr_end = 0;
    bool has_children = false;
};

struct SvHash {
    using is_transparent = void;
    size_t operator()(sv s) const noexcept { return std::hash<sv>{}(s); }
};

class Tree {
  public:
    // With `replaced`, lone surrogates in text and attribute values become U+FFFD (counted there).
    explicit Tree(size_t* replaced = nullptr) : replaced_(replaced) {}
    ~Tree() {
        for (PyObject* o : refs_)
            Py_DECREF(o);
    }

    void read(py::handle root);

    std::vector<Node> nodes;
    std::vector<Attr> attrs;
    // Namespaces of "{uri}local" names, uri -> prefix, in order of first use.
    std::vector<std::pair<std::string, std::string>> namespaces;

  private:
    // Keeps a new reference for the life of the tree; null means a Python error.
    PyObject* keep(PyObject* o) {
        if (!o)
            throw py::error_already_set();
        try {
            refs_.push_back(o);
        } catch (...) {
            Py_DECREF(o);
            throw;
        }
        return o;
    }
    sv view(PyObject* s, const char* what, sv tag, bool is_value = false);
    sv replace_surrogates(PyObject* s);
    sv qname(sv name);
    void read_element(PyObject* elem, uint32_t depth);

    std::vector<PyObject*> refs_;
    size_t* replaced_;
    std::unordered_map<std::string, std::string, SvHash, std::equal_to<>> qnames_;
    std::unordered_map<std::string, size_t, SvHash, std::equal_to<>> ns_index_;
    py::object ns_map_;
};

sv Tree::view(PyObject* s, const char* what, sv tag, bool is_value) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
            throw py::error_already_set();
        PyErr_Clear();
        if (replaced_ && is_value)
            return replace_surrogates(s);
        if (tag.data() == nullptr)
            PyErr_Format(PyExc_ValueError, "%s contains a lone surrogate, which XML cannot carry", what);
        else
            PyErr_Format(PyExc_ValueError,
                         "%s of element %R contains a lone surrogate, which XML cannot carry", what,
                         text_of(tag).ptr());
        throw py::error_already_set();
    }
    return sv(p, static_cast<size_t>(n));
}

// UTF-8 of a text with each lone surrogate (ED A0..BF xx in the surrogate-passing
// encoding) written as U+FFFD, counted in *replaced.
std::string mend_surrogates(PyObject* s, size_t* replaced) {
    py::object raw = steal_or_throw(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    sv in(PyBytes_AS_STRING(raw.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr())));
    std::string mended;
    mended.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == 0xED && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0xA0) {
            mended += kReplacement;
            ++*replaced;
            i += 2;
        } else {
            mended += static_cast<char>(c);
        }
    }
    return mended;
}

// The mended text, kept for the life of the tree.
sv Tree::replace_surrogates(PyObject* s) {
    std::string mended = mend_surrogates(s, replaced_);
    PyObject* out = keep(PyBytes_FromStringAndSize(mended.data(), static_cast<Py_ssize_t>(mended.size())));
    return sv(PyBytes_AS_STRING(out), mended.size());
}

// The written form of a name: "{uri}local" becomes "prefix:local" with the
// prefix ElementTree picks (a registered one, else ns0, ns1, ... in order of
// first use); other names are written as they are.
sv Tree::qname(sv name) {
    if (name.empty() || name[0] != '{')
        return name;
    auto found = qnames_.find(name);
    if (found != qnames_.end())
        return found->second;
    sv rest = name.substr(1);
    size_t close = rest.rfind('}');
    if (close == sv::npos)
        fail(PyExc_ValueError, "cannot write the name %R: '{' without a closing '}'", name);
    sv uri = rest.substr(0, close);
    sv local = rest.substr(close + 1);
    std::string prefix;
    auto known = ns_index_.find(uri);
    if (known != ns_index_.end()) {
        prefix = namespaces[known->second].second;
    } else {
        if (!ns_map_)
            ns_map_ = g_element_tree.get().attr("_namespace_map");
        py::object registered = ns_map_.attr("get")(text_of(uri));
        if (!registered.is_none())
            prefix = utf8(registered);
        else
            prefix = "ns" + std::to_string(namespaces.size());
        if (prefix != "xml") {
            ns_index_.emplace(std::string(uri), namespaces.size());
            namespaces.emplace_back(std::string(uri), prefix);
        }
    }
    std::string written = prefix.empty() ? std::string(local) : prefix + ":" + std::string(local);
    return qnames_.emplace(std::string(name), std::move(written)).first->second;
}

void Tree::read_element(PyObject* elem, uint32_t depth) {
    Node node;
    node.depth = depth;

    PyObject* tag = keep(PyObject_GetAttr(elem, ZN("tag").ptr()));
    if (!PyUnicode_Check(tag)) {
        PyErr_Format(PyExc_ValueError,
                     "cannot write an element whose tag is %R: only elements with a str tag are supported "
                     "(no comments or processing instructions)",
                     tag);
        throw py::error_already_set();
    }
    node.tag = qname(view(tag, "an element tag", sv()));

    // Text and tail: written when true, and then they must be str.
    sv* slots[2] = {&node.text, &node.tail};
    py::handle names[2] = {ZN("text"), ZN("tail")};
    const char* what[2] = {"the text", "the tail"};
    for (int k = 0; k < 2; ++k) {
        PyObject* value = keep(PyObject_GetAttr(elem, names[k].ptr()));
        if (value == Py_None)
            continue;
        if (!PyUnicode_Check(value)) {
            if (!truthy(value))
                continue;
            cannot_serialize(value);
        }
        *slots[k] = view(value, what[k], node.tag, true);
    }

    PyObject* items = keep(PyObject_CallMethodNoArgs(elem, ZN("items").ptr()));
    PyObject* seq = keep(PySequence_Fast(items, "items() of an element must give a sequence"));
    node.attr_begin = static_cast<uint32_t>(attrs.size());
    Py_ssize_t count = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
        PyObject* pair = keep(PySequence_Fast(item, "items() of an element must give (name, value) pairs"));
        if (PySequence_Fast_GET_SIZE(pair) != 2)
            raise(PyExc_ValueError, "items() of an element must give (name, value) pairs");
        PyObject* key = PySequence_Fast_GET_ITEM(pair, 0);
        PyObject* value = PySequence_Fast_GET_ITEM(pair, 1);
        if (!PyUnicode_Check(key))
            cannot_serialize(key);
        if (!PyUnicode_Check(value))
            cannot_serialize(value);
        sv name = qname(view(key, "an attribute name", node.tag));
        attrs.push_back({name, view(value, "an attribute value", node.tag, true)});
    }
    node.attr_end = static_cast<uint32_t>(attrs.size());
    nodes.push_back(node);
}

// Children of an element, in iteration order. Elements that are plain
// sequences (ElementTree's own) are indexed directly, which is what iterating
// them does, without an IndexError at the end of each.
class Children {
  public:
    explicit Children(PyObject* elem) {
        PyTypeObject* type = Py_TYPE(elem);
        if (type->tp_iter == nullptr && type->tp_as_sequence && type->tp_as_sequence->sq_item &&
            type->tp_as_sequence->sq_length) {
            source_ = py::reinterpret_borrow<py::object>(elem);
        } else {
            source_ = steal_or_throw(PyObject_GetIter(elem));
            iterating_ = true;
        }
    }
    // The next child (a new reference), or null at the end.
    py::object next() {
        if (iterating_) {
            PyObject* child = PyIter_Next(source_.ptr());
            if (!child && PyErr_Occurred())
                throw py::error_already_set();
            return py::reinterpret_steal<py::object>(child);
        }
        Py_ssize_t size = PySequence_Size(source_.ptr());
        if (size < 0)
            throw py::error_already_set();
        if (index_ >= size)
            return py::object();
        return steal_or_throw(PySequence_GetItem(source_.ptr(), index_++));
    }

  private:
    py::object source_;
    Py_ssize_t index_ = 0;
    bool iterating_ = false;
};

// Nesting bound, never below the element writer's: a deeper tree (or one that
// contains itself) fails with RecursionError before its text could exhaust memory.
constexpr size_t kMaxDepth = zelto::kMaxNestingDepth;

// Reads the whole tree in document order (the order ElementTree's iter()
// gives), depth first without recursion.
void Tree::read(py::handle root) {
    struct Frame {
        Children children;
        size_t node;
    };
    std::vector<Frame> stack;
    read_element(root.ptr(), 0);
    stack.push_back({Children(root.ptr()), 0});
    while (!stack.empty()) {
        py::object child = stack.back().children.next();
        if (!child) {
            stack.pop_back();
            continue;
        }
        if (stack.size() >= kMaxDepth) {
            PyErr_Format(
                PyExc_RecursionError,
                "maximum nesting depth of XML elements exceeded while pretty printing (more than %zu "
                "levels, or an element that contains itself)",
                kMaxDepth);
            throw py::error_already_set();
        }
        nodes[stack.back().node].has_children = true;
        size_t index = nodes.size();
        read_element(child.ptr(), static_cast<uint32_t>(stack.size()));
        stack.push_back({Children(child.ptr()), index});
    }

    // The parser ignores white space after the root element and rejects
    // anything else there.
    Node& top = nodes.front();
    for (char c : top.tail)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            fail(PyExc_ValueError, "cannot write text after the root element (the tail of %R)", top.tag);
    top.tail = sv();
}

// ---------------------------------------------------------------- writing

class Writer {
  public:
    // With `replaced`, characters XML cannot carry in text and attribute values
    // are written as U+FFFD and counted there instead of failing.
    Writer(const Tree& tree, const std::string& indent, size_t* replaced = nullptr)
        : tree_(tree), indent_(indent), replaced_(replaced) {
        for (char c : indent) {
            if (const char* entity = markup_entity(static_cast<unsigned char>(c)))
                text_indent_ += entity;
            else
                text_indent_ += c;
        }
        // Declarations of the "{uri}local" names go on the root, sorted by prefix.
        std::vector<std::pair<std::string, std::string>> sorted(tree.namespaces);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (auto& [uri, prefix] : sorted)
            generated_.push_back({prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix, uri});
    }

    // Writes the nodes from `first` on (all of them: the whole document).
    void write(std::string& out, size_t first = 0);
    static void put_indent(std::string& out, uint32_t depth, const std::string& unit, std::string& cache);

  private:
    struct Binding {
        sv prefix;
        sv uri;
    };
    struct Open {
        size_t node;
        size_t bindings;
    };

    void start(std::string& out, size_t index);
    void finish(std::string& out, const Node& node, size_t bindings);
    void text_line(std::string& out, uint32_t depth, sv text, const char* where, sv tag);
    void declare(sv name, sv value, sv tag);
    sv resolve(sv prefix, sv name, sv tag) const;

    const Tree& tree_;
    const std::string& indent_;
    size_t* replaced_;
    std::string text_indent_; // indent as a text line writes it (& < > escaped)
    std::string indents_, text_indents_;
    std::vector<std::pair<std::string, std::string>> generated_; // (xmlns:p, uri)
    std::vector<Binding> bindings_;
    std::vector<Attr> decls_, plain_;
    // An attribute by its name, or by namespace and local name.
    struct Key {
        bool expanded;
        sv ns;
        sv name;
        auto operator<=>(const Key&) const = default;
    };
    std::vector<Key> keys_;
};

// indent * depth, from a string grown as deeper levels appear.
void Writer::put_indent(std::string& out, uint32_t depth, const std::string& unit, std::string& cache) {
    size_t want = unit.size() * depth;
    while (cache.size() < want)
        cache += unit;
    out.append(cache, 0, want);
}

void Writer::text_line(std::string& out, uint32_t depth, sv text, const char* where, sv tag) {
    put_indent(out, depth, text_indent_, text_indents_);
    write_text(out, text, where, tag, replaced_);
    out += '\n';
}

// Checks a namespace declaration the way the parser does and binds its prefix.
void Writer::declare(sv name, sv value, sv tag) {
    sv prefix = name.size() > 5 ? name.substr(6) : sv();
    if (value.find(' ') != sv::npos)
        fail(PyExc_ValueError, "cannot write element %R: the namespace name %R contains a blank", tag, value);
    if (!prefix.empty() && value.empty())
        fail(PyExc_ValueError, "cannot write element %R: the prefix %R cannot be undeclared", tag, prefix);
    if (prefix == "xmlns")
        fail(PyExc_ValueError, "cannot write element %R: the prefix %R cannot be declared", tag, prefix);
    if ((prefix == "xml") != (value == kXmlUri) || value == kXmlnsUri)
        fail(PyExc_ValueError, "cannot write element %R: reserved namespace binding %R", tag, name);
    if (!prefix.empty())
        bindings_.push_back({prefix, value});
}

sv Writer::resolve(sv prefix, sv name, sv tag) const {
    for (size_t i = bindings_.size(); i-- > 0;)
        if (bindings_[i].prefix == prefix)
            return bindings_[i].uri;
    if (prefix == "xml")
        return kXmlUri;
    fail(PyExc_ValueError, "cannot write element %R: the prefix of %R is not declared", tag, name);
}

void Writer::start(std::string& out, size_t index) {
    const Node& node = tree_.nodes[index];
    sv tag = node.tag;
    sv prefix, local;
    if (!split_qname(tag, prefix, local))
        fail(PyExc_ValueError, "cannot write element %R: not an XML name", tag);

    // Declarations first (the root's generated ones, then the element's own),
    // then the other attributes, each group in order.
    decls_.clear();
    plain_.clear();
    if (index == 0)
        for (auto& [name, uri] : generated_)
            decls_.push_back({name, uri});
    for (uint32_t a = node.attr_begin; a < node.attr_end; ++a) {
        const Attr& attr = tree_.attrs[a];
        sv ap, al;
        if (!split_qname(attr.name, ap, al))
            fail(PyExc_ValueError, "cannot write element %R: the attribute name %R is not an XML name", tag,
                 attr.name);
        if (attr.name == "xmlns" || ap == "xmlns")
            decls_.push_back(attr);
        else
            plain_.push_back(attr);
    }
    for (const Attr& d : decls_)
        declare(d.name, d.value, tag);
    if (!prefix.empty())
        resolve(prefix, tag, tag);

    // No attribute twice, neither by name nor by namespace and local name;
    // every prefix must be declared.
    keys_.clear();
    for (const Attr& d : decls_)
        keys_.push_back({false, sv(), d.name});
    for (const Attr& p : plain_) {
        keys_.push_back({false, sv(), p.name});
        sv ap, al;
        split_qname(p.name, ap, al);
        if (!ap.empty())
            keys_.push_back({true, resolve(ap, p.name, tag), al});
    }
    if (keys_.size() > 1) {
        std::sort(keys_.begin(), keys_.end());
        for (size_t i = 1; i < keys_.size(); ++i)
            if (keys_[i - 1] == keys_[i])
                fail(PyExc_ValueError, "cannot write element %R: duplicate attribute %R", tag, keys_[i].name);
    }

    put_indent(out, node.depth, indent_, indents_);
    out += '<';
    out += tag;
    for (const std::vector<Attr>* group : {&decls_, &plain_}) {
        for (const Attr& attr : *group) {
            out += ' ';
            out += attr.name;
            out += "=\"";
            write_attr_value(out, attr.value, tag, replaced_);
            out += '"';
        }
    }
}

void Writer::write(std::string& out, size_t first) {
    std::vector<Open> open;
    const auto& nodes = tree_.nodes;
    for (size_t i = first; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        while (!open.empty() && nodes[open.back().node].depth >= node.depth) {
            finish(out, nodes[open.back().node], open.back().bindings);
            open.pop_back();
        }
        size_t mark = bindings_.size();
        start(out, i);
        if (node.has_children) {
            out += ">\n";
            if (!node.text.empty())
                text_line(out, node.depth + 1, node.text, "the text", node.tag);
            open.push_back({i, mark});
            continue;
        }
        if (node.text.empty()) {
            out += "/>\n";
        } else {
            out += '>';
            write_text(out, node.text, "the text", node.tag, replaced_);
            out += "</";
            out += node.tag;
            out += ">\n";
        }
        bindings_.resize(mark);
        if (!node.tail.empty())
            text_line(out, node.depth, node.tail, "the tail", node.tag);
    }
    while (!open.empty()) {
        finish(out, nodes[open.back().node], open.back().bindings);
        open.pop_back();
    }
}

void Writer::finish(std::string& out, const Node& node, size_t bindings) {
    put_indent(out, node.depth, indent_, indents_);
    out += "</";
    out += node.tag;
    out += ">\n";
    bindings_.resize(bindings);
    if (!node.tail.empty())
        text_line(out, node.depth, node.tail, "the tail", node.tag);
}

// The whole document as UTF-8: the declaration (naming `declared` when it is
// not empty), then the tree.
std::string write_document(py::handle element, const std::string& indent, const std::string& declared,
                           size_t* replaced) {
    Tree tree(replaced);
    tree.read(element);

    std::string out;
    out.reserve(tree.nodes.size() * 48 + 64);
    if (declared.empty()) {
        out += "<?xml version=\"1.0\" ?>\n";
    } else {
        out += "<?xml version=\"1.0\" encoding=\"";
        out += declared;
        out += "\"?>\n";
    }
    Writer(tree, indent, replaced).write(out);
    return out;
}

} // namespace

std::string pretty_xml_utf8(py::handle element, const std::string& indent, size_t* replaced) {
    return write_document(element, indent, std::string(), replaced);
}

py::object pretty_xml(py::handle element, const std::string& indent, py::handle encoding, size_t* replaced) {
    // The output encoding is checked first, as the standard writer does.
    std::string declared;
    bool to_bytes = !encoding.is_none();
    bool utf8_out = false;
    py::object codec_name;
    if (to_bytes) {
        if (!PyUnicode_Check(encoding.ptr())) {
            PyErr_Format(PyExc_TypeError, "encoding must be a str or None, not %s",
                         Py_TYPE(encoding.ptr())->tp_name);
            throw py::error_already_set();
        }
        declared = utf8(encoding);
        codec_name = py::reinterpret_borrow<py::object>(encoding);
        if (declared == "locale")
            codec_name = g_locale.get().attr("getencoding")();
        py::object info = g_codecs.get().attr("lookup")(codec_name);
        py::object is_text = get_optional_attr(info, "_is_text_encoding");
        if (is_text && !truthy(is_text)) {
            PyErr_Format(PyExc_LookupError,
                         "%R is not a text encoding; use codecs.open() to handle arbitrary codecs",
                         codec_name.ptr());
            throw py::error_already_set();
        }
        utf8_out = utf8(info.attr("name")) == "utf-8";
    }

    std::string out = write_document(element, indent, declared, replaced);

    if (to_bytes && utf8_out) {
        return steal_or_throw(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
    }
    py::object text = steal_or_throw(
        PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass"));
    if (!to_bytes)
        return text;
    std::string codec = utf8(codec_name);
    return steal_or_throw(PyUnicode_AsEncodedString(text.ptr(), codec.c_str(), "xmlcharrefreplace"));
}

// ---------------------------------------------------------------- written directly

namespace {

// UTF-8 of a str, or null (no error set) where it holds a lone surrogate.
const char* utf8_or_null(PyObject* s, Py_ssize_t& n) {
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p)
        PyErr_Clear();
    return p;
}

// A name the direct writer takes: a str, an XML name, no prefix.
sv plain_name(PyObject* name) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_Check(name) ? utf8_or_null(name, n) : nullptr;
    sv prefix, local;
    if (!p || !split_qname(sv(p, static_cast<size_t>(n)), prefix, local) || !prefix.empty())
        throw NeedsElementTree();
    return sv(p, static_cast<size_t>(n));
}

// A namespace declaration the printer accepts (what Writer::declare checks).
bool good_declaration(sv prefix, sv value) {
    return value.find(' ') == sv::npos && !(!prefix.empty() && value.empty()) && prefix != "xmlns" &&
           (prefix == "xml") == (value == kXmlUri) && value != kXmlnsUri;
}

} // namespace

PrettyText::PrettyText(const std::string& indent, size_t* replaced) : indent_(indent), replaced_(replaced) {
    out_ = "<?xml version=\"1.0\" ?>\n";
}

void PrettyText::child_begins() {
    if (!open_.empty() && !open_.back().has_children) {
        out_ += ">\n";
        open_.back().has_children = true;
    }
}

void PrettyText::write_value(PyObject* value, bool in_attribute) {
    Py_ssize_t n = 0;
    const char* p = utf8_or_null(value, n);
    std::string mended;
    if (!p) {
        mended = mend_surrogates(value, replaced_);
        p = mended.data();
        n = static_cast<Py_ssize_t>(mended.size());
    }
    sv text(p, static_cast<size_t>(n));
    if (in_attribute)
        write_attr_value(out_, text, sv(), replaced_);
    else
        write_text(out_, text, "the text", sv(), replaced_);
}

sv PrettyText::start_tag(py::handle tag, py::handle attrs) {
    if (open_.size() >= kMaxDepth)
        throw NeedsElementTree(); // the printer's bound, with its own error
    sv name = plain_name(tag.ptr());
    child_begins();
    Writer::put_indent(out_, static_cast<uint32_t>(open_.size()), indent_, indents_);
    out_ += '<';
    out_ += name;
    if (!attrs || PyDict_GET_SIZE(attrs.ptr()) == 0)
        return name;
    if (!PyDict_CheckExact(attrs.ptr()))
        throw NeedsElementTree();
    // Namespace declarations (the root's only) first, then the other attributes.
    for (bool declarations : {true, false}) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(attrs.ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key) || !PyUnicode_Check(value))
                throw NeedsElementTree();
            Py_ssize_t n = 0;
            const char* p = utf8_or_null(key, n);
            sv attr(p ? p : "", p ? static_cast<size_t>(n) : 0), prefix, local;
            if (!p || !split_qname(attr, prefix, local))
                throw NeedsElementTree();
            bool is_declaration = attr == "xmlns" || prefix == "xmlns";
            if (is_declaration != declarations)
                continue;
            if (is_declaration) {
                Py_ssize_t vn = 0;
                const char* v = utf8_or_null(value, vn);
                if (!open_.empty() || !v ||
                    !good_declaration(prefix.empty() ? sv() : local, sv(v, size_t(vn))))
                    throw NeedsElementTree();
            } else if (!prefix.empty()) {
                throw NeedsElementTree();
            }
            out_ += ' ';
            out_ += attr;
            out_ += "=\"";
            write_value(value, true);
            out_ += '"';
        }
    }
    return name;
}

void PrettyText::open(py::handle tag, py::handle attrs) {
    start_tag(tag, attrs);
    open_.push_back({py::reinterpret_borrow<py::object>(tag), false});
}

void PrettyText::leaf(py::handle tag, py::handle text) {
    if (!text.is_none() && !PyUnicode_Check(text.ptr()))
        throw NeedsElementTree();
    sv name = start_tag(tag, py::handle());
    if (text.is_none() || PyUnicode_GET_LENGTH(text.ptr()) == 0) {
        out_ += "/>\n";
        return;
    }
    out_ += '>';
    write_value(text.ptr(), false);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
}

void PrettyText::close() {
    Open top = std::move(open_.back());
    open_.pop_back();
    if (!top.has_children) {
        out_ += "/>\n";
        return;
    }
    Writer::put_indent(out_, static_cast<uint32_t>(open_.size()), indent_, indents_);
    out_ += "</";
    out_ += plain_name(top.tag.ptr());
    out_ += ">\n";
}

void PrettyText::children_of(py::handle holder) {
    try {
        for (py::handle name : {ZN("text"), ZN("tail")})
            if (!py::getattr(holder, name).is_none())
                throw NeedsElementTree();
        if (py::len(py::getattr(holder, ZN("attrib"))) != 0)
            throw NeedsElementTree();
        Tree tree(replaced_);
        tree.read(holder);
        if (tree.nodes.size() == 1)
            return;
        if (!tree.namespaces.empty())
            throw NeedsElementTree();
        // The holder stands at the open element's depth.
        const uint32_t offset = static_cast<uint32_t>(open_.size() - 1);
        for (size_t i = 1; i < tree.nodes.size(); ++i) {
            Node& node = tree.nodes[i];
            node.depth += offset;
            sv prefix, local;
            if (node.depth >= kMaxDepth || !split_qname(node.tag, prefix, local) || !prefix.empty())
                throw NeedsElementTree();
            for (uint32_t a = node.attr_begin; a < node.attr_end; ++a) {
                sv name = tree.attrs[a].name;
                if (name == "xmlns" || !split_qname(name, prefix, local) || !prefix.empty())
                    throw NeedsElementTree();
            }
        }
        child_begins();
        Writer(tree, indent_, replaced_).write(out_, 1);
    } catch (py::error_already_set&) {
        throw NeedsElementTree(); // the printer's refusal, given again by the ElementTree route
    }
}

} // namespace zelto
