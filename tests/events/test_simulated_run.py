"""A whole run reported by real client processes registered below each other, in both modes: the job runner
(this process) with its clean, kvl and init information, one script process with a common set-up and a test
case, another whose test case fails after its subtest passed while two processes report sections in it."""
import json
import os
import subprocess
import sys

import pytest

from runtree import LOG
from serverfixture import Client

HOST = "runhost"
CLIENT = os.path.join(os.path.dirname(__file__), "plan_client.py")
XREF = dict(file="/init/info/file", line=30)
CASE_INITINFO = dict(
    name="initinfo_name", description="initinfo_description", fwversion="initinfo_fwversion",
    hwversion="initinfo_hwversion", swversion="initinfo_swversion", tstversion="initinfo_tstversion",
    interface="initinfo_interface", platform="platform", pargs="initinfo_pargs", jov="initinfo_jov",
    logfile=dict(begin="55", size="10"), xref=XREF, id=dict(variance="id_variance", testplan="id_testplan"))


def plan(pid, parent, steps):
    return dict(host=HOST, pid=pid, parent=[HOST, parent], steps=steps)


SCRIPT_A = plan("a", "r", [
    ["start_testscript", dict(logfilepath=LOG)],
    ["set_initinfo", dict(script=dict(version="1.1"))],
    ["start_commonsetup", dict(logfilepath=LOG)],
    ["start_verrick", dict(name="comsubsec1")],
    ["stop_verrick", {}],
    ["stop_commonsetup", {}],
    ["start_testcase", dict(tcid="some_tc_id1", logfilepath=LOG, comment="starting")],
    ["set_initinfo", CASE_INITINFO],
    ["set_result", dict(result=dict(mode="override", value="passed"))],
    ["add_pivrin", dict(name="aPivrinName", value="aSuperValue")],
    ["start_pretestcasehandler", dict(name="apretestcasehandler")],
    ["stop_pretestcasehandler", {}],
    ["start_thessik", dict(sectionid="aTestcaseSection", logfilepath=LOG, xref=XREF)],
    ["add_checkpoint", dict(name="aTestcaseaCheckpoint", result="Pass")],
    ["add_checkpoint", dict(name="aTestcaseCheckpoint2", result="Pass")],
    ["stop_thessik", {}],
    ["stop_testcase", {}],
    ["stop_testscript", {}],
])


def section_process(pid):
    return plan(pid, "b", [["start_thessik", dict(sectionid="sec-" + pid, logfilepath=LOG, xref=XREF)],
                           ["add_checkpoint", dict(name="cp", result="Pass")],
                           ["stop_thessik", dict(result=dict(mode="auto", value="passed"))]])


SCRIPT_B = plan("b", "r", [
    ["start_testscript", dict(logfilepath=LOG)],
    ["start_testcase", dict(tcid="tc_b", logfilepath=LOG)],
    ["start_subtest", dict(subtcid="st_b", logfilepath=LOG)],
    ["spawn", [section_process("b1"), section_process("b2")]],
    ["stop_subtest", dict(result=dict(mode="auto", value="passed"))],
    ["stop_testcase", dict(result=dict(mode="auto", value="failed"))],
    ["stop_testscript", {}],
])


@pytest.fixture(params=["strict", "lenient"])
def served(request, threaded_server):
    running = threaded_server(mode=request.param)
    processes = []
    yield running, processes
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait(10)


def run_processes(running, processes, *plans):
    """Start the plans as client processes, all at once; wait for them (bounded)."""
    for p in plans:
        processes.append(subprocess.Popen([sys.executable, CLIENT, json.dumps(dict(p, port=running.port))],
                                          stderr=subprocess.PIPE, text=True))
    for process in processes[-len(plans):]:
        _, err = process.communicate(timeout=120)
        assert process.returncode == 0, err


def counters(summary):
    return {n: getattr(summary, n) for n in ("passed", "failed", "skipped", "errored") if getattr(summary, n)}


def test_simulated_run(served):
    running, processes = served
    proxy = running.proxy()
    runner = Client("r", host=HOST)
    runner.register(proxy)
    send = lambda event, **members: getattr(proxy, event)(runner.struct(**members))

    assert send("start_testsuite", name="job1", submitter="aSubmitter", user="aUser",
                archivefile="somedir/somefile.log") is None
    send("add_kvl_packages", packages=[["aLinkPackage", "1.1"], ["quennic", "1.2"]])
    send("start_clean")
    send("set_initinfo", script="aScript", pargs="pargs")
    send("set_runinfo", comment="aComment")
    send("stop_clean")
    send("set_initinfo", host="aHost", params=dict(cli="aCli", errors=10, reason="aReason", type="aReportType",
                                                   qav=dict(alignment=True, traceback=False)))
    send("set_kvl", path="/aPath/", version="5.3.0", packages=[["aPackage", "1.0"]])
    send("start_ambrel")
    assert proxy.get_stack_size({}) == 2

    run_processes(running, processes, SCRIPT_A, SCRIPT_B)
    assert proxy.get_stack_size({}) == 2

    server = running.corvane
    suite = server._tavrin.testsuite
    scripts = suite.ambrel.testscripts  # the two script processes ran at once: either may be first
    script_a, = [s for s in scripts if s.get_testcase("some_tc_id1")]
    script_b, = [s for s in scripts if s.get_testcase("tc_b")]
    assert counters(script_a.summary) == {"passed": 1}
    assert counters(script_b.summary) == {"passed": 1, "failed": 1}
    assert counters(suite.summary) == {"passed": 2, "failed": 1}

    send("stop_ambrel")
    send("set_summary", passed=1, failed=4, skipped=1)
    send("stop_testsuite")
    assert proxy.get_stack_size({}) == 0
    assert counters(suite.summary) == {"passed": 1, "failed": 4, "skipped": 1}

    # The root's records.
    assert (suite.clean.initinfo.script, suite.clean.initinfo.pargs) == ("aScript", "pargs")
    assert suite.clean.isstopped()
    kvl = suite.initinfo.kvl
    assert (kvl.path, kvl.version) == ("/aPath/", "5.3.0")
    assert [(p.name, p.version) for p in kvl.packages] == [("aLinkPackage", "1.1"), ("quennic", "1.2"),
                                                           ("aPackage", "1.0")]
    # The first script.
    common, = script_a.commonSetup
    assert [v.name for v in common.verricks] == ["comsubsec1"]
    case, = script_a.testcases
    assert (case.result.value, case.initinfo.name, case.initinfo.xref.line) == ("passed", "initinfo_name", 30)
    assert [(p.attrs["name"], p.value) for p in case.runinfo.pivrins] == [("aPivrinName", "aSuperValue")]
    assert [h.name for h in case.pretestcasehandlers] == ["apretestcasehandler"]
    section, = case.sections
    assert [c.name for c in section.checkpoints] == ["aTestcaseaCheckpoint", "aTestcaseCheckpoint2"]
    # The second script: its subtest passed, two processes reported a section each in it, its test case failed.
    case_b, = script_b.testcases
    subtest, = case_b.subtests
    assert (case_b.result.value, subtest.result.value) == ("failed", "passed")
    assert sorted(s.name for s in subtest.sections) == ["sec-b1", "sec-b2"]
    assert all(s.isstopped() and s.result.value == "passed" for s in subtest.sections)
    assert all(e.isstopped() for e in (script_a, script_b, case, case_b, subtest, suite))
