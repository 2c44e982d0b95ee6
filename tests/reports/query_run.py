"""One run tree for the query and run-report tests, built in process on a Corvane
through the element classes and containers the way the server's events build
it, with the client tree standing in the contexts the tests ask from.

Script T-1: common setup (two subsections, steps three deep), common verify,
test case tc1 (two subtests, three sections of which two share a start time),
test case tc2 (empty name, one subtest, no sections), common cleanup.
Script "order": one test case. Script T-3: nothing run in it."""
import datetime

import pytest

from clock import Clock
from sample_runs import START, patch_clock
from serverfixture import held_server_object
from zelto.tavrin import LoggingMode
from zelto.tavrin.testscript import TestScript

# Client identities and where they stand.
HOST = "qhost"
SUITE_CLIENT = "100"     # the test suite
AMBREL_CLIENT = "101"    # the job execution
SCRIPT_CLIENT = "102"    # script T-1
SECTION_CLIENT = "103"   # section "verify" of tc1
CASE_CLIENT = "104"      # tc1
CHILD_CLIENT = "105"     # child of CASE_CLIENT, own stack empty
IDLE_CLIENT = "106"      # registered, no context anywhere on its path
OTHER_SCRIPT_CLIENT = "107"  # script "order"


def at(clock, seconds):
    """Set the clock to START plus `seconds`."""
    clock.now = START + datetime.timedelta(seconds=seconds)


def result(element, word):
    element.result.set_args(mode="override", value=word)


def steps(owner, names, word="passed"):
    """A chain of steps, each inside the one before: owner > names[0] > names[1] ..."""
    made = []
    for i, name in enumerate(names):
        step = owner.add_quorra(id=str(i), name=name, index=str(i + 1))
        step.set_parent(owner)
        result(step, word)
        made.append(step)
        owner = step
    return made


def add_script(suite, logsdir, taskid, name):
    script = TestScript("%s/%s.log" % (logsdir, taskid), LoggingMode.SingleFile)
    suite.ambrel.add_testscript(script, taskid)
    script.set_parent(suite.ambrel)
    script.initinfo.script.name = name
    return script


def common(script, tag, clock, seconds, word, **kw):
    at(clock, seconds)
    section = script.add_thessik(sectionid=tag, **kw)
    section.set_parent(script)
    result(section, word)
    return section


def build(server, logsdir, clock):
    """The run tree on `server` (a Corvane); returns the elements the tests name."""
    tree = {}
    suite = server._tavrin.testsuite
    at(clock, 0)
    suite.start()
    suite.initinfo.set_args(name="nightly", jobid="nightly", testbed="bed-7", release="r2", image="img.bin")
    suite.initinfo.params.cli = "run --all"
    suite.ambrel.set_parent(suite)
    suite.ambrel.start()
    tree["suite"], tree["ambrel"] = suite, suite.ambrel

    s1 = tree["T-1"] = add_script(suite, logsdir, "T-1", "")
    s1.initinfo.script.path = ""
    s1.initinfo.script.version = "1.4"
    s1.initinfo.pargs = "-v"
    setup = tree["setup"] = common(s1, "commonSetup", clock, 1, "passed",
                                   extra={"module": "pkg.alpha.mod", "description": "prepare"})
    setup.logfile.filepath = "%s/T-1.log" % logsdir
    setup.logfile.attrs.update(begin=0, size=120)
    at(clock, 3)
    connect = setup.add_verrick(name="connect", xref={"file": "lab/connect.py"})
    connect.set_parent(setup)
    result(connect, "passed")
    tree["deep"] = steps(connect, ["open", "login", "shell"])
    connect.runinfo.set_args(diag="link up")
    at(clock, 2)
    load = setup.add_verrick(name="load")
    load.set_parent(setup)
    result(load, "failed")
    load.runinfo.set_args(comment="config pushed", error="line 12 rejected",
                          pause={"condition": "on error", "pausefile": "/tmp/pause"})

    verify = common(s1, "commonVerify", clock, 4, "passed")
    verify.xref.file = ""

    at(clock, 5)
    tc1 = tree["tc1"] = s1.add_testcase(tcid="tc1", name="login", logfilepath="%s/T-1.log" % logsdir,
                                        xref={"file": "lib/run_check.py"}, description="  checks login \n",
                                        swversion="21.4", hwversion="MX204")
    tc1.set_parent(s1)
    tc1.initinfo.logfile.filepath = "%s/T-1.log" % logsdir  # as start_logfile records it
    tc1.initinfo.logfile.attrs.update(begin=120, size=3 * 2 ** 31)
    tc1.extra["module"] = "pkg.beta.mod"
    for sub_id, sub_name, word in (("s1", "ipv4", "passed"), ("s2", "", "failed")):
        sub = tc1.add_subtest(subtcid=sub_id, name=sub_name, logfilepath="x.log")
        sub.set_parent(tc1)
        result(sub, word)
    for seconds, section_name, word in ((7, "setup", "passed"), (7, "verify", "failed"), (6, "early", "passx")):
        at(clock, seconds)
        section = tc1.add_thessik(sectionid=section_name, name=section_name, logfilepath="x")
        section.set_parent(tc1)
        result(section, word)
        tree["section " + section_name] = section
    tree["section verify"].logfile.filepath = "logs/tc1.log"
    tree["section verify"].logfile.attrs.update(begin=2 ** 31 - 1, size=-2 ** 31)
    steps(tree["section verify"], ["check"], "failed")
    result(tc1, "failed")

    at(clock, 8)
    tc2 = tree["tc2"] = s1.add_testcase(tcid="tc2", logfilepath="tc2.log")
    tc2.set_parent(s1)
    tc2.initinfo.name = ""
    tc2.initinfo.logfile.filepath = "tc2.log"
    sub = tc2.add_subtest(subtcid="s3", name="s3", logfilepath="x.log")
    sub.set_parent(tc2)
    result(sub, "blocked")
    result(tc2, "never_ran")

    cleanup = common(s1, "commonCleanup", clock, 9, "errored")
    cleanup.xref.file = ""

    s2 = tree["order"] = add_script(suite, logsdir, "order", "other.py")
    at(clock, 10)
    other = s2.add_testcase(tcid="o1", name="o1", logfilepath="o.log")
    other.set_parent(s2)
    other.initinfo.logfile.filepath = "o.log"
    result(other, "passed")

    tree["T-3"] = add_script(suite, logsdir, "T-3", "named.py")

    for summary in (s1.summary, suite.summary):
        summary.passed += 1
        summary.failed += 2
    suite.summary.weight = 0.5

    # The client tree.
    stand = [
        (SUITE_CLIENT, None, [suite]),
        (AMBREL_CLIENT, None, [suite, suite.ambrel]),
        (SCRIPT_CLIENT, None, [suite, suite.ambrel, s1]),
        (SECTION_CLIENT, None, [suite, suite.ambrel, s1, tc1, tree["section verify"]]),
        (CASE_CLIENT, None, [suite, suite.ambrel, s1, tc1]),
        (CHILD_CLIENT, CASE_CLIENT, []),
        (IDLE_CLIENT, None, []),
        (OTHER_SCRIPT_CLIENT, None, [suite, suite.ambrel, s2]),
    ]
    server.register_client(HOST, "1", "", "")
    for pid, parent, contexts in stand:
        server.register_client(HOST, pid, HOST, parent or "1")
        for ctx in contexts:
            server._push_context(ctx, HOST, pid)
    return tree


def prepare(server):
    """Build the run tree on `server` at fixed times (for a server about to be started)."""
    clock = Clock(START)
    with pytest.MonkeyPatch.context() as mp:
        patch_clock(mp, clock)
        return build(server, server._logsdir, clock)


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """(server, tree): the run tree on a Corvane in this process, shared by a module's tests."""
    with held_server_object(str(tmp_path_factory.mktemp("run"))) as server:
        yield server, prepare(server)


def client(pid, **members):
    return dict(clienthost=HOST, pid=pid, **members)
