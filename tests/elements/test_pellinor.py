"""Element base: stamping, parents, logging mode, log-file slices, text forms."""
import datetime
import types

import pytest

from zelto.tavrin import LoggingMode
from zelto.tavrin.toplevel import pellinor
from zelto.tavrin.toplevel.pellinor import Pellinor

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 900000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 1, 100000)


@pytest.fixture
def clock(monkeypatch):
    times = []
    monkeypatch.setattr(pellinor, "get_time", lambda: times.pop(0))
    return times


class Timed(Pellinor):
    def __init__(self, **fields):
        self.tag = "timed"
        for k, v in fields.items():
            setattr(self, k, v)


class SlicedLog:
    """Stand-in log file record: what the base reads and writes of one."""

    def __init__(self):
        self.filepath = ""
        self.attrs = {"begin": 0, "size": -1}


def test_class_defaults_live_on_the_class():
    assert Pellinor.__module__ == "zelto.tavrin.toplevel.pellinor"
    assert Pellinor.__qualname__ == "Pellinor"
    assert (Pellinor.tag, Pellinor.attrs, Pellinor.NO_VALUE, Pellinor.NO_TAG) == ("notag", None, "NA", "notag")
    assert Pellinor.date_format == "%Y-%m-%dT%H:%M:%S"
    assert not hasattr(Pellinor, "set_args")
    assert "__init__" not in vars(Pellinor)
    e = Timed()
    assert vars(e) == {"tag": "timed"}
    assert (e.isstarted(), e.isstopped(), e.get_parent()) == (False, False, None)


def test_start_and_stop_stamp_whole_seconds(clock):
    clock.extend([T0, T1])
    e = Timed(starttime=None, stoptime=None, runtime=None)
    e.start()
    assert e.starttime == T0.replace(microsecond=0) and e.isstarted()
    e.stop()
    assert e.stoptime == T1  # microseconds kept
    assert e.runtime == datetime.timedelta(seconds=1)
    assert e.isstopped()


@pytest.mark.parametrize(
    "fields, after_stop",
    [
        ({}, {}),
        ({"starttime": None}, {"starttime": T0.replace(microsecond=0)}),
        ({"starttime": None, "stoptime": None}, {"starttime": T0.replace(microsecond=0), "stoptime": T1}),
    ],
)
def test_start_stop_never_create_time_attributes(clock, fields, after_stop):
    clock.extend([T0, T1])
    e = Timed(**fields)
    e.start()
    e.stop()
    assert {k: v for k, v in vars(e).items() if k.endswith("time")} == after_stop
    assert e.isstarted() and e.isstopped()


def test_stop_of_unstarted_element_fails_after_stamping(clock):
    clock.append(T1)
    e = Timed(starttime=None, stoptime=None, runtime=None)
    with pytest.raises(AttributeError):  # None has no replace()
        e.stop()
    assert e.stoptime == T1 and e.runtime is None and not e.isstopped()


def test_ordering_by_start_time(clock):
    clock.extend([T0, T0.replace(microsecond=1), T1])
    a, b, c = (Timed(starttime=None) for _ in range(3))
    for e in (a, b, c):
        e.start()
    assert not a < b and not b < a  # same second
    assert a < c and not c < a
    assert sorted([c, a]) == [a, c]
    with pytest.raises(TypeError):
        _ = a < Timed(starttime="later")


def test_logging_mode_walks_the_parents():
    script = Timed(_logging=LoggingMode.FilePerTestcase)
    case = Timed()
    step = Timed()
    case.set_parent(script)
    step.set_parent(case)
    assert step.get_logging_mode() == LoggingMode.FilePerTestcase
    assert Timed().get_logging_mode() == LoggingMode.SingleFile
    own = Timed(_logging=LoggingMode.SingleFile)
    own.set_parent(script)
    assert own.get_logging_mode() == LoggingMode.SingleFile


def test_get_logfile_rules():
    log = SlicedLog()
    assert Timed(logfile=log).get_logfile() is log
    assert Timed(logfile=None, initinfo=types.SimpleNamespace(logfile=log)).get_logfile() is None
    assert Timed(initinfo=types.SimpleNamespace(logfile=log)).get_logfile() is log
    assert Timed(initinfo=types.SimpleNamespace()).get_logfile() is None
    assert Timed().get_logfile() is None
    assert Timed().get_logfilepath() == ""
    log.filepath = "/x/y.log"
    assert Timed(logfile=log).get_logfilepath() == "/x/y.log"


def test_slices_of_a_growing_file(tmp_path):
    path = tmp_path / "run.log"
    path.write_bytes(b"x" * 1000)
    log = SlicedLog()
    e = Timed(logfile=log)
    e.start_logfile(str(path))
    assert log.filepath == str(path) and log.attrs["begin"] == 1000
    with path.open("ab") as f:
        f.write(b"y" * 250)
    e.stop_logfile()
    assert log.attrs == {"begin": 1000, "size": 250}


def test_slices_with_failed_reads(tmp_path, monkeypatch):
    missing = str(tmp_path / "missing.log")
    log = SlicedLog()
    e = Timed(logfile=log)
    e.start_logfile(missing)
    assert log.filepath == missing and log.attrs["begin"] == 0
    log.attrs["begin"] = "12"  # text of an integer is accepted
    e.stop_logfile()
    assert log.attrs["size"] == -13

    def refuse(path):
        raise PermissionError(path)

    monkeypatch.setattr(pellinor, "get_file_size", refuse)
    log.attrs["begin"] = 5
    e.stop_logfile()
    assert log.attrs["size"] == -6


@pytest.mark.parametrize("begin, error", [("abc", ValueError), (None, TypeError)])
def test_stop_logfile_with_a_bad_begin_leaves_size(tmp_path, begin, error):
    log = SlicedLog()
    log.filepath = str(tmp_path / "none")
    log.attrs["begin"] = begin
    with pytest.raises(error):
        Timed(logfile=log).stop_logfile()
    assert log.attrs["size"] == -1


def test_slices_without_a_logfile_change_nothing(tmp_path):
    e = Timed(logfile=None)
    e.start_logfile(str(tmp_path))
    e.stop_logfile()
    assert vars(e) == {"tag": "timed", "logfile": None}


def test_interrupts_are_not_swallowed(monkeypatch):
    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(pellinor, "get_file_size", interrupted)
    with pytest.raises(KeyboardInterrupt):
        Timed(logfile=SlicedLog()).start_logfile("x")


def test_text_forms():
    class XRef(Pellinor):
        pass

    x = XRef()
    assert (x._get_type_as_str(), x.ctx_name(), repr(x), str(x)) == ("XRef", "XRef", "XRef", "XRef")
    assert f"Cannot start {x} context" == "Cannot start XRef context"
    assert repr(Pellinor()) == "Pellinor"
    Dotless = type("Dotless", (Pellinor,), {"__module__": ""})
    Dotless.__qualname__ = "Dotless"
    assert repr(Dotless()) in ("Dotless", "UnkownPellinor")
    NoDot = type("NoDot", (Pellinor,), {})
    NoDot.__module__ = None
    assert repr(NoDot()) == "UnkownPellinor"


def test_python_subclass_without_base_constructor_and_with_cooperative_init():
    class Mixin:
        def __init__(self):
            self.mixed = True

    class Both(Pellinor, Mixin):
        def __init__(self):
            super().__init__()
            self.tag = "both"

    b = Both()
    assert b.mixed and b.get_tag() == "both"
