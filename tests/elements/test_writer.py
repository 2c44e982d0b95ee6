"""Reflective XML writer of the element base."""
import datetime
import types
import xml.etree.ElementTree as ET

import pytest

from zelto.tavrin.toplevel import pellinor
from zelto.tavrin.toplevel.nadrel import Nadrel
from zelto.tavrin.toplevel.pellinor import Pellinor

from helpers import written_under as written


class Leaf(Pellinor):
    def __init__(self, tag="leaf", **kw):
        self.tag = tag
        for k, v in kw.items():
            setattr(self, k, v)


class Broken:
    def __str__(self):
        raise ValueError("no text")

    def __repr__(self):
        return "<broken>"


@pytest.mark.parametrize(
    "value, text",
    [
        (True, "1"),
        (False, "0"),
        (0, "0"),
        (1.5, "1.5"),
        (1e16, "1e+16"),
        (10**30, str(10**30)),
        ("", ""),
        ("a < b & c", "a &lt; b &amp; c"),
        (datetime.datetime(2024, 5, 1, 10, 20, 30, 123456), "2024-05-01T10:20:30"),
        (datetime.date(2024, 5, 1), "2024-05-01"),
        (datetime.timedelta(hours=26, seconds=7, microseconds=900000), "26:00:07"),
        (datetime.timedelta(seconds=-5), "-0:00:05"),
        ({"a": "x", "n": 1}, "{'a': 'x', 'n': 1}"),
        (("a", 1), "('a', 1)"),
        (Broken(), "&lt;broken&gt;"),
    ],
)
def test_simple_values(value, text):
    out = written(Leaf(v=value))
    assert out == (f"<p><leaf><v>{text}</v></leaf></p>" if text else "<p><leaf><v /></leaf></p>")


def test_order_of_first_assignment_none_left_out_and_later_attributes_last():
    e = Leaf(a=1, b=None, c="x")
    e.a = 2  # reassignment keeps its place
    e.late = "z"
    e.b = "now"  # first assigned as None: keeps its early slot
    e._private = 5  # underscore names are written too
    assert written(e) == (
        "<p><leaf><a>2</a><b>now</b><c>x</c><late>z</late><_private>5</_private></leaf></p>"
    )


def test_base_bookkeeping_is_never_written():
    e = Leaf(a=1, starttime=None)
    e.set_parent(Leaf("parent"))
    e.start()
    e.stop()
    out = written(e)
    assert "_parent" not in out and "_isstarted" not in out and "_isstopped" not in out
    assert out.startswith("<p><leaf><a>1</a><starttime>")


def test_elements_lists_and_empty_lists():
    child = Leaf("kid", n=1)
    e = Leaf(before="b", one=child, many=[Leaf("x"), Leaf("y")], empty=[], after="a")
    assert written(e) == (
        "<p><leaf><before>b</before><kid><n>1</n></kid><x /><y /><after>a</after></leaf></p>"
    )


def test_list_items_that_are_not_elements_are_simple_elements_named_after_the_list():
    e = Leaf(names=["before", 3, True, None, Leaf("el")], before="never read")
    assert written(e) == (
        "<p><leaf><names>before</names><names>3</names><names>1</names><names /><el />"
        "<before>never read</before></leaf></p>"
    )


def test_list_subclass_counts_as_a_list():
    class MyList(list):
        pass

    assert written(Leaf(items=MyList([Leaf("a")]))) == "<p><leaf><a /></leaf></p>"


def test_attrs_in_insertion_order_as_text_and_left_unchanged():
    e = Leaf()
    e.attrs = {"begin": 0, "size": -1, "flag": None}
    assert written(e) == '<p><leaf begin="0" size="-1" flag="None" /></p>'
    assert e.attrs == {"begin": 0, "size": -1, "flag": None}
    assert e.get_unicode_attrs() == {"begin": "0", "size": "-1", "flag": "None"}
    for empty in (None, {}):
        e.attrs = empty
        assert e.get_unicode_attrs() == {}
        assert written(e) == "<p><leaf /></p>"


def test_attrs_not_a_dict_fails():
    e = Leaf()
    e.attrs = ["begin"]
    with pytest.raises(AttributeError):
        written(e)


class WithChildren(Pellinor):
    children = ["second", "computed", "first"]
    tag = "wc"

    def __init__(self):
        self.first = "1"
        self.second = "2"
        self.hidden = "never"
        self.reads = 0

    @property
    def computed(self):
        self.reads += 1
        return f"c{self.reads}"


def test_children_list_order_and_properties_read_anew():
    e = WithChildren()
    assert e.get_children() is WithChildren.children
    out = written(e)
    # The property is read once per test (None, element, list) and once more to write it.
    assert out == "<p><wc><second>2</second><computed>c4</computed><first>1</first></wc></p>"
    assert "hidden" not in out


def test_children_properties_are_read_anew_when_written_as_a_child():
    assert written(Leaf(items=[WithChildren()], kid=WithChildren())) == (
        "<p><leaf>" + "<wc><second>2</second><computed>c4</computed><first>1</first></wc>" * 2 + "</leaf></p>"
    )


class ChildrenProperty(Pellinor):
    tag = "cp"

    def __init__(self, names):
        self.names = names
        self.a, self.b = "1", "2"

    @property
    def children(self):
        return self.names


@pytest.mark.parametrize(
    "names, text",
    [
        (["b", "a"], "<cp><b>2</b><a>1</a></cp>"),
        (("a",), "<cp><a>1</a></cp>"),
        ({"b": None}, "<cp><b>2</b></cp>"),
        ([], "<cp />"),
    ],
)
def test_children_as_a_property(names, text):
    assert written(ChildrenProperty(names)) == f"<p>{text}</p>"
    assert written(Leaf(kid=ChildrenProperty(names))) == f"<p><leaf>{text}</leaf></p>"


def test_children_naming_a_missing_attribute_fails_after_partial_write():
    class Bad(Pellinor):
        children = ["a", "missing"]

        def __init__(self):
            self.a = "x"

    parent = ET.Element("p")
    with pytest.raises(AttributeError):
        Bad().generate_dom(parent)
    assert ET.tostring(parent) == b"<p><notag><a>x</a></notag></p>"


def test_get_children_is_a_fresh_dict_without_bookkeeping():
    e = Leaf(a=1)
    e.set_parent(e)
    kids = e.get_children()
    assert kids == {"a": 1}
    kids["b"] = 2
    assert not hasattr(e, "b")


def test_element_without_tag_or_attrs():
    class Plain(Pellinor):
        pass

    p = Plain()
    assert p.get_tag() == "notag" and p.get_attrs() is None
    assert written(p) == "<p><notag /></p>"


def test_date_format_of_the_class_is_used():
    class Dated(Leaf):
        date_format = "%d/%m/%Y"

    assert written(Dated(d=datetime.datetime(2024, 5, 1, 1, 2, 3))) == "<p><leaf><d>01/05/2024</d></leaf></p>"


def test_format_timedelta_is_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(pellinor, "format_timedelta", lambda td: "patched")
    assert written(Leaf(d=datetime.timedelta(1))) == "<p><leaf><d>patched</d></leaf></p>"


@pytest.mark.parametrize(
    "td, text",
    [
        (datetime.timedelta(0), "0:00:00"),
        (datetime.timedelta(seconds=59, microseconds=999999), "0:00:59"),
        (datetime.timedelta(days=-1), "-24:00:00"),
        (datetime.timedelta(days=-1, seconds=86399), "-0:00:01"),
        (datetime.timedelta(seconds=-1, microseconds=-500000), "-0:00:01"),
        (datetime.timedelta(days=200000000), "4800000000:00:00"),
        (datetime.timedelta.max, "23999999999:59:59"),
        (datetime.timedelta.min, "-23999999976:00:00"),
    ],
)
def test_format_timedelta_text(td, text):
    # Hours are not wrapped into days and the fraction is dropped, over the whole range.
    assert pellinor.format_timedelta(td) == text


def test_generate_simple_elt_dom_returns_the_node():
    e = Leaf(v=7)
    parent = ET.Element("p")
    node = e.generate_simple_elt_dom(parent, "v")
    assert node.tag == "v" and node.text == "7" and parent[0] is node


def test_to_xml_is_the_elements_own_pretty_xml():
    e = Leaf(a="1", kid=Leaf("k", b="2"))
    assert e.to_xml() == "<leaf>\n  <a>1</a>\n  <k>\n    <b>2</b>\n  </k>\n</leaf>\n"


class TestNadrel:
    def test_writes_siblings_under_the_parent(self):
        hosts = Nadrel("host", ignored="yes")
        hosts.append("alpha")
        hosts.extend(["beta", "alpha"])
        assert len(hosts) == 3 and hosts.items == ["alpha", "beta", "alpha"]
        parent = ET.Element("p")
        hosts.generate_dom(parent)
        hosts.generate_dom(parent)
        assert ET.tostring(parent) == b"<p>" + b"<host>alpha</host><host>beta</host><host>alpha</host>" * 2 + b"</p>"

    def test_empty_list_writes_nothing(self):
        assert len(Nadrel("host")) == 0
        assert written(Nadrel("host")) == "<p />"

    def test_non_text_values_are_written_as_simple_values(self):
        n = Nadrel("v")
        n.extend([3, True, None, datetime.datetime(2024, 1, 2, 3, 4, 5)])
        parent = ET.Element("p")
        n.generate_dom(parent)
        assert [c.text for c in parent] == ["3", "1", "", "2024-01-02T03:04:05"]
        ET.tostring(parent)  # serialisable

    def test_as_attribute_of_an_element(self):
        n = Nadrel("host")
        n.append("h1")
        assert written(Leaf(hosts=n, x="1")) == "<p><leaf><host>h1</host><x>1</x></leaf></p>"

    def test_tag_is_required(self):
        with pytest.raises(TypeError):
            Nadrel()


def test_deep_nesting_fails_cleanly_instead_of_crashing():
    class Node(Pellinor):
        def __init__(self, kid=None):
            self.tag = "n"
            self.kid = kid

    def chain(depth):
        node = None
        for _ in range(depth):
            node = Node(node)
        return node

    parent = ET.Element("p")
    chain(500).generate_dom(parent)  # ordinary depths are written
    assert len(parent.findall(".//n")) == 500
    with pytest.raises(RecursionError):
        chain(50000).generate_dom(ET.Element("p"))
    chain(3).generate_dom(ET.Element("p"))  # the depth count recovers after the failure


def test_deep_nesting_through_replaced_writers_fails_cleanly():
    class Node(Pellinor):
        def __init__(self, kid=None):
            self.tag = "n"
            self.kid = kid

    class Relay(Node):
        def generate_dom(self, parent):
            super().generate_dom(parent)

    node = None
    for i in range(50000):
        node = (Relay if i % 2 else Node)(node)
    with pytest.raises(RecursionError):
        node.generate_dom(ET.Element("p"))


# Every operation of the writer a subclass may replace, with a replacement and
# how the element below is written with it.
class Kid(Pellinor):
    children = ["v", "sub"]

    def __init__(self):
        self.tag = "kid"
        self.attrs = {"a": 1}
        self.v = "x"
        self.sub = Leaf("inner", w=2)


KID = '<kid a="1"><v>x</v><inner><w>2</w></inner></kid>'

OVERRIDES = [
    ("get_tag", lambda self: "renamed", '<renamed a="1"><v>x</v><inner><w>2</w></inner></renamed>'),
    ("get_attrs", lambda self: {"b": 2}, '<kid b="2"><v>x</v><inner><w>2</w></inner></kid>'),
    ("get_unicode_attrs", lambda self: {"c": "3"}, '<kid c="3"><v>x</v><inner><w>2</w></inner></kid>'),
    ("get_children", lambda self: ["sub"], '<kid a="1"><inner><w>2</w></inner></kid>'),
    ("generate_simple_elt_dom", lambda self, parent, child: ET.SubElement(parent, child.upper()),
     '<kid a="1"><V /><inner><w>2</w></inner></kid>'),
    ("generate_dom", lambda self, parent: ET.SubElement(parent, "own"), "<own />"),
]


def in_subclass(name, fn):
    return type("Sub", (Kid,), {name: fn})()


def on_instance(name, fn):
    kid = Kid()
    setattr(kid, name, types.MethodType(fn, kid))
    return kid


def through_getattribute(name, fn):
    class Redirected(Kid):
        def __getattribute__(self, attr):
            if attr == name:
                return types.MethodType(fn, self)
            return super().__getattribute__(attr)

    return Redirected()


PLACES = {
    "alone": lambda kid: kid,
    "attribute": lambda kid: Leaf("outer", k=kid),
    "list item": lambda kid: Leaf("outer", items=[kid]),
}


def placed(place, text):
    return f"<p>{text}</p>" if place == "alone" else f"<p><outer>{text}</outer></p>"


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("make", [in_subclass, on_instance, through_getattribute])
@pytest.mark.parametrize("name, fn, text", OVERRIDES, ids=[o[0] for o in OVERRIDES])
def test_replaced_operations_are_honoured(name, fn, text, make, place):
    kid = make(name, fn)
    assert written(PLACES[place](kid)) == placed(place, text)
    assert written(PLACES[place](Kid())) == placed(place, KID)  # the base class is untouched


# The same replacements made on the base itself reach every element written.
ON_THE_BASE = [
    ("get_tag", lambda self: "t", '<p><t><t a="1"><v>x</v><t><w>2</w></t></t></t></p>'),
    ("get_attrs", lambda self: {"z": 0},
     '<p><outer z="0"><kid z="0"><v>x</v><inner z="0"><w>2</w></inner></kid></outer></p>'),
    ("get_unicode_attrs", lambda self: {}, "<p><outer><kid><v>x</v><inner><w>2</w></inner></kid></outer></p>"),
    ("get_children", lambda self: [], "<p><outer /></p>"),
    ("generate_simple_elt_dom", lambda self, parent, child: ET.SubElement(parent, "s"),
     '<p><outer><kid a="1"><s /><inner><s /></inner></kid></outer></p>'),
    ("generate_dom", lambda self, parent: ET.SubElement(parent, "own"), "<p><outer><own /></outer></p>"),
]


@pytest.mark.parametrize("name, fn, text", ON_THE_BASE, ids=[o[0] for o in ON_THE_BASE])
def test_operations_replaced_on_the_base_are_honoured_by_base_elements(monkeypatch, name, fn, text):
    outer = Leaf("outer", k=Kid())
    parent = ET.Element("p")
    base_generate_dom = Pellinor.generate_dom
    monkeypatch.setattr(Pellinor, name, fn)
    base_generate_dom(outer, parent)
    assert ET.tostring(parent, encoding="unicode") == text


def test_replacement_deep_in_a_tree_of_base_elements():
    class Shouting(Leaf):
        def get_tag(self):
            return self.tag.upper()

    tree = Leaf("a", b=Leaf("b", c=[Leaf("c", d=Shouting("d", e=Leaf("e")))]))
    assert written(tree) == "<p><a><b><c><D><e /></D></c></b></a></p>"
