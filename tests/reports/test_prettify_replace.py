"""The printer's option that writes characters XML cannot carry as U+FFFD."""
import random
import xml.etree.ElementTree as ET

import pytest

from standard_route import standard
from zelto.tavrin.utils import prettify

BAD = ["\x00", "\x01", "\x08", "\x0b", "\x0c", "\x0e", "\x1b", "\x1f", "\ud800", "\udbff", "\udc00", "\udfff",
       "\ufffe", "\uffff"]
KEPT = ["\t", "\n", "\r", "\x7f", "\x80", "\x9f", "\ufffd", "\ufffc", "\ud7ff", "\ue000", "\U0001F600"]


def is_bad(c):
    code = ord(c)
    return (code < 0x20 and c not in "\t\n\r") or 0xD800 <= code <= 0xDFFF or code in (0xFFFE, 0xFFFF)


def mended(element):
    """A copy of the tree with every bad character replaced, as the standard route needs it."""
    def fix(text):
        return text if text is None else "".join("\ufffd" if is_bad(c) else c for c in text)

    copy = ET.Element(element.tag, {k: fix(v) for k, v in element.items()})
    copy.text, copy.tail = fix(element.text), fix(element.tail)
    copy.extend(mended(child) for child in element)
    return copy


def tree_with(char):
    root = ET.Element("r", {"a": "x%sy" % char})
    root.text = char
    child = ET.SubElement(root, "c", {"b": char * 2})
    child.text = "esc %s[31mred%s[0m" % (char, char)
    child.tail = char
    return root


@pytest.mark.parametrize("char", BAD, ids=lambda c: "U+%04X" % ord(c))
def test_each_bad_character_is_replaced_one_for_one(char):
    tree = tree_with(char)
    with pytest.raises(ValueError):
        prettify(tree)
    text, replaced = prettify(tree, replace_invalid=True)
    assert replaced == 7
    assert char not in text and text.count("\ufffd") == 7
    assert text == prettify(mended(tree))
    assert text == standard(mended(tree))


@pytest.mark.parametrize("char", KEPT, ids=lambda c: "U+%04X" % ord(c))
def test_characters_xml_allows_are_kept(char):
    tree = tree_with(char)
    assert prettify(tree, replace_invalid=True) == (prettify(tree), 0)


@pytest.mark.parametrize("encoding, replacement", [("utf-8", "\ufffd".encode()), ("ascii", b"&#65533;")])
def test_replacement_in_encoded_documents(encoding, replacement):
    tree = ET.Element("a", {"k": "\x07"})
    tree.text = "bell\x07 and \udc80"
    document, replaced = prettify(tree, encoding=encoding, replace_invalid=True)
    assert replaced == 3
    assert document.count(replacement) == 3
    assert document == prettify(mended(tree), encoding=encoding)


@pytest.mark.parametrize(
    "make",
    [lambda: ET.Element("a\x01"), lambda: ET.Element("a", {"k\x1b": "v"}), lambda: ET.Element("a\ud800")],
)
def test_names_are_never_replaced(make):
    with pytest.raises(ValueError):
        prettify(make(), replace_invalid=True)


@pytest.mark.parametrize("seed", range(25))
def test_random_trees_match_the_standard_route_over_the_mended_tree(seed):
    rng = random.Random(seed)
    alphabet = BAD + KEPT + list("ab<&>\" '") + ["caf\u00e9", "\u4e2d"]

    def text():
        return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 6))) if rng.random() < 0.7 else None

    def build(depth):
        e = ET.Element(rng.choice(["a", "b", "step"]))
        for name in rng.sample(["id", "name", "v"], rng.randint(0, 3)):
            e.set(name, text() or "")
        e.text, e.tail = text(), text() if depth else None
        if depth < 4:
            e.extend(build(depth + 1) for _ in range(rng.randint(0, 3)))
        return e

    tree = build(0)
    expected_count = sum(
        sum(map(is_bad, s))
        for e in tree.iter()
        for s in [e.text or "", e.tail or "", *e.attrib.values()]
    )
    text_out, replaced = prettify(tree, replace_invalid=True)
    assert replaced == expected_count
    assert text_out == standard(mended(tree))
