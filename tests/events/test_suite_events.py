"""Suite, job-execution and test-script events: what they record in the tree (a Corvane served from a
thread of this process, called over loopback)."""
import pytest

from eventkit import LOG
from zelto.tavrin import LoggingMode

SUITE = dict(name="nightly", submitter="sub", user="usr", archivefile="a.zip")
ALREADY = "INVALID_OPERATION. Cannot ' start testsuite already exists' in None."


def test_start_testsuite_replaces_the_unstarted_suite(bare):
    first = bare.suite
    assert bare.send(bare.root, "start_testsuite", **SUITE) is None
    suite = bare.suite
    assert suite is not first and suite.isstarted()
    info = suite.initinfo
    assert (info.name, info.jobid, info.submitter, info.user) == ("nightly", "nightly", "sub", "usr")
    assert suite.archivefile == "a.zip" and suite.get_parent() is None
    assert bare.stack(bare.root) == [suite]
    assert bare.send(bare.root, "stop_testsuite", result={"mode": "auto", "value": "passed"}) is None
    assert suite.isstopped() and bare.stack(bare.root) == []


@pytest.mark.parametrize("mode", ["strict", "lenient"])
@pytest.mark.parametrize("name", ["nightly", "", None])
def test_a_started_suite_is_never_replaced(bare, mode, name):
    bare.mode(mode)
    bare.send(bare.root, "start_testsuite", **dict(SUITE, name=name))
    suite = bare.suite
    bare.send(bare.root, "stop_testsuite")
    other = bare.client()
    bare.log.skip()
    if mode == "strict":
        assert bare.fault(other, "start_testsuite", **SUITE) == (111, "In process %s on testhost: %s"
                                                                 % (other.pid, ALREADY))
    else:
        assert bare.send(other, "start_testsuite", **SUITE) is None
    assert bare.log.new_warnings() == [ALREADY]
    assert bare.suite is suite and suite.initinfo.name == name and bare.stack(other) == []
    assert not bare.corvane._clients.find_client(other.host, other.pid).terminated


def test_the_job_execution_starts_once(run):
    suite, ambrel = run.suite, run.suite.ambrel
    assert ambrel.isstarted() and ambrel.get_parent() is suite
    assert run.stack(run.root) == [suite, ambrel]
    assert run.send(run.root, "stop_ambrel") is None
    assert ambrel.isstopped() and run.stack(run.root) == [suite]
    assert run.send(run.root, "start_ambrel") is None  # stopped: never reopened, nothing pushed
    assert run.stack(run.root) == [suite] and run.log.new_warnings() == []


@pytest.mark.parametrize("scripts, members, weight", [
    (3, {}, 0.5), (3, {"num_tasks": 0}, 0.5), (3, {"num_tasks": -1}, 0.5), (3, {"num_tasks": 4}, 0.75),
    (2, {"num_tasks": 2}, 1.0), (3, {"num_tasks": True}, 3.0), (1, {"num_tasks": 2.5}, 0.4)])
def test_stop_ambrel_sets_the_weight(run, scripts, members, weight):
    run.suite.summary.weight = 0.5
    for _ in range(scripts):
        c = run.client()
        run.send(c, "start_testscript")
        run.send(c, "stop_testscript")
    assert run.send(run.root, "stop_ambrel", **members) is None
    assert run.suite.summary.weight == weight and run.suite.ambrel.isstopped()


def test_a_num_tasks_that_cannot_be_compared_fails_before_the_stop(run):
    run.suite.summary.weight = 0.5
    code, text = run.fault(run.root, "stop_ambrel", num_tasks="4")
    assert code == 1 and "TypeError" in text
    assert run.suite.summary.weight == 0.5 and not run.suite.ambrel.isstopped()
    assert run.current(run.root) is run.suite.ambrel


@pytest.mark.parametrize("members, mode", [
    ({"logging": "filepertestcase"}, LoggingMode.FilePerTestcase), ({"logging": "FilePerTestcase"}, LoggingMode.SingleFile),
    ({"logging": "single"}, LoggingMode.SingleFile), ({"logging": ""}, LoggingMode.SingleFile),
    ({}, LoggingMode.SingleFile)])
def test_start_testscript_logging_mode(run, members, mode):
    c = run.client()
    assert run.send(c, "start_testscript", logfilepath="s.log", **members) is None
    script, = run.scripts
    assert script.get_logging_mode() == mode and script.initinfo.logfile.filepath == "s.log"
    assert script.get_parent() is run.suite.ambrel and run.stack(c) == [script] and not script.isstarted()


@pytest.mark.parametrize("members, taskid", [({}, ""), ({"taskid": ""}, ""), ({"taskid": "7"}, "7")])
def test_start_testscript_task_id(run, members, taskid):
    c = run.client()
    run.send(c, "start_testscript", logfilepath="s.log", **members)
    assert run.scripts[0].taskid == taskid


def test_scripts_are_never_merged_and_stop_sets_no_result(run):
    c = run.client()
    for _ in range(2):
        assert run.send(c, "start_testscript", logfilepath="s.log", taskid="7") is None
        assert run.send(c, "stop_testscript", result={"mode": "override", "value": "failed"}) is None
    first, second = run.scripts
    assert first is not second and first.isstopped() and second.isstopped() and run.stack(c) == []
    assert first.summary.failed == 0 and run.suite.summary.failed == 0


def test_a_stop_in_an_inherited_context_stops_it_without_popping(run):
    child = run.client()
    suite, ambrel = run.suite, run.suite.ambrel
    assert run.send(child, "stop_ambrel") is None
    assert ambrel.isstopped() and run.stack(run.root) == [suite, ambrel] and run.stack(child) == []
    # The root still finds the job execution, so its stop of the suite is refused.
    assert run.fault(run.root, "stop_testsuite")[0] == 111


def test_the_script_and_everything_in_it_need_a_registered_live_client(run):
    stranger = run.client()
    run.proxy.stop_client(stranger.host, stranger.pid)
    for who in (stranger, type(stranger)("999")):
        code, text = run.fault(who, "start_testscript", logfilepath=LOG)
        assert code == 108 and "not registered" in text
    assert run.scripts == []
