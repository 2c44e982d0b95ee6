"""Entry and exit logging of calls: log_it."""

import logging

import pytest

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
