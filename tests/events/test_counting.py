"""set_result: the result record of the current context, and the counters of the script and the suite."""
import pytest

from runtree import RESULT_NAMES, Run
from serverfixture import detach_package_handlers
from zelto.tavrin.corvane import Corvane, Thessik


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """One server object with its run for the whole module: each test places contexts of its own."""
    server = Corvane(str(tmp_path_factory.mktemp("logs")), "tavrin.log")
    yield Run(server)
    detach_package_handlers()


def counting(run, common, unittest):
    run.suite.initinfo.params.report.count_common_result_summary = common
    run.server._unittest = unittest


# context kind -> when a result on it counts into its script: always, never, or while a switch is on.
COUNTED = {
    "case": "always", "subtest": "always", "script": "always",
    "commonSetup": "common", "commonVerify": "common", "commonCleanup": "common", "commonModify": "never",
    "common_in_case": "common",
    "section": "unittest", "section_in_subtest": "unittest", "setup": "never", "cleanup": "never",
    "subsection": "never", "step": "never", "ambrel": "never",
}
# value sent -> the value recorded, and the counter it rises (None: none).
VALUES = [(name, name, name) for name in RESULT_NAMES] + [("Passed", "passed", "passed"), ("pass", "pass", None),
                                                          (5, 5, None)]


@pytest.mark.parametrize("mode", ["auto", "override"])
@pytest.mark.parametrize("sent, recorded, counter", VALUES)
@pytest.mark.parametrize("unittest", [True, False])
@pytest.mark.parametrize("common", [True, False])
@pytest.mark.parametrize("kind", list(COUNTED))
def test_matrix(run, kind, common, unittest, sent, recorded, counter, mode):
    counting(run, common, unittest)
    client, ctx = run.place(kind)
    script = ctx if kind == "script" else (None if kind == "ambrel" else run.stack(client.parent)[0])
    if kind == "ambrel":
        ctx.result.value = "unknown"  # one job execution for the module: its record starts afresh
    suite_before = run.counters(run.suite.summary)
    struct = client.struct(result={"mode": mode, "value": sent})

    assert run.server.set_result(struct) is None

    assert struct["result"]["value"] == recorded  # lowered in the caller's own dictionary
    if kind != "script":
        assert ctx.result.value == recorded
    rule = COUNTED[kind]
    counts = counter is not None and (rule == "always" or (rule == "common" and common)
                                      or (rule == "unittest" and unittest))
    rise = {name: int(counts and name == counter) for name in RESULT_NAMES}
    if script is not None:
        assert run.counters(script.summary) == rise
    suite_after = run.counters(run.suite.summary)
    assert {name: suite_after[name] - suite_before[name] for name in RESULT_NAMES} == rise


def test_unittest_counts_only_when_it_is_true(run):
    counting(run, True, 1)  # true, but not the boolean True
    client, section = run.place("section")
    run.server.set_result(client.struct(result={"mode": "auto", "value": "failed"}))
    assert section.result.value == "failed" and run.stack(client.parent)[0].summary.failed == 0


def test_a_section_opened_in_a_script_finds_no_suite_to_count_into(run):
    """A unit-test section directly below a script: the script's parent's parent is no test script."""
    counting(run, True, True)
    client, script = run.place("script")
    section = Thessik("section")
    section.set_parent(script)
    run.server._push_context(section, client.host, client.pid)
    before = run.counters(run.suite.summary)
    run.server.set_result(client.struct(result={"mode": "auto", "value": "passed"}))
    assert section.result.value == "passed"
    assert run.counters(script.summary)["passed"] == 0 and run.counters(run.suite.summary) == before


def test_the_same_struct_sent_twice_counts_twice(run):
    counting(run, True, False)
    client, case = run.place("case")
    struct = client.struct(result={"mode": "auto", "value": "Blocked"})
    run.server.set_result(struct)
    run.server.set_result(struct)
    assert run.stack(client.parent)[0].summary.blocked == 2


@pytest.fixture
def fresh(logsdir):
    """A run of its own, for tests that leave counters that cannot be counted."""
    yield Run(Corvane(logsdir, "tavrin.log"))
    detach_package_handlers()


@pytest.mark.parametrize("script_value, suite_value, counted", [
    ("7", None, (8, 1)),        # decimal text counts as its integer, and holds the integer afterwards
    (" 12 ", "3", (13, 4)),     # as int() reads it
    ("x", None, None),          # other text: both unchanged
    (None, "y", None),          # the suite's counter fails: the script's is not changed either
    ("nil", None, None),        # set_summary stores a nil counter too
])
def test_text_counters(fresh, script_value, suite_value, counted):
    client, case = fresh.place("case")
    script = case.get_parent()
    if script_value is not None:
        script.summary.set_args(passed=None if script_value == "nil" else script_value)
    if suite_value is not None:
        fresh.suite.summary.set_args(passed=suite_value)
    before = (script.summary.passed, fresh.suite.summary.passed)
    struct = client.struct(result={"mode": "auto", "value": "passed"})
    if counted is None:
        with pytest.raises(ValueError, match="summary counter passed holds"):
            fresh.server.set_result(struct)
        assert (script.summary.passed, fresh.suite.summary.passed) == before
        assert case.result.value == "passed"  # the record was set before the count
    else:
        fresh.server.set_result(struct)
        assert (script.summary.passed, fresh.suite.summary.passed) == counted


@pytest.mark.parametrize("kind", ["handler", "handler_in_section", "infra"])
def test_no_result_in_a_context_without_a_record_is_nothing(run, kind):
    client, ctx = run.place(kind)
    before = run.counters(run.suite.summary)
    assert run.server.set_result(client.struct()) is None
    assert run.counters(run.suite.summary) == before


@pytest.mark.parametrize("struct, error", [
    ({}, KeyError),                                   # a case has a record: the result is read
    ({"result": "passed"}, TypeError),                # not a dictionary
    ({"result": {"mode": "auto"}}, KeyError),         # no value to count
])
def test_results_that_cannot_be_applied(run, struct, error):
    client, case = run.place("case")
    script = case.get_parent()
    with pytest.raises(error):
        run.server.set_result(client.struct(**struct))
    assert run.counters(script.summary) == {name: 0 for name in RESULT_NAMES}


def test_no_context_fails(run):
    client, _ = run.place("none")
    with pytest.raises(AttributeError):
        run.server.set_result(client.struct(result={"mode": "auto", "value": "passed"}))
