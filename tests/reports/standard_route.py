"""The standard route the pretty printer follows: ElementTree + minidom.toprettyxml as Python 3.13 writes them.

Before 3.13 minidom escapes a double quote in text too, and writes tab, newline and carriage return in an
attribute value as they are (which a reader then takes for blanks). Those are its only two writing
differences: on such an interpreter its text and attribute writing is run the 3.13 way while the reference is
made; everything else stays the interpreter's own."""
import contextlib
import sys
import xml.etree.ElementTree as ET
from xml.dom import minidom

OLD_MINIDOM = sys.version_info < (3, 13)


def write_data(writer, text, attr):
    """minidom's escaping of Python 3.13: text and attribute values apart."""
    if not text:
        return
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    if attr:
        text = text.replace('"', "&quot;").replace("\r", "&#13;").replace("\n", "&#10;").replace("\t", "&#9;")
    writer.write(text)


def write_text_node(self, writer, indent="", addindent="", newl=""):
    write_data(writer, "%s%s%s" % (indent, self.data, newl), False)


@contextlib.contextmanager
def writing_as_313():
    if not OLD_MINIDOM:
        yield
        return
    # Before 3.13 the module's _write_data has two callers: attribute values and Text.writexml.
    saved = minidom._write_data, minidom.Text.writexml
    minidom._write_data = lambda writer, data: write_data(writer, data, True)
    minidom.Text.writexml = write_text_node
    try:
        yield
    finally:
        minidom._write_data, minidom.Text.writexml = saved


def standard(element, indent="  ", encoding=None):
    with writing_as_313():
        return minidom.parseString(ET.tostring(element)).toprettyxml(indent=indent, encoding=encoding)
