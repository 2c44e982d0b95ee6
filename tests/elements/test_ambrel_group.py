"""Job execution (script list, task ids, is-last-closed) and the test group,
its identity record and the script abort (layouts in constructor order)."""
import xml.etree.ElementTree as ET

import pytest

from zelto.tavrin.initinfo import InitInfo
from zelto.tavrin.results.summary import Summary
from zelto.tavrin.runinfo import RunInfo
from zelto.tavrin.testscript.hollik import Hollik
from zelto.tavrin.testscript.mardex import Mardex, MardexId
from zelto.tavrin.testscript.result import Result
from zelto.tavrin.testscript.thessik import Thessik
from zelto.tavrin.testsuite.ambrel import Ambrel
from zelto.tavrin.toplevel.pellinor import Pellinor

from helpers import SECOND, T0, stamp
from helpers import written as xml


class Script(Pellinor):
    """A small stand-in test script that records its set_args calls."""

    def __init__(self, name="s", fail=False):
        self.tag = "testscript"
        self.name = name
        self.calls = []
        self._fail = fail

    def set_args(self, **kw):
        self.calls.append(kw)
        if self._fail:
            raise ValueError("refused")

    def get_children(self):
        return ["name"]


# ---------------------------------------------------------------- job execution


def test_fresh_job_execution(ticking_clock):
    a = Ambrel()
    assert a.testscripts == [] and a.is_last_testscript_closed() is True
    assert a.runtime == a.stoptime - a.starttime == SECOND
    assert not a.isstarted() and a.get_parent() is None
    assert xml(a) == (
        f"<ambrel><starttime>{stamp(0)}</starttime>{xml(RunInfo())}{xml(Result())}"
        f"<stoptime>{stamp(1)}</stoptime><runtime>0:00:01</runtime></ambrel>"
    )
    assert repr(a) == "Ambrel"


@pytest.mark.parametrize(
    "call, calls",
    [
        (lambda a, s: a.add_testscript(s), []),
        (lambda a, s: a.add_testscript(s, ""), []),
        (lambda a, s: a.add_testscript(s, None), []),
        (lambda a, s: a.add_testscript(s, "T1"), [{"taskid": "T1"}]),
        (lambda a, s: a.add_testscript(ts=s, taskid="T2"), [{"taskid": "T2"}]),
    ],
)
def test_add_testscript_task_id(call, calls):
    a, s = Ambrel(), Script()
    assert call(a, s) is None
    assert a.testscripts == [s] and s.calls == calls
    assert s.get_parent() is None and not s.isstarted()


def test_same_script_twice_is_listed_and_written_twice(ticking_clock):
    a, s = Ambrel(), Script("dup")
    a.add_testscript(s)
    a.add_testscript(s, "T")
    assert a.testscripts == [s, s] and s.calls == [{"taskid": "T"}]
    written = xml(a)
    assert written.count("<testscript><name>dup</name></testscript>") == 2
    assert written.index(xml(RunInfo())) < written.index("<testscript>") < written.index(xml(Result()))


def test_failing_set_args_leaves_the_script_listed():
    a, s = Ambrel(), Script(fail=True)
    with pytest.raises(ValueError, match="refused"):
        a.add_testscript(s, "T")
    assert a.testscripts == [s]


def test_is_last_testscript_closed_reads_only_the_last():
    a = Ambrel()
    scripts = [Script(str(i)) for i in range(3)]
    for s in scripts:
        a.add_testscript(s)
    scripts[0].stop()
    scripts[1].stop()
    assert a.is_last_testscript_closed() is False
    scripts[2].stop()
    assert a.is_last_testscript_closed() is True
    a.add_testscript(Script("late"))
    assert a.is_last_testscript_closed() is False


def test_job_executions_share_children_only():
    a, b = Ambrel(), Ambrel()
    assert Ambrel.children == ["starttime", "runinfo", "testscripts", "result", "stoptime", "runtime"]
    assert a.get_children() is b.get_children()
    assert a.testscripts is not b.testscripts
    assert a.result is not b.result and a.runinfo is not b.runinfo


def test_started_but_never_stopped_keeps_construction_stop(ticking_clock):
    a = Ambrel()
    a.start()
    assert a.isstarted() and a.starttime == T0.replace(microsecond=0) + 2 * SECOND
    assert a.stoptime == T0 + SECOND
    a.stop()
    assert a.isstopped() and a.runtime == SECOND


def test_real_test_script_gets_its_task_id(tmp_path):
    from zelto.tavrin import LoggingMode
    from zelto.tavrin.testscript import TestScript

    ts = TestScript(str(tmp_path / "script.log"), LoggingMode.SingleFile)
    a = Ambrel()
    a.add_testscript(ts, "task-9")
    assert a.testscripts == [ts] and ts.initinfo.taskid == "task-9"
    assert a.is_last_testscript_closed() is False
    ts.stop()
    assert a.is_last_testscript_closed() is True
    node = ET.Element("h")
    a.generate_dom(node)
    assert [c.tag for c in node.find("ambrel")].count("testscript") == 1


# ---------------------------------------------------------------- test group, identity, abort


@pytest.mark.parametrize("cls", [Ambrel, Mardex, MardexId, Hollik])
def test_no_argument_table(cls):
    e = cls()
    assert not hasattr(e, "set_args")
    with pytest.raises(TypeError):
        cls("a", "b")


def test_fresh_test_group_layout(ticking_clock):
    g = Mardex()
    assert xml(g) == (
        f"<multitest><starttime>{stamp(0)}</starttime><stoptime>{stamp(1)}</stoptime><runtime />"
        f"<id><name /></id>{xml(InitInfo())}{xml(RunInfo())}<result />{xml(Summary())}</multitest>"
    )
    assert g.subtests == [] and isinstance(g.mardexid, MardexId)


def test_test_group_times_from_construction():
    g = Mardex()
    assert g.starttime <= g.stoptime


def test_section_set_later_keeps_its_slot(ticking_clock):
    g = Mardex()
    setup = Thessik("setup")
    g.setup = setup
    g.result = "passed"
    g.note = "late"
    tags = [c.tag for c in ET.fromstring(xml(g))]
    assert tags == ["starttime", "stoptime", "runtime", "id", InitInfo().tag, RunInfo().tag, "setup",
                    "result", Summary().tag, "note"]
    g.setup = None
    assert "setup" not in [c.tag for c in ET.fromstring(xml(g))]


def test_subtests_and_cleanup_written_in_place(ticking_clock):
    g = Mardex()
    g.cleanup = Thessik("cleanup")
    g.subtests.append(Thessik("section"))
    g.sections = [Thessik("section")]
    tags = [c.tag for c in ET.fromstring(xml(g))]
    run = tags.index(RunInfo().tag)
    assert tags[run + 1:run + 5] == ["section", "section", "cleanup", "result"]


@pytest.mark.parametrize(
    "fields, expected",
    [
        ({}, "<id><name /></id>"),
        ({"dalm": "D1"}, "<id><name /><dalm>D1</dalm></id>"),
        ({"testplan": "P", "dalm": "D", "tcr": "T"},
         "<id><name /><tcr>T</tcr><dalm>D</dalm><testplan>P</testplan></id>"),
        ({"md5": "ab", "name": "grp"}, "<id><name>grp</name><md5>ab</md5></id>"),
    ],
)
def test_identity_record_layout(fields, expected):
    i = MardexId()
    for name, value in fields.items():
        setattr(i, name, value)
    assert xml(i) == expected


@pytest.mark.parametrize(
    "args, text",
    [((), "<abortfile />"), (("/tmp/abort.flag",), "<abortfile>/tmp/abort.flag</abortfile>")],
)
def test_script_abort_layout(ticking_clock, args, text):
    h = Hollik(*args)
    assert xml(h) == f"<abort><time>{stamp(0)}</time>{text}</abort>"


def test_script_abort_by_name():
    assert Hollik(abortfile="f").abortfile == "f"
