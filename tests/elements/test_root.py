"""Report root: namespace attributes, the one test suite, the kept tree."""
import xml.etree.ElementTree as ET

import pytest

from zelto.tavrin.toplevel import korrin
from zelto.tavrin.toplevel.korrin import Tavrin
from zelto.tavrin.toplevel.pellinor import Pellinor

NS = "http://zelto.example/xml/schema/tavrin"


class FakeSuite(Pellinor):
    def __init__(self, name):
        self.tag = "testsuite"
        self.name = name

    def xml(self):
        return f"<suite {self.name}>"


def test_new_root():
    root = Tavrin()
    assert list(vars(root)) == ["tag", "testsuite", "NSMAP", "_dom_root"]
    assert root.tag == "tavrin" and isinstance(root.testsuite, korrin.TestSuite)
    assert root.NSMAP == {
        "xmlns": NS,
        "xmlns:xsi": "http://www.w3.org/2001/XMLSchema-instance",
        "xmlns:schemaLocation": NS + ".xsd",
    }
    assert root.NSMAP is not Tavrin().NSMAP
    assert root.get_dom() is None and root.attrs is None
    with pytest.raises(ValueError):
        root.get_dom_as_string()


def test_generate_dom_writes_the_current_suite_under_namespaced_root():
    root = Tavrin()
    first = root.generate_dom()
    assert first.tag == "tavrin" and list(first.attrib) == ["xmlns", "xmlns:xsi", "xmlns:schemaLocation"]
    assert [c.tag for c in first] == ["testsuite"]
    root.testsuite = FakeSuite("second")
    second = root.generate_dom()
    assert second is not first and root.get_dom() is second
    assert ET.tostring(second[0]) == b"<testsuite><name>second</name></testsuite>"
    assert len(first) == 1 and first[0].find("name") is None  # the earlier tree is untouched
    assert root.to_xml() == "<suite second>"


def test_failed_write_keeps_the_previous_tree():
    class Failing(FakeSuite):
        def generate_dom(self, parent):
            raise RuntimeError("boom")

    root = Tavrin()
    kept = root.generate_dom()
    root.testsuite = Failing("x")
    with pytest.raises(RuntimeError):
        root.generate_dom()
    assert root.get_dom() is kept


def test_dom_as_string_is_a_utf8_document():
    root = Tavrin()
    root.testsuite = FakeSuite("søk <1>")
    root.generate_dom()
    text = root.get_dom_as_string()
    assert isinstance(text, bytes)
    assert text.decode("utf-8") == (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        f'<tavrin xmlns="{NS}" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
        f'xmlns:schemaLocation="{NS}.xsd">\n'
        "  <testsuite>\n"
        "    <name>søk &lt;1&gt;</name>\n"
        "  </testsuite>\n"
        "</tavrin>\n"
    )
