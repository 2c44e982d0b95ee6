"""Handler elements: a handler run, an infra handler section and its init info."""
import datetime

import pytest

from zelto.tavrin.exceptions.fennick import TypeMismatchError
from zelto.tavrin.handlers import InfraHandlerInitInfo, InfraHandlerSection, OrvHandler
from zelto.tavrin.infra import LogFile
from zelto.tavrin.runinfo import RunInfo

from clock import Clock
from helpers import written

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 2, 500000)
T2 = datetime.datetime(2024, 5, 1, 10, 1, 0, 900000)
T3 = datetime.datetime(2024, 5, 1, 10, 1, 3, 100000)
TIMES = (
    "<starttime>2024-05-01T10:00:00</starttime>{}<stoptime>2024-05-01T10:00:02</stoptime><runtime>0:00:02</runtime>"
)


@pytest.fixture
def clock(set_clock):
    set_clock(Clock(T0, T1, T2, T3))


@pytest.mark.parametrize("tag, expected", [(None, "orvhandler"), ("", "orvhandler"), (0, "orvhandler"),
                                           (False, "orvhandler"), ("myHandler", "myHandler")])
def test_handler_tag_default_by_truth(tag, expected):
    assert OrvHandler(tag).tag == expected and OrvHandler(tag=tag).tag == expected


def test_handler_fields_in_order(clock):
    h = OrvHandler()
    assert list(vars(h)) == ["tag", "starttime", "name", "condition", "runinfo", "stoptime", "runtime"]
    assert (h.starttime, h.name, h.condition, h.runinfo, h.stoptime, h.runtime) == (T0, "", "", None, T1, T1 - T0)


@pytest.mark.parametrize(
    "kw, name, condition",
    [
        ({"name": "recover", "other": 3}, "recover", ""),
        ({}, "", ""),
        ({"condition": "fail|error", "clienthost": "h", "pid": "42"}, "", "fail|error"),
        ({"name": None, "condition": None}, None, None),
    ],
)
def test_handler_set_args(kw, name, condition):
    h = OrvHandler()
    h.set_args(**kw)
    assert (h.name, h.condition) == (name, condition)
    assert not {"other", "clienthost", "pid"} & set(vars(h))


@pytest.mark.parametrize("kw", [{"name": 5}, {"name": "ok", "condition": 1.0}])
def test_handler_set_args_refusal_changes_nothing(kw):
    h = OrvHandler()
    h.set_args(name="n", condition="c")
    with pytest.raises(TypeMismatchError):
        h.set_args(**kw)
    assert (h.name, h.condition) == ("n", "c")


def test_handler_set_args_checks_name_first():
    with pytest.raises(TypeMismatchError) as err:
        OrvHandler().set_args(condition=1, name=2)
    assert err.value.args[2] == "name"


def test_handler_layouts(clock):
    h = OrvHandler()
    assert written(h) == "<orvhandler>" + TIMES.format("<name /><condition />") + "</orvhandler>"
    h.set_args(name="recover", condition=None)
    h.runinfo = RunInfo()
    h.runinfo.set_args(comment="ran", clienthost="h", pid="1")
    assert written(h) == (
        "<orvhandler>"
        + TIMES.format("<name>recover</name><runinfo><comment>ran</comment></runinfo>")
        + "</orvhandler>"
    )


def test_handler_start_and_stop_restamp(clock):
    h = OrvHandler()
    h.start()
    h.stop()
    assert (h.starttime, h.stoptime, h.runtime) == (T2.replace(microsecond=0), T3, datetime.timedelta(seconds=3))
    assert list(vars(h))[:7] == ["tag", "starttime", "name", "condition", "runinfo", "stoptime", "runtime"]


def test_handler_has_no_log_file(tmp_path):
    h = OrvHandler()
    h.start_logfile(str(tmp_path / "x.log"))
    h.stop_logfile()
    assert h.get_logfile() is None and h.get_logfilepath() == ""
    assert not hasattr(h, "logfile") and not hasattr(h, "initinfo")


@pytest.mark.parametrize(
    "args, kw, tag, name",
    [
        ((), {}, "infrahandler", "noname"),
        (("", ""), {}, "infrahandler", "noname"),
        ((0, False), {}, "infrahandler", "noname"),
        (("setupHandler",), {}, "setupHandler", "noname"),
        (("setupHandler", "prepare"), {}, "setupHandler", "prepare"),
        ((), {"name": "prepare", "tag": "harvelHandler"}, "harvelHandler", "prepare"),
    ],
)
def test_section_defaults_by_truth(args, kw, tag, name):
    s = InfraHandlerSection(*args, **kw)
    assert (s.tag, s.name) == (tag, name)


@pytest.mark.parametrize(
    "args, text",
    [
        (("setupHandler",), "InfraHandlerSection(tag='setupHandler', name='noname')"),
        (("postrunHandler", "it's"), "InfraHandlerSection(tag='postrunHandler', name='it's')"),
    ],
)
def test_section_text_form(args, text):
    s = InfraHandlerSection(*args)
    assert repr(s) == str(s) == text == "%s" % (s,)


def test_section_fields_in_order_and_own_records(clock):
    s = InfraHandlerSection("prerunHandler", "h")
    assert list(vars(s)) == ["tag", "name", "starttime", "stoptime", "runtime", "runinfo", "initinfo"]
    assert (s.starttime, s.stoptime, s.runtime) == (T0, T1, T1 - T0)
    assert isinstance(s.runinfo, RunInfo) and isinstance(s.initinfo, InfraHandlerInitInfo)
    other = InfraHandlerSection()
    assert other.runinfo is not s.runinfo and other.initinfo.logfile is not s.initinfo.logfile


def test_section_layout(clock):
    s = InfraHandlerSection("setupHandler")
    assert written(s) == (
        "<setupHandler><name>noname</name>"
        + TIMES.format("")
        + '<runinfo /><initinfo><logfile begin="0" size="-1" /></initinfo></setupHandler>'
    )


def test_init_info_layout_and_fields():
    info = InfraHandlerInitInfo()
    assert list(vars(info)) == ["tag", "logfile"] and info.tag == "initinfo"
    assert isinstance(info.logfile, LogFile) and info.logfile.attrs == {"begin": 0, "size": -1}
    assert written(info) == '<initinfo><logfile begin="0" size="-1" /></initinfo>'


def test_section_log_slice_goes_through_its_init_info(tmp_path):
    path = tmp_path / "handler.log"
    path.write_bytes(b"x" * 1000)
    s = InfraHandlerSection("pretestHandler", "warmup")
    s.start_logfile(str(path))
    with path.open("ab") as f:
        f.write(b"y" * 250)
    s.stop_logfile()
    assert s.get_logfile() is s.initinfo.logfile and s.get_logfilepath() == str(path)
    assert s.initinfo.logfile.attrs == {"begin": 1000, "size": 250}
    assert '<initinfo><logfile begin="1000" size="250">handler.log</logfile></initinfo>' in written(s)


@pytest.mark.parametrize("cls", [InfraHandlerSection, InfraHandlerInitInfo])
def test_sections_and_their_init_info_take_no_updates(cls):
    assert not hasattr(cls(), "set_args")


@pytest.mark.parametrize(
    "call",
    [
        lambda: OrvHandler("a", "b"),
        lambda: OrvHandler(name="x"),
        lambda: InfraHandlerSection("a", "b", "c"),
        lambda: InfraHandlerSection(extra=1),
        lambda: InfraHandlerInitInfo("x"),
        lambda: OrvHandler().set_args("x"),
    ],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()
