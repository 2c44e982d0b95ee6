"""Entry and exit logging of calls: log_it."""

import logging
import sys

import pytest

from zelto.log import TaskLogHandler
from zelto.tavrin.exceptions import mirrask
from zelto.tavrin.toplevel import decorators
from zelto.tavrin.toplevel.decorators import in_log, log_it, out_log

LOGGER = "zelto.tavrin.toplevel.decorators"


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    @property
    def lines(self):
        return [r.getMessage() for r in self.records]


@pytest.fixture
def log():
    logger = logging.getLogger(LOGGER)
    handler = Recorder()
    old_level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    yield handler
    logger.removeHandler(handler)
    logger.setLevel(old_level)


def enter(name):
    return f"############### Entering {name} ###############"


def leave(name):
    return f"############### Exiting {name}  ###############"


def test_templates():
    assert in_log == "############### Entering %s ###############"
    assert out_log == "############### Exiting %s  ###############"
    assert len(in_log) == len(out_log) == 43
    assert len(enter("abc")) == len(leave("abc")) == 41 + 3


@pytest.mark.parametrize(
    "args, kwargs, result, args_line",
    [
        ((1, "a"), {"k": [1]}, 42, "Arguments are: (1, 'a'), {'k': [1]}"),
        ((), {}, None, "Arguments are: (), {}"),
        ((), {"a": 1, "b": None}, "x", "Arguments are: (), {'a': 1, 'b': None}"),
        (({"struct": 1.5},), {}, (1, 2), "Arguments are: ({'struct': 1.5},), {}"),
    ],
)
def test_returning(log, args, kwargs, result, args_line):
    seen = []

    def start_testcase(*a, **kw):
        seen.append((a, kw))
        return result

    wrapped = log_it(start_testcase)
    assert wrapped(*args, **kwargs) is result
    assert seen == [(args, kwargs)]
    assert log.lines == [enter("start_testcase"), args_line, f"Returning {result}", leave("start_testcase")]
    assert {r.levelno for r in log.records} == {logging.DEBUG}
    assert {r.name for r in log.records} == {LOGGER}
    # values reach the logger as arguments, converted when the record is written
    assert [r.msg for r in log.records] == [in_log, args_line, "Returning %s", out_log]
    assert log.records[2].args[0] is result


class Interrupt(BaseException):
    pass


@pytest.mark.parametrize(
    "exc, exception_line",
    [
        (ValueError("bad value"), "Exception bad value"),
        (mirrask.TestcaseNotFound("T7"), "Exception 'Testcase with ID T7 not found'"),
        (KeyError("k"), "Exception 'k'"),
        (KeyboardInterrupt(), None),
        (SystemExit(3), None),
        (Interrupt("stop"), None),
    ],
)
def test_exception_paths(log, exc, exception_line):
    def fails(x):
        raise exc

    with pytest.raises(BaseException) as info:
        log_it(fails)(5)
    assert info.value is exc
    expected = [enter("fails"), "Arguments are: (5,), {}"]
    if exception_line:
        expected.append(exception_line)
        assert log.records[2].args[0] is exc
    expected.append(leave("fails"))
    assert log.lines == expected


def test_nesting(log):
    @log_it
    def inner(x):
        if x < 0:
            raise ValueError("negative")
        return x * 2

    @log_it
    def outer(x):
        try:
            inner(-1)
        except ValueError:
            pass
        return inner(x) + 1

    assert outer(3) == 7
    assert log.lines == [
        enter("outer"),
        "Arguments are: (3,), {}",
        enter("inner"),
        "Arguments are: (-1,), {}",
        "Exception negative",
        leave("inner"),
        enter("inner"),
        "Arguments are: (3,), {}",
        "Returning 6",
        leave("inner"),
        "Returning 7",
        leave("outer"),
    ]


def test_argument_text_failure(log):
    class Unprintable:
        def __repr__(self):
            raise RuntimeError("no text")

    calls = []

    @log_it
    def f(x):
        calls.append(x)

    with pytest.raises(RuntimeError, match="no text"):
        f(Unprintable())
    assert calls == []
    assert log.lines == [enter("f")]


def test_no_text_is_built_while_debug_is_off(log):
    logging.getLogger(LOGGER).setLevel(logging.INFO)

    class Unprintable:
        def __repr__(self):
            raise AssertionError("argument text built although debug is off")

        __str__ = __repr__

    result = Unprintable()
    assert log_it(lambda a, **kw: result)(Unprintable(), k=Unprintable()) is result
    assert log.records == []


def test_identity():
    def original(a, b=1):
        "Adds."
        return a + b

    original.tag = "kept"
    wrapped = log_it(original)
    assert wrapped.__name__ == "original"
    assert wrapped.__qualname__ == original.__qualname__
    assert wrapped.__module__ == __name__
    assert wrapped.__doc__ == "Adds."
    assert wrapped.__wrapped__ is original
    assert wrapped.tag == "kept"
    wrapped.extra = 1
    assert wrapped.extra == 1
    assert not hasattr(original, "extra")
    assert wrapped(2) == 3
    assert type(wrapped).__module__ == "zelto.tavrin.toplevel.decorators"
    assert type(wrapped).__qualname__ == type(wrapped).__name__


def test_method_binding(log):
    class Server:
        @log_it
        def start_job(self, jobid, **kw):
            "Starts."
            return (self, jobid, kw)

    srv = Server()
    assert srv.start_job(7, a=1) == (srv, 7, {"a": 1})
    assert log.lines[:2] == [enter("start_job"), f"Arguments are: ({srv!r}, 7), {{'a': 1}}"]
    assert srv.start_job.__self__ is srv
    assert srv.start_job.__func__ is Server.__dict__["start_job"]
    assert Server.start_job is Server.__dict__["start_job"]
    assert Server.start_job.__qualname__ == "test_method_binding.<locals>.Server.start_job"
    assert Server.start_job(srv, 1) == (srv, 1, {})


def test_keyword_arguments_named_like_internals():
    @log_it
    def f(**kw):
        return kw

    assert f(self=1, func=2, args=3) == {"self": 1, "func": 2, "args": 3}


def test_logging_module_looked_up_per_call(monkeypatch):
    got = []

    class FakeLogger:
        def debug(self, msg, *args):
            got.append(msg % args if args else msg)

    class FakeLogging:
        @staticmethod
        def getLogger(name):
            got.append(name)
            return FakeLogger()

    wrapped = log_it(lambda: None)
    monkeypatch.setattr(decorators, "logging", FakeLogging)
    wrapped()
    assert got == [LOGGER, enter("<lambda>"), "Arguments are: (), {}", "Returning None", leave("<lambda>")]


@pytest.mark.parametrize(
    "name, secret",
    [("password", True), ("PassWord", True), ("db_passwd", True), ("token", True), ("refreshToken", True),
     ("SECRET", True), ("api key", True), ("apikey", True), ("API_KEY", True), ("x-api-key", True),
     ("credentials", True), ("user", False), ("pass", False), ("api", False), ("key", False), ("tcid", False)],
)
def test_secret_members_are_masked_in_the_lines_only(log, name, secret):
    struct = {"tcid": "t1", name: "=v=", "inner": [{name: ("=w=",)}]}
    got = []

    @log_it
    def op(s, **kw):
        got.append((s, kw))
        return {"echo": s}

    op(struct, **{name: "=k="})
    assert got == [(struct, {name: "=k="})]  # the function gets every value as given
    if secret:
        shown, kw = f"{{'tcid': 't1', {name!r}: ***, 'inner': [{{{name!r}: ***}}]}}", f"{{{name!r}: ***}}"
    else:
        shown, kw = repr(struct), repr({name: "=k="})
    assert log.lines[1] == f"Arguments are: ({shown},), {kw}"
    assert log.lines[2] == f"Returning {{'echo': {shown}}}"
    assert ("=v=" in "".join(log.lines)) is not secret


@pytest.fixture
def service_log(tmp_path):
    """The package logger with a task log handler of its own, as the server sets it up; restored afterwards."""
    package = logging.getLogger("zelto.tavrin")
    saved = package.handlers[:], package.level, package.propagate
    handler = TaskLogHandler(str(tmp_path / "service.log"))
    package.handlers[:] = [handler]
    package.setLevel(logging.DEBUG)
    package.propagate = False
    yield handler
    handler.close()
    package.handlers[:], level, package.propagate = saved
    package.setLevel(level)


class Sub(TaskLogHandler):
    pass


def other_route(config, handler, monkeypatch):
    """Changes the logging set-up so that the lines take the standard route."""
    logger = logging.getLogger(LOGGER)
    if config == "handler filter":
        handler.addFilter(lambda record: True)
    elif config == "logger filter":
        monkeypatch.setattr(logger, "filters", [lambda record: True])
    elif config == "handler subclass":
        handler.__class__ = Sub
    elif config == "another handler":
        logging.getLogger("zelto.tavrin").addHandler(logging.NullHandler())
    elif config == "formatter":
        handler.setFormatter(logging.Formatter(handler.formatter._fmt))
    elif config == "record factory":
        monkeypatch.setattr(logging, "_logRecordFactory", lambda *a, **kw: logging.LogRecord(*a, **kw))


def logged_calls(path, ns, monkeypatch):
    """The service log's text after logged calls (a result that is a mapping, a secret, an exception) under a
    clock stopped at `ns`, and how many Python frames of the logging module ran meanwhile."""
    import sys
    import time

    monkeypatch.setattr(time, "time_ns", lambda: ns)
    monkeypatch.setattr(time, "time", lambda: ns / 1e9)
    frames = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_globals.get("__name__") == "logging":
            frames.append(frame.f_code.co_name)

    @log_it
    def op(s):
        if "fail" in s:
            raise mirrask.TestcaseNotFound(s["fail"])
        return {"answer": [1.5, None], "token": "=t="}

    sys.setprofile(profile)
    try:
        op({"tcid": "é", "password": "=p="})
        with pytest.raises(mirrask.TestcaseNotFound):
            op({"fail": "T9"})
    finally:
        sys.setprofile(None)
    with open(path, encoding="utf-8") as f:
        return f.read(), len(frames)


@pytest.mark.parametrize("ns", [1_700_000_000_123_456_789, 1_677_903_920_999_999_900, 1_700_000_000_000_999_999])
@pytest.mark.parametrize(
    "config", [None, "handler filter", "logger filter", "handler subclass", "another handler", "formatter",
               "record factory"])
def test_both_routes_write_the_same_lines(service_log, tmp_path, monkeypatch, config, ns):
    reference = TaskLogHandler(str(tmp_path / "reference.log"))
    reference.addFilter(lambda record: True)  # the standard route
    logging.getLogger("zelto.tavrin").handlers[:] = [reference]
    expected, frames = logged_calls(reference.baseFilename, ns, monkeypatch)
    reference.close()
    assert frames > 0 and "'password': ***" in expected and "=p=" not in expected and "=t=" not in expected
    assert len(expected.splitlines()) == 8

    logging.getLogger("zelto.tavrin").handlers[:] = [service_log]
    if config:
        other_route(config, service_log, monkeypatch)
    written, frames = logged_calls(service_log.baseFilename, ns, monkeypatch)
    assert written == expected
    # Only the plain set-up is written without the logging module's Python code (the direct route needs
    # the type version tags of Python 3.12 and later; before, every record takes the standard route).
    assert (frames == 0) is (config is None and sys.version_info >= (3, 12))
