"""ResultsDetails.xml written straight from the elements against the element-tree route:
the same text byte for byte, the same warning, the same errors, and the tree route
wherever a writer operation is replaced. No collector pass while a report is made."""
import datetime
import gc
import logging
import random
import xml.etree.ElementTree as ET

import pytest

from sample_runs import GOLDEN_RUN_TREE, add_case, add_script, finish, new_suite, patch_clock, sample_run
from zelto.tavrin import corvane
from zelto.tavrin.infra import LogFile
from zelto.tavrin.results.summary import Summary
from zelto.tavrin.runinfo import RunInfo
from zelto.tavrin.runinfo.pivrin import Pivrin
from zelto.tavrin.toplevel.korrin import Tavrin
from zelto.tavrin.toplevel.nadrel import Nadrel
from zelto.tavrin.toplevel.pellinor import Pellinor, max_nesting_depth

MAX_NESTING = max_nesting_depth()


class TreeRoute(corvane.Corvane):
    """Takes the element-tree route: its generate_resultsdetails_dom is not the base's own."""

    def generate_resultsdetails_dom(self, pid):
        return super().generate_resultsdetails_dom(pid)


@pytest.fixture
def servers(server_object_factory):
    return server_object_factory("direct.log"), server_object_factory("tree.log", cls=TreeRoute)


class Warnings(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def outcome(server, root):
    """The text (or the error) and the warnings of one details report."""
    server._tavrin = root
    warnings = Warnings()
    logger = logging.getLogger("zelto.tavrin")
    logger.addHandler(warnings)
    try:
        return "text", server.generate_resultsdetails("1"), warnings.messages
    except Exception as e:  # the error itself is what the routes must agree on
        return type(e), str(e), warnings.messages
    finally:
        logger.removeHandler(warnings)


def both_routes(servers, root, direct_text=True):
    """(outcome of Corvane, outcome of the tree route). With `direct_text`, Corvane must
    have written the text without a tree: the tree the root keeps stays as it was."""
    direct, tree = servers
    root._dom_root = None
    first = outcome(direct, root)
    if direct_text:
        assert root.get_dom() is None
    second = outcome(tree, root)
    return first, second


def assert_same(servers, root, direct_text=True):
    direct, tree = both_routes(servers, root, direct_text)
    assert direct == tree
    return direct


# ---------------------------------------------------------------- run trees


def test_sample_run(servers, tmp_path, monkeypatch):
    root = sample_run(tmp_path, patch_clock(monkeypatch))[0]
    kind, text, warnings = assert_same(servers, root)
    assert kind == "text" and text.count("<testcase>") == 5
    assert warnings == []


def test_golden_run_tree(servers, golden_root):
    kind, text, _ = assert_same(servers, golden_root)
    golden = (GOLDEN_RUN_TREE.parent / "golden" / "run_tree.xml").read_text(encoding="utf-8")  # declared as UTF-8
    assert text.split("\n", 1)[1] == golden.split("\n", 1)[1]


def test_control_characters_are_replaced_with_the_same_warning(servers, tmp_path):
    root, suite = new_suite("job\x00name")
    script = add_script(suite, tmp_path / "s.log")
    add_case(script, tmp_path / "s.log", "tc\x07bell", [("verify", "x", "passed")], name="\x1b[31mred\x1b[0m")
    suite.initinfo.set_args(host="h\x0c")
    suite.attrs = {"note": "a\x01b\ufffe", "lone": "\ud800"}
    finish(suite, script)
    kind, text, warnings = assert_same(servers, root)
    assert kind == "text" and "\x1b" not in text and "\ufffe" not in text
    ET.fromstring(text.encode("utf-8"))
    assert warnings == [
        "ResultsDetails.xml: %d characters that XML cannot carry were written as U+FFFD" % text.count("\ufffd")]


def test_the_file_holds_the_text(servers, tmp_path, monkeypatch):
    direct, _ = servers
    direct._tavrin = sample_run(tmp_path, patch_clock(monkeypatch))[0]
    direct.generate_xml_reports({"pid": "1", "clienthost": "h"})
    with open(direct._logsdir + "/ResultsDetails.xml", "rb") as f:
        assert f.read() == direct.generate_resultsdetails(None).encode("utf-8")
    assert direct._tavrin.get_dom() is None


def test_the_kept_tree_is_the_last_dom_request(servers, tmp_path, monkeypatch):
    direct, _ = servers
    direct._tavrin = sample_run(tmp_path, patch_clock(monkeypatch))[0]
    dom = direct.generate_resultsdetails_dom(None)
    direct._tavrin.testsuite.description = "changed after the tree was built"
    assert "changed after" in direct.generate_resultsdetails(None)
    assert direct._tavrin.get_dom() is dom


# ---------------------------------------------------------------- a random tree


class Node(Pellinor):
    pass


NAMES = ["a", "b_1", "item", "x.y", "long-name", "value", "Zed", "_u"]
TEXTS = ["", " ", "plain", "a & b < c > d \"q\" 'a'", "line\nbreak\r\nend\rx", "tab\there", "caf\u00e9 \u65e5\u672c",
         "\U0001f600", "bell\x07", "nul\x00", "\x0b\x0c\x1f", "\ufffe\uffff", "\ud800lone", "]]>", "  lead"]


def random_value(rng, depth):
    pick = rng.randrange(14 if depth < 6 else 9)
    if pick == 0:
        return None
    if pick == 1:
        return rng.choice(TEXTS)
    if pick == 2:
        return rng.choice([0, -1, 7, 10 ** 20, True, False, 1.5, float("nan"), -0.0])
    if pick == 3:
        return datetime.datetime(rng.choice([1, 999, 1000, 2024, 9999]), 5, 1, 10, 20, 30, rng.choice([0, 123456]))
    if pick == 4:
        return datetime.timedelta(seconds=rng.choice([0, 59, 3600, 90061.5, -1]))
    if pick == 5:
        return {"k": rng.choice(TEXTS), "n": 1}
    if pick == 6:
        return (rng.choice(TEXTS), None)
    if pick == 7:
        return datetime.date(2024, 5, 1)
    if pick == 8:
        return rng.choice(TEXTS) + "x"
    if pick in (9, 10):
        return random_element(rng, depth + 1)
    return [random_element(rng, depth + 1) if rng.random() < 0.7 else rng.choice(TEXTS) for _ in range(rng.randrange(4))]


def random_element(rng, depth=0):
    kind = rng.randrange(10) if depth else 9
    if kind == 0:
        element = LogFile(tag=rng.choice(["logfile", "log"]), filepath=rng.choice(["/x/y.log", "", "caf\u00e9.log"]))
        element.attrs["begin"], element.attrs["size"] = rng.randrange(100), rng.choice([-1, 5, "7"])
        return element
    if kind == 1:
        element = Nadrel(rng.choice(NAMES))
        element.extend(rng.choice(TEXTS) for _ in range(rng.randrange(3)))
        element.append(rng.choice([3, None, 2.5]))
        return element
    if kind == 2:
        element = RunInfo()
        element.errors.append(rng.choice(TEXTS))
        element.comments.append("c " + rng.choice(TEXTS))
        return element
    if kind == 3:
        element = Pivrin()
        element.set_args(name=rng.choice(TEXTS), value=rng.choice(TEXTS))
        return element
    if kind == 4:
        return Summary()
    element = Node()
    element.tag = rng.choice(NAMES)
    if rng.random() < 0.4:
        element.attrs = {rng.choice(NAMES): random_value(rng, 99) for _ in range(rng.randrange(4))}
    for _ in range(rng.randrange(6)):
        setattr(element, rng.choice(NAMES), random_value(rng, depth))
    return element


@pytest.mark.parametrize("seed", range(40))
def test_random_tree(servers, seed):
    rng = random.Random(seed)
    root = Tavrin()
    root.testsuite = random_element(rng)
    kind = assert_same(servers, root)[0]
    assert kind == "text"


# ---------------------------------------------------------------- input the direct text leaves to the tree


def odd_root(case):
    root = Tavrin()
    element = root.testsuite = Node()
    element.tag = "odd"
    if case == "prefixed tag":
        element.tag = "p:odd"
    elif case == "declared prefix":
        root.NSMAP["xmlns:p"] = "urn:p"
        element.tag = "p:odd"
        element.attrs = {"p:a": "1"}
    elif case == "namespace name":
        element.value = Node()
        element.value.tag = "{urn:x}inner"
    elif case == "not a name":
        element.attrs = {"1st": "x"}
    elif case == "tag not text":
        element.tag = 5
    elif case == "duplicate declaration":
        element.attrs = {"xmlns": "urn:other"}
    elif case == "reserved prefix":
        root.NSMAP = {"xmlns:xml": "urn:not-xml"}
    elif case == "attribute read fails":
        element.children = ["missing"]
    elif case == "text not text":
        element.when = datetime.timedelta(seconds=5)
    return root


@pytest.mark.parametrize("case", ["prefixed tag", "declared prefix", "namespace name", "not a name", "tag not text",
                                  "duplicate declaration", "reserved prefix", "attribute read fails"])
def test_odd_input_gives_what_the_tree_route_gives(servers, case):
    assert_same(servers, odd_root(case), direct_text=False)


def test_a_duration_text_that_is_not_text(servers, monkeypatch):
    from zelto.tavrin.toplevel import pellinor

    monkeypatch.setattr(pellinor, "format_timedelta", lambda value: 42)
    kind, message, _ = assert_same(servers, odd_root("text not text"), direct_text=False)
    assert kind is TypeError and "42" in message


@pytest.mark.parametrize("depth", [MAX_NESTING - 2, MAX_NESTING - 1, MAX_NESTING, MAX_NESTING + 1])
def test_the_nesting_bound(servers, depth):
    root = Tavrin()
    element = root.testsuite = Node()
    for level in range(depth - 1):
        element.v = "%d" % level
        element.inner = Node()
        element = element.inner
    direct, tree = both_routes(servers, root, direct_text=depth < MAX_NESTING)
    assert direct == tree
    if depth >= MAX_NESTING:  # the elements stand at depths 1..depth below the root
        assert direct[0] is RecursionError
    else:
        assert direct[0] == "text"


# ---------------------------------------------------------------- replaced writer operations


class ParentAware(Pellinor):
    """Writes what it sees of its parent node: only the element tree can give it that."""

    tag = "aware"

    def generate_dom(self, parent):
        ET.SubElement(parent, "sees").text = "%s with %d children" % (parent.tag, len(parent))


class OwnTag(Pellinor):
    tag = "plain"

    def get_tag(self):
        return "own"


class OwnSimple(Pellinor):
    def generate_simple_elt_dom(self, parent, child):
        return ET.SubElement(parent, child.upper())


@pytest.mark.parametrize("make", [
    ParentAware, OwnTag, OwnSimple,
    lambda: type("Children", (Pellinor,), {"get_children": lambda self: ["x"]})(),
    lambda: type("Attrs", (Pellinor,), {"get_unicode_attrs": lambda self: {"u": "1"}})(),
    lambda: type("LogAttrs", (LogFile,), {"get_unicode_attrs": lambda self: {"u": "2"}})(),
], ids=["generate_dom", "get_tag", "generate_simple_elt_dom", "get_children", "get_unicode_attrs", "logfile"])
def test_a_replaced_operation_takes_the_tree_route(servers, make):
    direct, _ = servers
    root = Tavrin()
    suite = root.testsuite
    element = make()
    element.x = "value"
    suite.description = element
    text = assert_same(servers, root, direct_text=False)[1]
    direct._tavrin = root
    direct.generate_resultsdetails(None)
    assert root.get_dom() is not None  # the replaced operation ran on the tree
    if make is ParentAware:
        assert "<sees>testsuite with 2 children</sees>" in text  # starttime and initinfo before it


def test_an_instance_attribute_shadowing_an_operation(servers):
    root = Tavrin()
    element = Node()
    element.tag = "n"
    element.get_tag = lambda: "shadowed"
    root.testsuite.description = element
    assert "<shadowed>" in assert_same(servers, root, direct_text=False)[1]


# ---------------------------------------------------------------- the job summary


class TreeSummary(Summary):
    """Sends the job summary down the element-tree route: its results writer is not the system's own."""

    def generate_resultsonly_dom(self, parent):
        return super().generate_resultsonly_dom(parent)


def summary_outcome(server, monkeypatch, tree_route):
    """The summary text (or error) with its warnings, and how many elements the tree route made."""
    summary = server._tavrin.testsuite.summary
    summary.__class__ = TreeSummary if tree_route else Summary
    made = []

    class CountingET:
        def __getattr__(self, name):
            return getattr(ET, name)

        def Element(self, *args):
            made.append(args[0])
            return ET.Element(*args)

    monkeypatch.setattr(corvane, "ET", CountingET())
    warnings = Warnings()
    logging.getLogger("zelto.tavrin").addHandler(warnings)
    try:
        return ("text", server.generate_resultssummary(), warnings.messages), made
    except Exception as e:
        return (type(e), str(e), warnings.messages), made
    finally:
        logging.getLogger("zelto.tavrin").removeHandler(warnings)


def summary_case(case, tmp_path, monkeypatch):
    root = sample_run(tmp_path, patch_clock(monkeypatch))[0] if case != "fresh" else Tavrin()
    info = root.testsuite.initinfo
    if case == "control characters":
        info.set_args(name="job\x00name", host="h\x0c", testbed="tb\ud800")
        root.testsuite.archivefile = "a\x1b"
    elif case == "hosts":
        info.set_args(host="h1")
        info.set_args(host="h2 & <3>")
    elif case == "values that are not text":
        info.name, info.image, info.release = 0, None, 1.5
        root.testsuite.archivefile = 7  # not text: the printer refuses it
    elif case == "name that is not text":
        info.name = 5
    return root


@pytest.mark.parametrize("case", ["fresh", "sample run", "control characters", "hosts", "values that are not text",
                                  "name that is not text"])
def test_the_job_summary_against_the_tree_route(servers, tmp_path, monkeypatch, case):
    server = servers[0]
    server._tavrin = summary_case(case, tmp_path, monkeypatch)
    direct, made = summary_outcome(server, monkeypatch, tree_route=False)
    tree, made_by_tree = summary_outcome(server, monkeypatch, tree_route=True)
    assert direct == tree and made_by_tree == ["jobSummary"]
    plain = case not in ("values that are not text", "name that is not text")
    assert made == ([] if plain else ["jobSummary"])  # only the odd values need the tree
    if case == "control characters":
        assert direct[2] == ["ResultsSummary.xml: 4 characters that XML cannot carry were written as U+FFFD"]


# ---------------------------------------------------------------- no collector passes


@pytest.fixture
def collector():
    """gc set to collect very often; for each collection started, the number of probe reads before it."""
    threshold, enabled = gc.get_threshold(), gc.isenabled()
    started = []

    def callback(phase, info):
        if phase == "start":
            started.append(len(Probe.seen))

    gc.set_threshold(1, 1, 1)
    gc.callbacks.append(callback)
    yield started
    gc.callbacks.remove(callback)
    gc.set_threshold(*threshold)
    (gc.enable if enabled else gc.disable)()


class Probe(Pellinor):
    """Records the collector's state each time the writer reads `state`."""

    tag = "probe"
    seen = []
    call = None

    @property
    def state(self):
        if self.call:
            self.call()  # a report made while another is being made
        Probe.seen.append(gc.isenabled())
        return "x"


def probe(call=None):
    made = Probe()
    made.call = call
    made.children = ["state"]
    return made


def probe_root(call=None):
    Probe.seen = []
    root = Tavrin()
    root.testsuite.description = probe(call)
    return root


@pytest.mark.parametrize("route", [0, 1], ids=["direct", "tree"])
@pytest.mark.parametrize("operation", ["details", "summary", "files", "dom"])
def test_no_collector_pass_while_a_report_is_made(servers, collector, tmp_path, monkeypatch, route, operation):
    server = servers[route]
    server._tavrin = sample_run(tmp_path, patch_clock(monkeypatch))[0]
    suite = server._tavrin.testsuite
    # Read before and after the bulk of the run (the job execution lies between them).
    suite.description, suite.clean = probe(), probe()
    Probe.seen = []
    run = {"details": lambda: server.generate_resultsdetails(None), "summary": server.generate_resultssummary,
           "files": lambda: server.generate_xml_reports({"pid": "1", "clienthost": "h"}),
           "dom": lambda: server.generate_resultsdetails_dom(None)}[operation]
    gc.enable()
    run()
    assert gc.isenabled()
    if operation != "summary":  # (the summary reads no probe)
        assert len(Probe.seen) == 8 and not any(Probe.seen)
        assert collector and [reads for reads in collector if 0 < reads < 8] == []


def test_the_collector_state_is_restored_after_an_error_and_nested_reports(servers, collector):
    server = servers[0]
    server._tavrin = probe_root(call=lambda: server.generate_resultssummary())
    gc.enable()
    server.generate_resultsdetails(None)
    assert Probe.seen and not any(Probe.seen) and gc.isenabled()  # the nested report did not turn it on

    server._tavrin.testsuite.description.children = ["missing"]
    with pytest.raises(AttributeError):
        server.generate_resultsdetails(None)
    assert gc.isenabled()

    gc.disable()
    server._tavrin = probe_root()
    server.generate_resultsdetails(None)
    assert Probe.seen and not any(Probe.seen) and not gc.isenabled()  # off before, off after


# ---------------------------------------------------------------- time stamps


class Stamped(datetime.datetime):
    def strftime(self, format):
        return "own " + format


@pytest.mark.parametrize("value", [
    datetime.datetime(2024, 5, 1, 10, 20, 30, 123456), datetime.datetime(1, 1, 2, 3, 4, 5),
    datetime.datetime(999, 12, 31, 23, 59, 59), datetime.datetime(1000, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59),
    datetime.datetime(2024, 5, 1, 10, 20, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=5))),
    Stamped(2024, 5, 1, 10, 20, 30),
])
@pytest.mark.parametrize("date_format", [None, "%d/%m/%Y %H.%M", "%Y-%m-%dT%H:%M:%S%z"])
def test_time_stamps_read_as_strftime_gives_them(value, date_format):
    element = Node()
    element.when = value
    if date_format:
        element.date_format = date_format
    node = element.generate_simple_elt_dom(ET.Element("p"), "when")
    assert node.text == value.strftime(element.date_format)

