"""Test-case, subtest, section, common-section, subsection and step events: what they record in the
tree, the calls they make to set_result and set_attribute, and their log lines."""
import pytest

from eventkit import EVENTS, LOG, Run
from serverfixture import fault_of
from zelto.tavrin import corvane


def script_of(run, *more):
    """A fresh client with its own script open, and then the starts `more` (event, members)."""
    c = run.client()
    run.send(c, "start_testscript")
    for event, members in more:
        assert run.send(c, event, **members) is None, event
    return c, run.scripts[-1]


CASE = ("start_testcase", dict(tcid="tc1", logfilepath=LOG))
SUBTEST = ("start_subtest", dict(subtcid="st1", logfilepath=LOG))
SECTION = ("start_thessik", dict(sectionid="sec1", logfilepath=LOG))
COMMON = ("start_commonsetup", dict(logfilepath="common.log"))


def test_the_24_events_are_remote_and_logged(run):
    rows = {row[0]: row for row in corvane._OPERATIONS}
    listed = run.proxy.system.listMethods()
    assert [e for e in EVENTS if rows[e][1:3] != (True, True) or e not in listed] == []


@pytest.mark.parametrize("members, name", [({}, "tc1"), ({"name": "Login works"}, "Login works")])
def test_start_and_stop_testcase(run, members, name):
    c, script = script_of(run)
    assert run.send(c, "start_testcase", tcid="tc1", logfilepath=LOG, **members) is None
    case, = script.testcases
    assert case.name == name and case.get_parent() is script and not case.isstarted()
    assert run.stack(c) == [script, case]
    assert run.send(c, "stop_testcase") is None
    assert case.isstopped() and run.stack(c) == [script]


@pytest.mark.parametrize("members, name", [({}, "st1"), ({"name": "Retry"}, "Retry")])
def test_start_and_stop_subtest(run, members, name):
    c, script = script_of(run, CASE)
    assert run.send(c, "start_subtest", subtcid="st1", logfilepath=LOG, **members) is None
    case, = script.testcases
    subtest, = case.subtests
    assert subtest.name == name and subtest.get_parent() is case and not subtest.isstarted()
    assert run.send(c, "stop_subtest") is None
    assert subtest.isstopped() and run.stack(c) == [script, case]


def test_the_same_ids_at_other_places_are_new_elements(run):
    for _ in range(2):
        script_of(run, CASE, SUBTEST)
    cases = [script.testcases[0] for script in run.scripts]
    subtests = [case.subtests[0] for case in cases]
    assert len(set(map(id, cases))) == 2 and [s.get_parent() for s in subtests] == cases


@pytest.mark.parametrize("chain, sectionid, tag", [
    ([CASE], "sec1", "section"), ([CASE, SUBTEST], "setup", "setup"), ([CASE], "cleanup", "cleanup"),
    ([CASE], "commonVerify", "commonVerify")])
def test_start_thessik_in_a_test_case_or_subtest(run, chain, sectionid, tag):
    c, script = script_of(run, *chain)
    parent = run.current(c)
    assert run.send(c, "start_thessik", sectionid=sectionid, logfilepath=LOG, description="d") is None
    section, = parent.sections
    assert (section.tag, section.name, section.extra["description"]) == (tag, sectionid, "d")
    assert section.get_parent() is parent and run.current(c) is section and not section.isstarted()
    assert run.send(c, "stop_thessik") is None and section.isstopped() and run.current(c) is parent


@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_a_script_takes_only_the_common_sections(run, mode):
    run.mode(mode)
    c, script = script_of(run)
    assert run.send(c, "start_thessik", sectionid="commonModify", logfilepath=LOG) is None
    section, = script.commonModify
    assert section.get_parent() is script and run.current(c) is section
    run.send(c, "stop_thessik")
    run.log.skip()
    message = ("INVALID_START_REQUEST. Cannot start <class 'zelto.tavrin.testscript.thessik.Thessik'> context "
               "inside TestScript.")
    if mode == "strict":
        assert run.fault(c, "start_thessik", sectionid="sec1", logfilepath=LOG) == (
            111, "In process %s on testhost: %s" % (c.pid, message))
        assert script.isstopped() and run.stack(c) == []
    else:
        assert run.send(c, "start_thessik", sectionid="sec1", logfilepath=LOG) is None
        assert run.stack(c) == [script]
    assert run.log.new_warnings() == [message]
    assert [len(getattr(script, tag)) for tag in ("commonSetup", "commonVerify", "commonModify",
                                                  "commonCleanup")] == [0, 0, 1, 0]


@pytest.mark.parametrize("tag", ["commonSetup", "commonVerify", "commonCleanup", "commonModify"])
@pytest.mark.parametrize("own_stop", [True, False])
def test_common_sections(run, tag, own_stop):
    c, script = script_of(run)
    assert run.send(c, "start_" + tag.lower(), logfilepath=LOG, sectionid="mine") is None
    section, = getattr(script, tag)
    assert (section.tag, section.name) == (tag, tag)
    assert section.get_parent() is script and run.current(c) is section
    assert run.send(c, "stop_" + tag.lower() if own_stop else "stop_thessik") is None
    assert section.isstopped() and run.stack(c) == [script]


@pytest.mark.parametrize("event", ["start_commonsetup", "start_commoncleanup"])
def test_common_starts_check_the_section_table_too(run, event):
    c, script = script_of(run)
    code, text = run.fault(c, event, logfilepath=LOG, extra="not a dict")
    assert code == 1 and "TypeMismatchError" in text
    assert script.commonSetup == script.commonCleanup == [] and run.stack(c) == [script]


def test_common_events_nest_their_log_lines(run):
    c, script = script_of(run)
    run.log.skip()
    run.send(c, "start_commonverify")
    run.send(c, "stop_commonverify")
    marks = [line.split(": ", 1)[1] for line in run.log.new_lines() if "###############" in line]
    entering, exiting = "############### Entering %s ###############", "############### Exiting %s  ###############"
    assert marks == [entering % "start_commonverify", entering % "start_thessik", exiting % "start_thessik",
                     exiting % "start_commonverify", entering % "stop_commonverify", entering % "stop_thessik",
                     exiting % "stop_thessik", exiting % "stop_commonverify"]


@pytest.mark.parametrize("members, path", [({}, "common.log"), ({"logfilepath": "own.log"}, "own.log"),
                                           ({"logfilepath": ""}, ""), ({"logfilepath": None}, None)])
def test_start_verrick_log_path(run, members, path):
    c, script = script_of(run, COMMON)
    section = script.commonSetup[0]
    assert run.send(c, "start_verrick", name="sub1", **members) is None
    sub, = section.verricks
    assert sub.name == "sub1" and sub.get_parent() is section and run.current(c) is sub
    assert sub.logfile.filepath == path
    assert run.send(c, "stop_verrick") is None and sub.isstopped() and run.current(c) is section


STEP = dict(index="0", logfilepath=LOG, continue_=False)


def test_steps_nest_and_stop_innermost_first(run):
    c, script = script_of(run, CASE, SECTION)
    section = run.current(c)
    for n in (1, 2, 3):
        assert run.send(c, "start_quorra", id="s%d" % n, name="step %d" % n, **STEP) is None
    s1, = section.quorras
    s2, = s1.quorras
    s3, = s2.quorras
    assert [s.get_parent() for s in (s1, s2, s3)] == [section, s1, s2] and run.current(c) is s3
    for expected_current, stopped in [(s2, s3), (s1, s2), (section, s1)]:
        assert run.send(c, "stop_quorra") is None
        assert stopped.isstopped() and run.current(c) is expected_current
    assert not section.isstopped()


def test_a_step_without_clienthost_fails_before_anything(run):
    c, script = script_of(run, CASE, SECTION)
    section = run.current(c)
    for missing in ("clienthost", "pid"):
        struct = dict(c.struct(id="s1", name="s1", **STEP))
        del struct[missing]
        code, text = fault_of(run.proxy.start_quorra, struct)
        assert code == 1 and "KeyError" in text and missing in text
    assert section.quorras == [] and run.current(c) is section


@pytest.mark.parametrize("result", [{"mode": "Override", "value": "PASSED"}, {"value": "failed"}])
def test_a_step_keeps_its_result_as_sent(run, result):
    c, script = script_of(run, CASE, SECTION)
    run.send(c, "start_quorra", id="s1", name="s1", **STEP)
    step = run.current(c)
    assert run.send(c, "stop_quorra", result=result) is None
    assert step.result.value == result["value"] and step.isstopped()
    assert script.summary.passed == script.summary.failed == 0 == run.suite.summary.passed


# ---------------------------------------------------------------------------
# set_result and set_attribute are the server's own operations, reached by name.

class Recording(corvane.Corvane):
    """Records what reaches set_result and set_attribute, with the client's current context at the call."""

    fail_with = None

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.seen = []

    def set_result(self, kwargs):
        if self.fail_with:
            raise self.fail_with
        cur = self._get_current_context(kwargs["clienthost"], kwargs["pid"])
        self.seen.append(("set_result", cur, cur.isstopped(), kwargs))

    def set_attribute(self, kwargs):
        self.seen.append(("set_attribute", self._get_current_context(kwargs["clienthost"], kwargs["pid"]),
                          kwargs))


@pytest.fixture
def recording(threaded_server, server_object_factory):
    return Run(threaded_server(server_object_factory(cls=Recording))).open_run()


RESULT = {"mode": "override", "value": "Failed"}
CLOSES = [  # chain of starts, the stop, whether the result reaches set_result
    ([CASE], "stop_testcase", True), ([CASE, SUBTEST], "stop_subtest", True), ([CASE, SECTION], "stop_thessik", True),
    ([COMMON], "stop_commonsetup", True), ([("start_commonverify", {"logfilepath": LOG})], "stop_commonverify", True),
    ([COMMON, ("start_verrick", {"name": "sub1"})], "stop_verrick", True), ([], "stop_testscript", False)]


@pytest.mark.parametrize("chain, stop, reaches", CLOSES)
@pytest.mark.parametrize("result", [RESULT, None])
def test_a_carried_result_goes_to_set_result_once_before_the_stop(recording, chain, stop, reaches, result):
    c, script = script_of(recording, *chain)
    element = recording.current(c)
    struct = c.struct(result=result)
    assert getattr(recording.corvane, stop)(struct) is None
    assert recording.corvane.seen == ([("set_result", element, False, struct)] if reaches else [])
    assert recording.corvane.seen == [] or recording.corvane.seen[0][3] is struct
    assert element.isstopped() and element not in recording.stack(c)


@pytest.mark.parametrize("chain, stop, reaches", CLOSES[:1] + CLOSES[5:6])
def test_without_result_set_result_is_not_called(recording, chain, stop, reaches):
    c, script = script_of(recording, *chain)
    assert recording.send(c, stop) is None and recording.corvane.seen == []


def test_a_failing_set_result_leaves_the_element_open(recording):
    c, script = script_of(recording, CASE)
    case = recording.current(c)
    recording.corvane.fail_with = ValueError("bad result")
    code, text = recording.fault(c, "stop_testcase", result=RESULT)
    assert code == 1 and "bad result" in text
    assert not case.isstopped() and recording.current(c) is case


def test_a_common_setup_description_goes_through_set_attribute(recording):
    c, script = script_of(recording)
    assert recording.send(c, "start_commonsetup", logfilepath=LOG, description="prepare") is None
    section, = script.commonSetup
    (name, cur, struct), = recording.corvane.seen
    assert (name, cur) == ("set_attribute", section)
    assert list(struct.items()) == [("pid", c.pid), ("clienthost", c.host), ("description", "prepare")]
    recording.send(c, "stop_commonsetup")
    # A lenient duplicate leaves the script current: the description goes there.
    recording.mode("lenient")
    assert recording.send(c, "start_commonsetup", logfilepath=LOG, description="again") is None
    assert recording.corvane.seen[-1][:2] == ("set_attribute", script)
    assert [e for e, *_ in recording.corvane.seen] == ["set_attribute"] * 2


@pytest.mark.parametrize("event", ["start_commonverify", "start_commoncleanup", "start_commonmodify"])
def test_other_common_starts_leave_the_description_to_the_section(recording, event):
    c, script = script_of(recording)
    recording.send(c, event, logfilepath=LOG, description="d")
    assert recording.corvane.seen == [] and recording.current(c).extra["description"] == "d"
