"""Helpers shared by the element tests: writing an element out, clocks, spies."""
import datetime
import xml.etree.ElementTree as ET

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
SECOND = datetime.timedelta(seconds=1)


def written(element):
    """The XML text of the nodes element.generate_dom writes under a holder (the holder left out)."""
    holder = ET.Element("h")
    element.generate_dom(holder)
    return "".join(ET.tostring(node, encoding="unicode") for node in holder)


def written_under(element, tag="p"):
    """The XML text of a parent node <tag> after element.generate_dom wrote into it."""
    parent = ET.Element(tag)
    element.generate_dom(parent)
    return ET.tostring(parent, encoding="unicode")


def only_node(element):
    """The one node element.generate_dom writes under a holder."""
    holder = ET.Element("h")
    element.generate_dom(holder)
    (node,) = list(holder)
    return node


def after(cls, **kw):
    """A new cls() after set_args(**kw)."""
    element = cls()
    element.set_args(**kw)
    return element


def stamp(i):
    """The written form of the clock reading T0 + i seconds."""
    return (T0 + i * SECOND).strftime("%Y-%m-%dT%H:%M:%S")


class Spy:
    """Stand-in record that keeps the named values of each set_args call."""

    def __init__(self):
        self.calls = []

    def set_args(self, **kw):
        self.calls.append(kw)
