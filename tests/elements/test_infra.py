"""Log-file slice record and the leaf elements: cross reference, pause,
checkpoint, error record, image."""
import copy
import datetime

import pytest

from zelto.tavrin import LoggingMode
from zelto.tavrin import infra
from zelto.tavrin.exceptions.fennick import MissingArgError, StrInvalidOptionError, TypeMismatchError
from zelto.tavrin.infra import Checkpoint, ErrorType, Image, LogFile, Pause, XRef
from zelto.tavrin.toplevel import pellinor

from clock import Clock
from helpers import written

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 2, 500000)
T2 = datetime.datetime(2024, 5, 1, 10, 0, 5, 750000)
T3 = datetime.datetime(2024, 5, 1, 10, 0, 9, 0)


@pytest.fixture
def clock(set_clock):
    return set_clock(Clock(T0, T1, T2, T3))


def state(element):
    """The element's own values, with held elements taken apart the same way."""
    return {
        k: state(v) if isinstance(v, pellinor.Pellinor) else copy.deepcopy(v) for k, v in vars(element).items()
    }


def after(element, **kw):
    element.set_args(**kw)
    return element


LAYOUTS = [
    ("logfile-new", lambda: LogFile(), '<logfile begin="0" size="-1" />'),
    ("logfile-tag", lambda: LogFile("info"), '<info begin="0" size="-1" />'),
    (
        "logfile-set",
        lambda: after(LogFile(), begin=120, size=4096, filepath="/logs/run/x.log"),
        '<logfile begin="120" size="4096">x.log</logfile>',
    ),
    (
        "logfile-ctor",
        lambda: LogFile(begin=120, size=4096, filepath="/logs/run/x.log"),
        '<logfile begin="120" size="4096">x.log</logfile>',
    ),
    ("logfile-text-begin", lambda: after(LogFile(), begin="77"), '<logfile begin="77" size="-1" />'),
    ("xref-new", lambda: XRef(), "<xref><file /><line /></xref>"),
    ("xref-tag", lambda: XRef("origin"), "<origin><file /><line /></origin>"),
    (
        "xref-set",
        lambda: after(XRef(), file="/src/a.py", line=12),
        "<xref><file>/src/a.py</file><line>12</line></xref>",
    ),
    ("checkpoint-new", lambda: Checkpoint(), "<checkpoint><name /><result /></checkpoint>"),
    (
        "checkpoint-struct",
        lambda: Checkpoint(name="cp1", result="Pass", clienthost="h", pid="42"),
        "<checkpoint><name>cp1</name><result>Pass</result></checkpoint>",
    ),
    (
        "checkpoint-set",
        lambda: after(Checkpoint(name="cp1"), result="Fail"),
        "<checkpoint><name>cp1</name><result>Fail</result></checkpoint>",
    ),
    ("error-new", lambda: ErrorType(), '<error><info begin="0" size="-1" /></error>'),
    ("error-set", lambda: after(ErrorType(), cause="device"), '<error><info begin="0" size="-1" /></error>'),
    ("image-new", lambda: Image(), "<image><name /><directory /></image>"),
    (
        "image-set",
        lambda: after(Image(), name="fw.bin", directory="/img"),
        "<image><name>fw.bin</name><directory>/img</directory></image>",
    ),
    ("image-none", lambda: after(Image(), name="fw.bin", directory=None), "<image><name>fw.bin</name></image>"),
    (
        "pause-new",
        lambda: Pause(condition="c", pausefile="/tmp/p"),
        "<pause><starttime>2024-05-01T10:00:00</starttime><condition>c</condition><pausefile>/tmp/p</pausefile>"
        "<stoptime>2024-05-01T10:00:02</stoptime><runtime>0:00:02</runtime></pause>",
    ),
    (
        "pause-set",
        lambda: after(Pause(), condition="c"),
        "<pause><starttime>2024-05-01T10:00:05</starttime><condition>c</condition><pausefile />"
        "<stoptime>2024-05-01T10:00:02</stoptime><runtime>0:00:02</runtime></pause>",
    ),
]


@pytest.mark.parametrize("make, xml", [c[1:] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_layouts(clock, make, xml):
    assert written(make()) == xml


def test_logfile_new_state_and_own_attrs():
    a, b = LogFile(), LogFile()
    assert (a.tag, a.attrs, a.filepath) == ("logfile", {"begin": 0, "size": -1}, "")
    assert list(a.attrs) == ["begin", "size"] and a.attrs is not b.attrs
    a.attrs["begin"] = 5
    assert b.attrs["begin"] == 0


@pytest.mark.parametrize(
    "kw, attrs, filepath",
    [
        ({"size": 10}, {"begin": 3, "size": 10}, "/a.log"),
        ({"begin": "120"}, {"begin": "120", "size": 9}, "/a.log"),
        ({"size": None}, {"begin": 3, "size": None}, "/a.log"),
        ({"filepath": None}, {"begin": 3, "size": 9}, None),
        ({"clienthost": "h", "pid": "1", "begin": 8, "name": "x"}, {"begin": 8, "size": 9}, "/a.log"),
        ({}, {"begin": 3, "size": 9}, "/a.log"),
    ],
)
def test_logfile_set_args_copies_present_keys_only(kw, attrs, filepath):
    lf = LogFile(begin=3, size=9, filepath="/a.log")
    held = lf.attrs
    lf.set_args(**kw)
    assert lf.attrs is held and lf.attrs == attrs and lf.filepath == filepath
    assert "clienthost" not in vars(lf) and "name" not in vars(lf)


def test_logfile_constructor_stores_none_and_validates_before_storing():
    lf = LogFile(begin=None, filepath=None)
    assert lf.attrs == {"begin": None, "size": -1} and lf.filepath is None
    # a log file without a path still writes: one odd value must not lose the report
    assert written(lf) == '<logfile begin="None" size="-1" />'
    with pytest.raises(TypeMismatchError):
        LogFile(filepath=7)
    with pytest.raises(TypeMismatchError):
        LogFile(size=1.5)


def test_logfile_name_comes_from_get_file_name_at_call_time(monkeypatch):
    monkeypatch.setattr(infra, "get_file_name", lambda path: f"[{path}]")
    assert written(LogFile(filepath="/x/y.log")) == '<logfile begin="0" size="-1">[/x/y.log]</logfile>'


class Node:
    """A parent stand-in: answers a mode, or fails."""

    def __init__(self, parent=None, mode=None, fail=False):
        self.parent, self.mode, self.fail, self.asked = parent, mode, fail, 0

    def get_parent(self):
        return self.parent

    def get_logging_mode(self):
        self.asked += 1
        if self.fail:
            raise RuntimeError("no mode here")
        return self.mode


def test_logging_mode_without_parent_is_single_file():
    assert LogFile().get_logging_mode() == LoggingMode.SingleFile


def test_logging_mode_is_the_first_parent_that_answers():
    top = Node(mode=LoggingMode.SingleFile)
    mid = Node(parent=top, mode=LoggingMode.FilePerTestcase)
    lf = LogFile()
    lf.set_parent(mid)
    assert lf.get_logging_mode() == LoggingMode.FilePerTestcase
    assert (mid.asked, top.asked) == (1, 0)


def test_logging_mode_walk_skips_parents_that_fail():
    top = Node(mode=LoggingMode.FilePerTestcase)
    bad = Node(parent=top, fail=True)
    lf = LogFile()
    lf.set_parent(bad)
    assert lf.get_logging_mode() == LoggingMode.FilePerTestcase
    assert (bad.asked, top.asked) == (1, 1)
    lf.set_parent(Node(parent=Node(fail=True), fail=True))
    assert lf.get_logging_mode() == LoggingMode.SingleFile


def test_logging_mode_through_element_parents():
    class Script(pellinor.Pellinor):
        _logging = LoggingMode.FilePerTestcase

    section = pellinor.Pellinor()
    section.set_parent(Script())
    lf = LogFile()
    lf.set_parent(section)
    assert lf.get_logging_mode() == LoggingMode.FilePerTestcase


@pytest.mark.parametrize(
    "kw, expected",
    [
        ({"file": "/src/b.py", "line": 30}, ("/src/b.py", 30)),
        ({"file": "", "line": 0}, ("/src/a.py", 7)),
        ({"file": None, "line": None}, ("/src/a.py", 7)),
        ({"line": 8, "clienthost": "h", "pid": "1"}, ("/src/a.py", 8)),
    ],
)
def test_xref_takes_only_true_values(kw, expected):
    x = after(XRef(), file="/src/a.py", line=7)
    x.set_args(**kw)
    assert (x.file, x.line) == expected


def test_constructors_do_not_validate():
    assert XRef(line="12").line == "12"
    assert ErrorType(cause="bogus").cause == "bogus"
    assert Image(name=5).name == 5


def test_pause_starts_on_first_set_args(clock):
    p = Pause()
    assert (p.starttime, p.stoptime, p.runtime) == (T0, T1, T1 - T0) and not p.isstarted()
    p.set_args(condition="c", pausefile="/tmp/pf", clienthost="h", pid="42")
    assert p.isstarted() and p.starttime == T2.replace(microsecond=0)
    assert (p.condition, p.pausefile) == ("c", "/tmp/pf")
    assert (p.stoptime, p.runtime) == (T1, T1 - T0)
    assert "clienthost" not in vars(p) and "pid" not in vars(p)
    p.set_args(condition="d")
    assert p.starttime == T2.replace(microsecond=0) and p.condition == "d"


def test_pause_set_args_without_arguments_only_starts(clock):
    p = Pause(condition="c")
    p.set_args()
    assert p.isstarted() and p.condition == "c" and p.starttime == T2.replace(microsecond=0)


def test_pause_times_come_from_get_time_whatever_is_given(clock):
    p = Pause(starttime="x", stoptime="y", runtime="z")
    assert (p.starttime, p.stoptime) == (T0, T1)


def test_error_record_fields():
    e = ErrorType()
    assert list(vars(e)) == ["tag", "cause", "logfile", "children", "_cause_options"]
    assert e.cause == "info" and e.children == ["cause", "logfile"] and e.get_children() is e.children
    assert e._cause_options == ["script", "device", "info"]
    assert isinstance(e.logfile, LogFile) and e.logfile.tag == "info"
    e.set_args(cause="script", directory="/d")
    assert (e.cause, e.directory) == ("script", "/d")


def test_error_record_writes_its_log_file_slice():
    e = ErrorType()
    e.logfile.set_args(begin=10, size=20, filepath="/logs/err.log")
    assert written(e) == '<error><info begin="10" size="20">err.log</info></error>'


@pytest.mark.parametrize(
    "make, kw, error",
    [
        (XRef, {"line": "12"}, TypeMismatchError),
        (XRef, {"file": 3}, TypeMismatchError),
        (Pause, {"condition": 1}, TypeMismatchError),
        (Pause, {"pausefile": b"x"}, TypeMismatchError),
        (Checkpoint, {"name": 1}, TypeMismatchError),
        (Checkpoint, {"result": ["Pass"]}, TypeMismatchError),
        (ErrorType, {}, MissingArgError),
        (ErrorType, {"directory": "/d"}, MissingArgError),
        (ErrorType, {"cause": "Script"}, StrInvalidOptionError),
        (ErrorType, {"cause": 1}, TypeMismatchError),
        (ErrorType, {"cause": "device", "directory": 2}, TypeMismatchError),
        (Image, {"directory": "/img"}, MissingArgError),
        (Image, {"name": 5}, TypeMismatchError),
        (LogFile, {"filepath": 7}, TypeMismatchError),
        (LogFile, {"begin": 1.5, "size": 3}, TypeMismatchError),
    ],
)
def test_set_args_refusals_change_nothing(clock, make, kw, error):
    element = make()
    before = state(element)
    with pytest.raises(error):
        element.set_args(**kw)
    assert state(element) == before
    assert not element.isstarted()


@pytest.mark.parametrize(
    "make, kw, first",
    [
        (LogFile, {"filepath": 7, "size": 1.5, "begin": b"0"}, "begin"),
        (XRef, {"line": "12", "file": 3}, "file"),
        (Pause, {"pausefile": 2, "condition": 1}, "condition"),
        (Checkpoint, {"result": 2, "name": 1}, "name"),
        (ErrorType, {"directory": 2, "cause": 1}, "cause"),
        (Image, {"directory": 2, "name": 1}, "name"),
    ],
)
def test_set_args_checks_in_table_order(clock, make, kw, first):
    with pytest.raises(TypeMismatchError) as info:
        make().set_args(**kw)
    assert info.value.args[2] == first


def test_cause_options_in_the_message():
    with pytest.raises(StrInvalidOptionError) as info:
        ErrorType().set_args(cause="disk")
    assert info.value.message == (
        "The provided value 'disk' is not valid.\nThe value of string 'cause' should be in {script, device, info}"
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda: LogFile("a", "b"),
        lambda: XRef("a", "b"),
        lambda: Pause("a"),
        lambda: Checkpoint("a"),
        lambda: ErrorType("a"),
        lambda: Image("a"),
        lambda: LogFile().set_args("a"),
        lambda: XRef().set_args("a"),
        lambda: Image().set_args("a", name="n"),
    ],
)
def test_positional_arguments_are_refused(call):
    with pytest.raises(TypeError):
        call()
