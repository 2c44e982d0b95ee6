"""Family services (the result counter, the result objects, the task log handler) and the package's own
logging mode, logger set-up and utilities."""
import itertools
import logging
import multiprocessing
import pickle
import re
import xmlrpc.client

import pytest

from zelto import log, results
from zelto.results import Aborted, Blocked, Errored, Failed, Passed, ResultCounter, Skipped
from zelto.results import counter as counter_module
from zelto.tavrin import LoggingMode, setup_logger, utils

COUNTERS = ["aborted", "passed", "passx", "blocked", "skipped", "errored", "failed", "unknown", "never_ran"]


# ---------------------------------------------------------------- result counter

def test_one_class_under_both_names():
    assert results.ResultCounter is counter_module.ResultCounter


def test_fresh_counter():
    c = ResultCounter()
    assert {name: getattr(c, name) for name in COUNTERS} == dict.fromkeys(COUNTERS, 0)
    assert (c.total, c.success_rate, c.weight) == (0, 0.0, 1.0)
    assert bool(ResultCounter()) is True
    assert not hasattr(ResultCounter, "__len__")


@pytest.mark.parametrize(
    "counts, total, rate",
    [
        ({}, 0, 0.0),
        ({"passed": 3, "failed": 1}, 4, 75.0),
        ({"passed": 1, "passx": 1, "failed": 1}, 3, 2 / 3 * 100),
        ({"passed": "2", "errored": "2", "never_ran": 4}, 8, 25.0),
        ({"aborted": 1, "blocked": "1", "skipped": 1, "unknown": 1}, 4, 0.0),
        ({"passx": "5"}, 5, 100.0),
        ({name: 1 for name in COUNTERS}, 9, 2 / 9 * 100),
    ],
)
def test_total_and_success_rate(counts, total, rate):
    c = ResultCounter()
    for name, value in counts.items():
        setattr(c, name, value)
    assert c.total == total and type(c.total) is int
    assert c.success_rate == rate and type(c.success_rate) is float


def test_weight_before_and_after_assignment():
    c, other = ResultCounter(), ResultCounter()
    assert c.weight == 1.0 and "weight" not in vars(c)
    c.weight = 0.25
    assert (c.weight, other.weight, dict(c)["weight"]) == (0.25, 1.0, 0.25)


def test_dict_form():
    c = ResultCounter()
    c.passed, c.failed, c.never_ran, c.weight = "3", 1, "0", 0.5
    d = dict(c)
    assert list(d) == COUNTERS + ["total", "success_rate", "weight"]
    assert d == {**dict.fromkeys(COUNTERS, 0), "passed": 3, "failed": 1, "total": 4, "success_rate": 75.0,
                 "weight": 0.5}
    assert [type(v) for v in d.values()] == [int] * 10 + [float, float]
    assert xmlrpc.client.loads(xmlrpc.client.dumps((d,)))[0][0] == d


@pytest.mark.parametrize("key", ["nope", "keys", 0, None])
def test_unknown_key(key):
    with pytest.raises(KeyError):
        ResultCounter()[key]


class NoInit:
    pass


class Tail:
    def __init__(self):
        self.tail_ran = True
        super().__init__()


class Summary(NoInit, ResultCounter):
    def __init__(self):
        super().__init__()
        self.passed = 2


class Chained(NoInit, ResultCounter, Tail):
    pass


def test_cooperative_second_base():
    s = Summary()
    assert {name: getattr(s, name) for name in COUNTERS} == {**dict.fromkeys(COUNTERS, 0), "passed": 2}
    assert (s.total, s.success_rate, dict(s)["passed"]) == (2, 100.0, 2)
    assert Chained().tail_ran  # the counter hands on to the next constructor in line
    assert Chained().total == 0


# ---------------------------------------------------------------- result objects

ORDER = [Skipped, Passed, Blocked, Failed, Errored, Aborted]


@pytest.mark.parametrize("a, b", list(itertools.product(range(6), repeat=2)))
def test_sum_is_the_more_severe(a, b):
    assert ORDER[a] + ORDER[b] is ORDER[max(a, b)]


@pytest.mark.parametrize(
    "added, expected",
    [
        ([], Passed),
        ([Skipped], Passed),
        ([Failed, Skipped], Failed),
        ([Blocked], Blocked),
        ([Failed, Errored, Aborted, Blocked, Skipped], Aborted),
        ([Errored, Blocked], Errored),
    ],
)
def test_in_place_roll_up(added, expected):
    overall = Passed
    for result in added:
        overall += result
    assert overall is expected
    assert str(overall).upper() == repr(expected).upper()


@pytest.mark.parametrize("result", ORDER)
def test_text_forms_and_pickling(result):
    name = repr(result)
    assert str(result) == name.lower() and getattr(results, name) is result
    assert pickle.loads(pickle.dumps(result)) is result


@pytest.mark.parametrize("other", [1, "passed", None, ResultCounter()])
def test_adding_a_non_result_fails(other):
    with pytest.raises(TypeError):
        Passed + other
    with pytest.raises(TypeError):
        other + Passed


# ---------------------------------------------------------------- task log handler

LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (\w+) ([\w.]+): (.*)")


@pytest.fixture
def logger():
    lg = logging.getLogger("zelto.tavrin.test_family")
    lg.setLevel(logging.DEBUG)
    lg.propagate = False
    yield lg
    for h in list(lg.handlers):
        lg.removeHandler(h)
        h.close()


def test_task_log_handler_appends_lines(tmp_path, logger):
    path = tmp_path / "service.log"
    path.write_text("earlier line\n")
    handler = log.TaskLogHandler(str(path))
    assert isinstance(handler, logging.FileHandler) and handler.mode == "a"
    logger.addHandler(handler)
    messages = [("debug", "plain"), ("info", "caf\u00e9 100% <b> & 'q'"), ("error", "two\nlines")]
    for n, (level, message) in enumerate(messages, 1):
        getattr(logger.getChild("x"), level)(message)
        text = path.read_text(encoding="utf-8")  # readable at once, no close
        assert text.startswith("earlier line\n")
        assert text.endswith(message + "\n")
        assert len(LINE.findall(text)) == n
    lines = LINE.findall(path.read_text(encoding="utf-8"))
    assert lines == [(level.upper(), "zelto.tavrin.test_family.x", message.split("\n")[0])
                     for level, message in messages]


def test_task_log_handler_shared_after_fork(tmp_path, logger):
    path = tmp_path / "service.log"
    logger.addHandler(log.TaskLogHandler(str(path)))
    logger.info("parent before")
    child = multiprocessing.get_context("fork").Process(target=logger.info, args=("from the child",))
    child.start()
    child.join(30)
    logger.info("parent after")
    assert child.exitcode == 0
    assert [m for _, _, m in LINE.findall(path.read_text())] == ["parent before", "from the child", "parent after"]


# ---------------------------------------------------------------- logging mode, logger set-up, utilities

def test_logging_mode():
    assert [m.name for m in LoggingMode] == ["SingleFile", "FilePerTestcase"]
    assert LoggingMode.SingleFile == LoggingMode["SingleFile"] != LoggingMode.FilePerTestcase
    assert (LoggingMode.__module__, LoggingMode.__qualname__) == ("zelto.tavrin", "LoggingMode")
    assert pickle.loads(pickle.dumps(LoggingMode.FilePerTestcase)) is LoggingMode.FilePerTestcase


@pytest.mark.parametrize(
    "path, name",
    [("", ""), ("/logs/run.log", "run.log"), ("run.log", "run.log"), ("/logs/", ""), (None, "")],
)
def test_get_file_name(path, name):
    got = utils.get_file_name(path)
    assert got == name and type(got) is str


def test_get_file_size(tmp_path):
    path = tmp_path / "run.log"
    path.write_bytes(b"x" * 1234)
    size = utils.get_file_size(str(path))
    assert size == 1234 and type(size) is int
    with pytest.raises(OSError):
        utils.get_file_size(str(tmp_path / "missing.log"))


@pytest.mark.parametrize("title", ["Context Stack", "Kontekst-St\u00e4ck \u2713"])
def test_print_block(capsys, title):
    utils.print_block(title, "line one\nline two")
    head = f"=== {title} ==="
    bar = "=" * len(head)
    assert capsys.readouterr().out.splitlines() == [bar, head, bar, "line one", "line two", bar]


def test_setup_logger(tmp_path):
    root = logging.getLogger()
    handlers, level = list(root.handlers), root.level
    logsdir = tmp_path / "logs"
    try:
        setup_logger(str(logsdir))
        setup_logger(str(logsdir))  # a second call adds nothing
        setup_logger()
        added = [h for h in root.handlers if h not in handlers]
        assert [type(h) for h in added if isinstance(h, logging.FileHandler)] == [logging.FileHandler]
        logging.getLogger("test_family.setup_logger").warning("set up")
        assert (logsdir / "process.log").read_text().endswith("set up\n")
    finally:
        for h in root.handlers[:]:
            if h not in handlers:
                root.removeHandler(h)
                h.close()
        root.setLevel(level)
