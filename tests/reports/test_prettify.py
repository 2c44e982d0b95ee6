"""The C++ pretty printer against ElementTree + minidom."""
import random
import re
import sys
import xml.etree.ElementTree as ET
from xml.parsers.expat import ExpatError

import pytest

from standard_route import standard
from zelto.tavrin.utils import prettify


def element(tag, attrib=None, text=None, tail=None, children=()):
    e = ET.Element(tag, attrib or {})
    e.text, e.tail = text, tail
    e.extend(children)
    return e


# ---------------------------------------------------------------- generated trees

TAGS = ["testsuite", "testcase", "step", "a", "b-c", "d.e", "_f", "g1"]
TEXTS = [
    "plain", "a & b", "<tag>", "x > y", "\"quoted\" 'single'", "line\nbreak", "cr\rlone", "crlf\r\nend",
    "tab\there", "caf\u00e9 \u20ac \u4e2d\u6587 \U0001F600", "   ", "\n    ", "\t", "\r\n", "]]>", "&amp;",
]
VALUES = TEXTS + ["", "http://example.org/x?a=1&b=2"]


def random_tree(rng, depth=0):
    e = ET.Element(rng.choice(TAGS))
    names = rng.sample(["id", "name", "z", "a", "order", "_k", "x.y", "data-v", "xml:lang"], rng.randint(0, 4))
    for name in names:  # insertion order is kept
        e.set(name, rng.choice(VALUES))
    if rng.random() < 0.6:
        e.text = rng.choice(TEXTS)
    if depth and rng.random() < 0.4:
        e.tail = rng.choice(TEXTS)
    if depth < 5:
        for _ in range(rng.choice([2, 3, 5] if depth == 0 else [0, 0, 1, 2, 3, 5])):
            e.append(random_tree(rng, depth + 1))
    return e


@pytest.mark.parametrize("encoding", [None, "utf-8"])
@pytest.mark.parametrize("seed", range(60))
def test_generated_trees_match_standard(seed, encoding):
    tree = random_tree(random.Random(seed))
    assert prettify(tree, encoding=encoding) == standard(tree, encoding=encoding)


def namespaced_tree(rng):
    root = element("{urn:r}root", {"xmlns:k": "urn:k", "plain": "1", "{urn:a}attr": "v"})
    for i in range(rng.randint(1, 6)):
        kind = rng.randrange(4)
        if kind == 0:
            child = element("k:item", {"k:n": str(i), "xmlns:m": "urn:m%d" % i})
            child.append(element("m:leaf", text="t"))
        elif kind == 1:
            child = element("{urn:r}item", {"{urn:b}x": "1", "{http://www.w3.org/2001/XMLSchema-instance}t": "y"})
        elif kind == 2:
            child = element("item", {"xmlns": "urn:default", "xml:lang": "en"}, text="txt")
        else:
            child = element("{urn:c%d}item" % rng.randrange(3), tail="\n")
        root.append(child)
    return root


@pytest.mark.parametrize("seed", range(20))
def test_namespaced_trees_match_standard(seed):
    tree = namespaced_tree(random.Random(seed))
    assert prettify(tree, encoding="utf-8") == standard(tree, encoding="utf-8")


@pytest.mark.parametrize("indent", ["", "\t", "    ", "&<>"])
@pytest.mark.parametrize("encoding", [None, "ascii", "latin-1", "utf-16", "UTF-8"])
def test_indents_and_encodings_match_standard(indent, encoding):
    tree = random_tree(random.Random(7))
    assert prettify(tree, indent=indent, encoding=encoding) == standard(tree, indent, encoding)


# ---------------------------------------------------------------- explicit cases

@pytest.mark.parametrize(
    "tree, expected",
    [
        (element("a"), "<a/>\n"),
        (element("a", text=""), "<a/>\n"),
        (element("a", text="x"), "<a>x</a>\n"),
        (element("a", text="  "), "<a>  </a>\n"),
        (element("a", children=[element("b")]), "<a>\n  <b/>\n</a>\n"),
        (
            element("a", text="t", children=[element("b", text="x", tail="u"), element("c")]),
            "<a>\n  t\n  <b>x</b>\n  u\n  <c/>\n</a>\n",
        ),
        (element("a", text="1\r\n2\r3"), "<a>1\n2\n3</a>\n"),
        (element("a", text="& < > \" '"), "<a>&amp; &lt; &gt; \" '</a>\n"),
        (element("a", {"v": "& < > \" ' \r \n \t"}), '<a v="&amp; &lt; &gt; &quot; \' &#13; &#10; &#9;"/>\n'),
        (element("a", {"z": "1", "xmlns:p": "urn:p", "m": "2", "xmlns": "urn:d"}),
         '<a xmlns:p="urn:p" xmlns="urn:d" z="1" m="2"/>\n'),
        (element("{urn:x}a", {"{urn:y}b": "1"}), '<ns0:a xmlns:ns0="urn:x" xmlns:ns1="urn:y" ns1:b="1"/>\n'),
        (element("a", text="caf\u00e9", tail="  \n"), "<a>caf\u00e9</a>\n"),
    ],
)
def test_layout(tree, expected):
    assert prettify(tree) == '<?xml version="1.0" ?>\n' + expected
    assert prettify(tree) == standard(tree)


def test_bytes_with_declared_encoding():
    tree = element("a", text="\u00e9\u20ac")
    assert prettify(tree, encoding="utf-8") == '<?xml version="1.0" encoding="utf-8"?>\n<a>\u00e9\u20ac</a>\n'.encode()
    assert prettify(tree, encoding="ascii") == b'<?xml version="1.0" encoding="ascii"?>\n<a>&#233;&#8364;</a>\n'


def test_deep_tree_beyond_the_recursion_limit():
    depth = sys.getrecursionlimit() + 500
    root = leaf = ET.Element("n")
    for _ in range(depth - 1):
        leaf = ET.SubElement(leaf, "n")
    lines = prettify(root, indent=" ").splitlines()
    assert len(lines) == 1 + 2 * (depth - 1) + 1
    assert lines[depth] == " " * (depth - 1) + "<n/>"
    assert lines[-1] == "</n>"


# ---------------------------------------------------------------- input XML cannot carry

@pytest.mark.parametrize(
    "make, error, words",
    [
        (lambda: element("a", text="x\x01y"), ValueError, "U+0001"),
        (lambda: element("a", {"k": "\x00"}), ValueError, "U+0000"),
        (lambda: element("a", children=[element("b", tail="\x1f")]), ValueError, "U+001F"),
        (lambda: element("a", text="\ufffe"), ValueError, "U+FFFE"),
        (lambda: element("a", text="\ud800"), ValueError, "surrogate"),
        (lambda: element("a", {"k": "\udfff"}), ValueError, "surrogate"),
        (lambda: element("a b"), ValueError, "not an XML name"),
        (lambda: element("\u00e9"), ValueError, "not an XML name"),
        (lambda: element("a", {"1x": "v"}), ValueError, "not an XML name"),
        (lambda: element("p:a"), ValueError, "not declared"),
        (lambda: element("a", {"xmlns:p": ""}), ValueError, "undeclared"),
        (lambda: element("{urn:x}a", {"ns0:b": "1", "{urn:x}b": "2"}), ValueError, "duplicate"),
        (lambda: element("a", tail="after"), ValueError, "after the root"),
        (lambda: element("a", {"k": 1}), TypeError, "cannot serialize 1"),
        (lambda: element("a", text=2.5), TypeError, "cannot serialize 2.5"),
    ],
)
def test_rejected_input(make, error, words):
    with pytest.raises((ExpatError, TypeError)):
        standard(make())
    with pytest.raises(error, match=re.escape(words)):
        prettify(make())


@pytest.mark.parametrize("node", [ET.Comment("c"), ET.ProcessingInstruction("pi", "x")])
def test_comments_and_processing_instructions_are_rejected(node):
    tree = element("a", children=[node])
    with pytest.raises(ValueError, match="str tag"):
        prettify(tree)


def test_unknown_encoding_is_a_lookup_error():
    with pytest.raises(LookupError):
        prettify(element("a"), encoding="no-such-codec")


@pytest.mark.parametrize("shape", ["contains-itself", "200000-deep"])
def test_nesting_is_bounded_with_a_clear_error(shape):
    root = leaf = ET.Element("n")
    if shape == "contains-itself":
        root.append(root)
    else:
        for _ in range(200_000):
            leaf = ET.SubElement(leaf, "n")
    with pytest.raises(RecursionError, match="nesting depth"):
        prettify(root)
