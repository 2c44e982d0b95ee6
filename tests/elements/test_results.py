"""Result elements: the common result base, test cases, subtests and summary counters."""
import datetime
import logging
import subprocess
import sys
import types
import xml.etree.ElementTree as ET

import pytest

from zelto.results.counter import ResultCounter
from zelto.tavrin import LoggingMode
from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError
from zelto.tavrin.initinfo import InitInfo
from zelto.tavrin.runinfo import RunInfo
from zelto.tavrin.results.summary import Summary
from zelto.tavrin.testscript import drovane
from zelto.tavrin.testscript.drovane import Drovane
from zelto.tavrin.testscript.harvel import Harvel
from zelto.tavrin.testscript.kelvorn import Kelvorn
from zelto.tavrin.testscript.result import Result
from zelto.tavrin.testscript.thessik import Thessik
from zelto.tavrin.toplevel.pellinor import Pellinor

from helpers import Spy

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250007)

BASE_ORDER = ["starttime", "initinfo", "runinfo", "setup", "test", "sections", "cleanup", "result",
              "harvelhandlers", "stoptime", "runtime", "orvhandlers", "pause", "dalmextra", "extra"]
COUNTERS = ["aborted", "passed", "passx", "blocked", "skipped", "errored", "failed", "unknown", "never_ran"]


@pytest.fixture
def clock(monkeypatch):
    times = [T0, T1]
    monkeypatch.setattr(drovane, "get_time", lambda: times.pop(0))
    return times


class Parent(Pellinor):
    def __init__(self, logging_mode=None, script=True):
        self.tag = "parent"
        self.initinfo = types.SimpleNamespace(script=types.SimpleNamespace(name="")) if script else object()
        if logging_mode is not None:
            self._logging = logging_mode


def spied():
    d = Drovane()
    d.initinfo, d.runinfo, d.result = Spy(), Spy(), Spy()
    return d


def child_tags(element):
    parent = ET.Element("p")
    element.generate_dom(parent)
    (node,) = list(parent)
    return node.tag, [c.tag for c in node]


# --- construction -----------------------------------------------------------------


def test_base_result_constructor_order_and_values(clock):
    d = Drovane()
    assert list(vars(d)) == BASE_ORDER
    assert (d.starttime, d.stoptime, d.runtime) == (T0, T1, None)
    assert isinstance(d.initinfo, InitInfo) and isinstance(d.runinfo, RunInfo) and isinstance(d.result, Result)
    assert (d.setup, d.test, d.cleanup, d.pause, d.dalmextra, d.extra) == (None, None, None, None, None, {})
    assert d.sections == d.harvelhandlers == d.orvhandlers == []
    assert len({id(d.sections), id(d.harvelhandlers), id(d.orvhandlers)}) == 3
    assert d.tag == "notag" and d.attrs is None and not hasattr(Drovane, "children")


@pytest.mark.parametrize(
    "make, tag, extra_names, choice, ident",
    [
        (lambda: Harvel("tc_1"), "testcase", ["pretestcasehandlers", "subtests", "posttestcasehandlers"], "tc",
         "tc_1"),
        (lambda: Kelvorn("st_1"), "subtest", [], "subtc", "st_1"),
        (lambda: Kelvorn(subtcid=7), "subtest", [], "subtc", 7),
    ],
)
def test_result_constructors(clock, make, tag, extra_names, choice, ident):
    r = make()
    assert list(vars(r)) == BASE_ORDER + ["tag"] + extra_names
    assert r.tag == tag and r.starttime == T0 and r.stoptime == T1
    assert r.initinfo.id.attrs["name"] == ident and r.initinfo.id.idtypevalue == ident
    assert r.initinfo.id.idtypechoice == choice


def test_test_case_constructor_hands_named_values_to_set_args():
    h = Harvel("tc_1", name="first", description="about", xref={"file": "t.py"}, module="m.n", clienthost="h")
    assert (h.name, h.description, h.path, h.module) == ("first", "about", "t.py", "")


@pytest.mark.parametrize(
    "call",
    [lambda: Kelvorn(), lambda: Kelvorn("a", "b"), lambda: Kelvorn("a", name="n"), lambda: Harvel(),
     lambda: Harvel("a", "b"), lambda: Drovane("a")],
)
def test_constructors_refuse_other_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_test_case_with_scriptname_builds_without_a_parent():
    h = Harvel("tc_1", scriptname="suite.py", extra={"k": 1})
    assert h.extra == {"k": 1}


DROP_CLASS = """
import gc, importlib, sys
cls = getattr(importlib.import_module({module!r}), {name!r})
init = cls.__init__
Stranger = type("Stranger", cls.__bases__, {{}})
for mod in [m for n, m in list(sys.modules.items()) if n != "__main__"]:
    for attr, value in list(vars(mod).items()):
        if value is cls:
            delattr(mod, attr)
del cls, value
gc.collect()
try:
    init(Stranger.__new__(Stranger), *{args!r})
except TypeError as e:
    print("TypeError", e)
"""


@pytest.mark.parametrize(
    "module, name, args",
    [("zelto.tavrin.testscript.harvel", "Harvel", ("tc",)),
     ("zelto.tavrin.testscript.kelvorn", "Kelvorn", ("st",)),
     ("zelto.tavrin.results.summary", "Summary", ())],
)
def test_constructor_outlives_every_module_reference_to_its_class(module, name, args):
    """The constructor finds its class for the base call even after the class was
    dropped from every module: a Python error for a foreign instance, no crash."""
    code = DROP_CLASS.format(module=module, name=name, args=args)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("TypeError super(type, obj)")


@pytest.mark.parametrize("cls, args", [(Harvel, ("tc",)), (Kelvorn, ("st",))])
@pytest.mark.parametrize("prop", ["name", "description", "path", "module"])
def test_properties_cannot_be_assigned(cls, args, prop):
    r = cls(*args)
    with pytest.raises(AttributeError):
        setattr(r, prop, "x")
    assert prop not in vars(r)


@pytest.mark.parametrize(
    "element, text",
    [
        (lambda: Harvel("abc"), "Testcase(id=abc)"),
        (lambda: Harvel(12), "Testcase(id=12)"),
        (lambda: Kelvorn("st_9"), "SubTest(id=st_9)"),
        (lambda: Kelvorn(("a", 1)), "SubTest(id=('a', 1))"),
    ],
)
def test_text_forms(element, text):
    e = element()
    assert repr(e) == str(e) == text
    assert "%s" % (e,) == text


# --- set_args -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "kw, result_calls",
    [
        ({}, 0),
        ({"name": "n", "comment": "c", "clienthost": "h", "pid": "1"}, 0),
        ({"result": {"mode": "override", "value": "passed"}, "pid": "1"}, 1),
    ],
)
def test_set_args_hands_every_value_to_the_records(kw, result_calls):
    d = spied()
    extra = d.extra
    d.set_args(**kw)
    assert d.initinfo.calls == [kw] and d.runinfo.calls == [kw]
    assert d.result.calls == [kw] * result_calls
    assert d.extra is extra and d.get_parent() is None


def test_result_receives_scriptname_too_and_the_parent_records_it():
    d = spied()
    parent = Parent()
    d.set_parent(parent)
    extra = {}
    d.set_args(result={"value": "failed"}, scriptname="s.py", extra=extra)
    assert d.result.calls == [{"result": {"value": "failed"}, "scriptname": "s.py", "extra": extra}]
    assert parent.initinfo.script.name == "s.py"
    assert d.extra is extra


def test_scriptname_without_parent_is_skipped_and_later_steps_run():
    d = spied()
    extra = {"a": 1}
    d.set_args(scriptname="s.py", extra=extra)
    assert d.extra is extra and d.initinfo.calls == [{"scriptname": "s.py", "extra": extra}]


def test_scriptname_on_parent_without_script_record_fails_before_extra():
    d = spied()
    d.set_parent(Parent(script=False))
    old = d.extra
    with pytest.raises(AttributeError):
        d.set_args(scriptname="s.py", extra={"x": 1})
    assert d.extra is old and len(d.initinfo.calls) == len(d.runinfo.calls) == 1


def test_empty_extra_replaces_a_full_one():
    d = Drovane()
    d.set_args(extra={"a": 1})
    empty = {}
    d.set_args(extra=empty)
    assert d.extra is empty


@pytest.mark.parametrize(
    "kw",
    [{"name": 5}, {"logfile": "x"}, {"pivrin": "x"}, {"unpause": 1.0}, {"scriptname": 3}, {"extra": []},
     {"result": "passed"}],
)
def test_set_args_validates_before_anything_changes(kw):
    d = spied()
    with pytest.raises(TypeMismatchError):
        d.set_args(**kw)
    assert d.initinfo.calls == d.runinfo.calls == d.result.calls == []


def test_dalmextra_upper_cases_and_keeps_earlier_keys():
    d = Drovane()
    d.set_dalmextra(owner="ann", tag="straße")
    d.set_dalmextra(state="open", owner="bob")
    assert d.dalmextra == {"owner": "BOB", "tag": "STRASSE", "state": "OPEN"}
    with pytest.raises(AttributeError):
        d.set_dalmextra(first="a", bad=1, last="z")
    assert d.dalmextra["first"] == "A" and "last" not in d.dalmextra


# --- log-file slice ------------------------------------------------------------------


@pytest.fixture
def sizes(monkeypatch):
    table = {}
    monkeypatch.setattr(drovane, "get_file_size", lambda path: table[path])
    return table


@pytest.mark.parametrize(
    "mode, begin, size",
    [(None, 100, 150), (LoggingMode.SingleFile, 100, 150), (LoggingMode.FilePerTestcase, 0, -1)],
)
def test_log_file_slice_by_logging_mode(sizes, mode, begin, size):
    k = Kelvorn("st")
    k.set_parent(Parent(mode))
    assert k.get_logfile() is k.initinfo.logfile and "logfile" not in vars(k)
    sizes["run.log"] = 100
    k.start_logfile("run.log")
    sizes["run.log"] = 250
    k.stop_logfile()
    assert k.get_logfilepath() == "run.log"
    assert (k.initinfo.logfile.attrs["begin"], k.initinfo.logfile.attrs["size"]) == (begin, size)


def test_log_file_begin_held_as_text(sizes):
    h = Harvel("tc")
    sizes["a.log"] = 250
    h.initinfo.logfile.filepath = "a.log"
    h.initinfo.logfile.attrs["begin"] = "100"
    h.stop_logfile()
    assert h.initinfo.logfile.attrs["size"] == 150


def test_unreadable_size_counts_as_begin_0_and_current_size_minus_1(sizes):
    h = Harvel("tc")
    h.start_logfile("missing.log")
    assert h.initinfo.logfile.filepath == "missing.log" and h.initinfo.logfile.attrs["begin"] == 0
    h.stop_logfile()
    assert h.initinfo.logfile.attrs["size"] == -1
    sizes["missing.log"] = 40
    h.start_logfile("missing.log")
    del sizes["missing.log"]
    h.stop_logfile()
    assert (h.initinfo.logfile.attrs["begin"], h.initinfo.logfile.attrs["size"]) == (40, -41)


def test_a_begin_that_is_no_integer_still_fails_the_stop(sizes):
    h = Harvel("tc")
    sizes["a.log"] = 250
    h.start_logfile("a.log")
    h.initinfo.logfile.attrs["begin"] = "ten"
    with pytest.raises(ValueError):
        h.stop_logfile()
    assert h.initinfo.logfile.attrs["size"] == -1


# --- sections, subtests and handler sections ---------------------------------------------


@pytest.mark.parametrize("cls, args", [(Harvel, ("tc",)), (Kelvorn, ("st",))])
def test_sections_are_added_found_and_closed(cls, args):
    r = cls(*args)
    assert r.is_last_thessik_closed() is True and r.get_thessik("setup") is None
    setup = r.add_thessik(sectionid="setup", clienthost="h")
    other = r.add_thessik(sectionid="check", name="renamed")
    again = r.add_thessik(sectionid="check")
    assert isinstance(setup, Thessik) and (setup.tag, setup.name) == ("setup", "setup")
    assert (other.tag, other.name) == ("section", "renamed") and again.name == "check"
    assert r.sections == [setup, other, again]
    assert r.get_thessik("setup") is setup and r.get_thessik("check") is again
    assert r.get_thessik("renamed") is other and r.get_thessik("nope") is None
    assert r.is_last_thessik_closed() is False
    again.stop()
    assert r.is_last_thessik_closed() is True


def test_same_section_name_twice_finds_the_earlier():
    h = Harvel("tc")
    first = h.add_thessik(sectionid="s1")
    h.add_thessik(sectionid="s1")
    assert h.get_thessik("s1") is first


@pytest.mark.parametrize("kw, error", [({}, MissingArgError), ({"sectionid": 1}, TypeMismatchError),
                                       ({"sectionid": "s", "xref": "x"}, TypeMismatchError)])
def test_add_thessik_validates(kw, error):
    h = Harvel("tc")
    with pytest.raises(error):
        h.add_thessik(**kw)
    assert h.sections == []


def test_subtests_are_added_found_and_closed():
    h = Harvel("tc")
    assert h.is_last_subtest_closed() is True and h.get_subtest("st") is None
    first = h.add_subtest(subtcid="st", name="one", variance="v", clienthost="h")
    second = h.add_subtest(subtcid="st", name="two")
    other = h.add_subtest(subtcid="st2")
    assert isinstance(first, Kelvorn) and h.subtests == [first, second, other]
    assert first.name == "one" and first.get_parent() is None
    assert h.get_subtest("st") is first and h.get_subtest("st2") is other and h.get_subtest("x") is None
    assert h.is_last_subtest_closed() is False
    other.stop()
    assert h.is_last_subtest_closed() is True


@pytest.mark.parametrize("kw, error", [({}, MissingArgError), ({"subtcid": 3}, TypeMismatchError),
                                       ({"subtcid": "s", "variance": 1}, TypeMismatchError)])
def test_add_subtest_validates(kw, error):
    h = Harvel("tc")
    with pytest.raises(error):
        h.add_subtest(**kw)
    assert h.subtests == []


def sections(*names):
    return [types.SimpleNamespace(name=n, no=i) for i, n in enumerate(names)]


HANDLER_LISTS = {"pretestcaseHandler": "pretestcasehandlers", "posttestcaseHandler": "posttestcasehandlers",
                 "harvelHandler": "harvelhandlers"}


@pytest.mark.parametrize("tag", list(HANDLER_LISTS) + ["testcase", "harvelhandler", "setupHandler"])
def test_test_case_handler_lookup_by_tag(tag):
    h = Harvel("tc")
    for listed in HANDLER_LISTS.values():
        getattr(h, listed).extend(sections("a", "n", "n"))
    found = h.get_infrahandler(tag, "n")
    if tag in HANDLER_LISTS:
        assert found is getattr(h, HANDLER_LISTS[tag])[1]
        assert h.get_infrahandler(tag, "zz") is None
    else:
        assert found is None


@pytest.mark.parametrize("tag, found", [("harvelHandler", True), ("pretestcaseHandler", False),
                                        ("posttestcaseHandler", False)])
def test_subtest_handler_lookup_knows_only_result_handlers(tag, found):
    k = Kelvorn("st")
    k.harvelhandlers.extend(sections("n"))
    k.pretestcasehandlers = k.posttestcasehandlers = sections("n")
    assert (k.get_infrahandler(tag, "n") is k.harvelhandlers[0]) is found


def test_handler_lookup_is_logged(caplog):
    h = Harvel("tc")
    with caplog.at_level(logging.DEBUG, logger="zelto.tavrin.toplevel.decorators"):
        h.get_infrahandler("harvelHandler", "n")
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == "############### Entering get_infrahandler ###############"
    assert messages[-1] == "############### Exiting get_infrahandler  ###############"
    assert "Returning None" in messages


# --- XML ------------------------------------------------------------------------------


def test_new_results_write_only_what_they_hold():
    assert child_tags(Harvel("tc_1")) == ("testcase", ["starttime", "initinfo", "runinfo", "result", "stoptime"])
    assert child_tags(Kelvorn("st_1")) == ("subtest", ["starttime", "initinfo", "runinfo", "result", "stoptime"])


def test_section_comes_before_subtests_and_runtime_after_stop():
    h = Harvel("tc")
    h.add_subtest(subtcid="a")
    h.add_thessik(sectionid="sec")
    h.add_subtest(subtcid="b")
    h.set_dalmextra(owner="x")
    h.set_args(extra={"module": "m"})
    h.stop()
    tag, tags = child_tags(h)
    assert tags == ["starttime", "initinfo", "runinfo", "section", "subtest", "subtest", "result", "stoptime",
                    "runtime"]


def test_full_test_case_child_order():
    h = Harvel("tc")
    marks = {}
    for name in ["setup", "test", "cleanup", "pause"]:
        marks[name] = Thessik(name if name != "pause" else "section")
        setattr(h, name, marks[name])
    h.sections.append(Thessik("sec"))
    h.subtests.append(Kelvorn("st"))
    for listed, tag in [("pretestcasehandlers", "pre"), ("harvelhandlers", "res"),
                        ("posttestcasehandlers", "post"), ("orvhandlers", "orv")]:
        getattr(h, listed).append(Thessik(tag))
    parent = ET.Element("p")
    h.generate_dom(parent)
    names = [c.findtext("name") or c.tag for c in parent[0]]
    assert names == ["pre", "starttime", "initinfo", "runinfo", "setup", "test", "sec", "subtest", "cleanup",
                     "result", "res", "stoptime", "post", "orv", "section"]


# --- summary counters -----------------------------------------------------------------


def details(summary):
    parent = ET.Element("p")
    summary.generate_dom(parent)
    assert len(parent) == 1
    return parent[0]


def flat(summary):
    parent = ET.Element("p")
    summary.generate_resultsonly_dom(parent)
    return parent


def test_summary_bases_tag_and_constructor():
    s = Summary()
    assert Summary.__mro__[1:3] == (Pellinor, ResultCounter)
    assert Summary.tag == "summary" and "tag" not in vars(s) and s.attrs is None
    assert [k for k in vars(s) if k in COUNTERS] == COUNTERS
    assert all(getattr(s, c) == 0 for c in COUNTERS)
    assert not hasattr(s, "children")


def test_summary_constructor_runs_the_counter_constructor_first():
    calls = []

    class Counter(ResultCounter):
        def __init__(self):
            calls.append("counter")
            self.passed = 99
            self.weight = 0.5

    class Mixed(Summary, Counter):
        pass

    m = Mixed()
    assert calls == ["counter"] and m.passed == 0 and m.weight == 0.5


def test_new_summary_in_both_forms():
    s = Summary()
    node = details(s)
    assert node.tag == "summary" and node.attrib == {}
    assert [(c.tag, c.text) for c in node] == [
        ("abort", "0"), ("pass", "0"), ("passx", "0"), ("fail", "0"), ("block", "0"), ("skip", "0"),
        ("error", "0"), ("never_ran", "0"), ("unknown", "0"), ("total", str(s.total)),
        ("success_rate", str(s.success_rate))]
    assert [(c.tag, c.text) for c in flat(s)] == [
        ("aborted", "0"), ("passed", "0"), ("passx", "0"), ("failed", "0"), ("blocked", "0"), ("skipped", "0"),
        ("errored", "0"), ("unknown", "0"), ("never_ran", "0"), ("total", str(s.total)),
        ("success_rate", str(s.success_rate))]


def test_summary_keeps_values_as_given_and_writes_their_text():
    s = Summary()
    s.set_args(passed=3, failed="2", unknown=1, never_ran=2, clienthost="h", pid="1")
    assert (s.passed, s.failed, s.unknown, s.never_ran) == (3, "2", 1, 2)
    assert [(c.tag, c.text) for c in details(s)][1:9] == [
        ("pass", "3"), ("passx", "0"), ("fail", "2"), ("block", "0"), ("skip", "0"), ("error", "0"),
        ("never_ran", "2"), ("unknown", "1")]
    assert [c.text for c in flat(s)][:9] == ["0", "3", "0", "2", "0", "0", "0", "1", "2"]


def test_summary_attrs_are_written_in_details_form_only():
    s = Summary()
    s.attrs = {"level": 2}
    assert details(s).attrib == {"level": "2"}
    assert flat(s).attrib == {}


@pytest.mark.parametrize("kw", [{"clienthost": "h", "pid": "1"}, {}])
def test_summary_ignores_unknown_keys(kw):
    s = Summary()
    s.set_args(**kw)
    assert [getattr(s, c) for c in COUNTERS] == [0] * 9


def test_summary_validates_before_any_store():
    s = Summary()
    with pytest.raises(TypeMismatchError):
        s.set_args(passed=5, skipped=1.5)
    assert [getattr(s, c) for c in COUNTERS] == [0] * 9


def test_summary_writer_failure_keeps_earlier_children():
    class Unreadable(Summary):
        total = property(lambda self: 1 / 0)

    parent = ET.Element("p")
    with pytest.raises(ZeroDivisionError):
        Unreadable().generate_resultsonly_dom(parent)
    assert [c.tag for c in parent] == ["aborted", "passed", "passx", "failed", "blocked", "skipped",
                                           "errored", "unknown", "never_ran"]
