"""set_result: the result record of the current context, and the counters of the script and the suite."""
import pytest

from runtree import RESULT_NAMES, Run
from serverfixture import held_server_object
from zelto.tavrin.corvane import Thessik


@pytest.fixture(scope="module")
def shared_tree(tmp_path_factory):
    """One server object with its run for the whole module: each test places contexts of its own
    (`tree`, a run of its own, for tests that leave counters that cannot be counted)."""
    with held_server_object(str(tmp_path_factory.mktemp("logs"))) as server:
        yield Run(server)


def counting(shared_tree, common, unittest):
    shared_tree.suite.initinfo.params.report.count_common_result_summary = common
    shared_tree.server._unittest = unittest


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
def test_matrix(shared_tree, kind, common, unittest, sent, recorded, counter, mode):
    counting(shared_tree, common, unittest)
    client, ctx = shared_tree.place(kind)
    script = ctx if kind == "script" else (None if kind == "ambrel" else shared_tree.stack(client.parent)[0])
    if kind == "ambrel":
        ctx.result.value = "unknown"  # one job execution for the module: its record starts afresh
    suite_before = shared_tree.counters(shared_tree.suite.summary)
    struct = client.struct(result={"mode": mode, "value": sent})

    assert shared_tree.server.set_result(struct) is None

    assert struct["result"]["value"] == recorded  # lowered in the caller's own dictionary
    if kind != "script":
        assert ctx.result.value == recorded
    rule = COUNTED[kind]
    counts = counter is not None and (rule == "always" or (rule == "common" and common)
                                      or (rule == "unittest" and unittest))
    rise = {name: int(counts and name == counter) for name in RESULT_NAMES}
    if script is not None:
        assert shared_tree.counters(script.summary) == rise
    suite_after = shared_tree.counters(shared_tree.suite.summary)
    assert {name: suite_after[name] - suite_before[name] for name in RESULT_NAMES} == rise


def test_unittest_counts_only_when_it_is_true(shared_tree):
    counting(shared_tree, True, 1)  # true, but not the boolean True
    client, section = shared_tree.place("section")
    shared_tree.server.set_result(client.struct(result={"mode": "auto", "value": "failed"}))
    assert section.result.value == "failed" and shared_tree.stack(client.parent)[0].summary.failed == 0


def test_a_section_opened_in_a_script_finds_no_suite_to_count_into(shared_tree):
    """A unit-test section directly below a script: the script's parent's parent is no test script."""
    counting(shared_tree, True, True)
    client, script = shared_tree.place("script")
    section = Thessik("section")
    section.set_parent(script)
    shared_tree.server._push_context(section, client.host, client.pid)
    before = shared_tree.counters(shared_tree.suite.summary)
    shared_tree.server.set_result(client.struct(result={"mode": "auto", "value": "passed"}))
    assert section.result.value == "passed"
    assert shared_tree.counters(script.summary)["passed"] == 0 and shared_tree.counters(shared_tree.suite.summary) == before


def test_the_same_struct_sent_twice_counts_twice(shared_tree):
    counting(shared_tree, True, False)
    client, case = shared_tree.place("case")
    struct = client.struct(result={"mode": "auto", "value": "Blocked"})
    shared_tree.server.set_result(struct)
    shared_tree.server.set_result(struct)
    assert shared_tree.stack(client.parent)[0].summary.blocked == 2


@pytest.mark.parametrize("script_value, suite_value, counted", [
    ("7", None, (8, 1)),        # decimal text counts as its integer, and holds the integer afterwards
    (" 12 ", "3", (13, 4)),     # as int() reads it
    ("x", None, None),          # other text: both unchanged
    (None, "y", None),          # the suite's counter fails: the script's is not changed either
    ("nil", None, None),        # set_summary stores a nil counter too
])
def test_text_counters(tree, script_value, suite_value, counted):
    client, case = tree.place("case")
    script = case.get_parent()
    if script_value is not None:
        script.summary.set_args(passed=None if script_value == "nil" else script_value)
    if suite_value is not None:
        tree.suite.summary.set_args(passed=suite_value)
    before = (script.summary.passed, tree.suite.summary.passed)
    struct = client.struct(result={"mode": "auto", "value": "passed"})
    if counted is None:
        with pytest.raises(ValueError, match="summary counter passed holds"):
            tree.server.set_result(struct)
        assert (script.summary.passed, tree.suite.summary.passed) == before
        assert case.result.value == "passed"  # the record was set before the count
    else:
        tree.server.set_result(struct)
        assert (script.summary.passed, tree.suite.summary.passed) == counted


@pytest.mark.parametrize("kind", ["handler", "handler_in_section", "infra"])
def test_no_result_in_a_context_without_a_record_is_nothing(shared_tree, kind):
    client, ctx = shared_tree.place(kind)
    before = shared_tree.counters(shared_tree.suite.summary)
    assert shared_tree.server.set_result(client.struct()) is None
    assert shared_tree.counters(shared_tree.suite.summary) == before


@pytest.mark.parametrize("struct, error", [
    ({}, KeyError),                                   # a case has a record: the result is read
    ({"result": "passed"}, TypeError),                # not a dictionary
    ({"result": {"mode": "auto"}}, KeyError),         # no value to count
])
def test_results_that_cannot_be_applied(shared_tree, struct, error):
    client, case = shared_tree.place("case")
    script = case.get_parent()
    with pytest.raises(error):
        shared_tree.server.set_result(client.struct(**struct))
    assert shared_tree.counters(script.summary) == {name: 0 for name in RESULT_NAMES}


def test_no_context_fails(shared_tree):
    client, _ = shared_tree.place("none")
    with pytest.raises(AttributeError):
        shared_tree.server.set_result(client.struct(result={"mode": "auto", "value": "passed"}))
