"""Script report and diagnostics report, asked in process of the run tree of
query_run.py and of small trees made for one edge each."""
import pytest

import query_run as q
from serverfixture import service_log
from zelto.tavrin import LoggingMode
from zelto.tavrin.corvane import Corvane
from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError
from zelto.tavrin.exceptions.mirrask import InvalidOperationError
from zelto.tavrin.testscript import TestScript as Script


# ---------------------------------------------------------------- script report

def rec(name, result, sections=None, steps=None, logfile=None, begin=0, size=-1):
    r = {"name": name, "result": result}
    if sections is not None:
        r["sections"] = sections
    if steps is not None:
        r["steps"] = steps
    if logfile is not None:
        r.update(logfile=logfile, begin=begin, size=size)
    return r


def srec(name, result, steps=(), logfile="", begin=0, size=-1):
    return rec(name, result, steps=list(steps), logfile=logfile, begin=begin, size=size)


def step(name, result, *children):
    return {"name": name, "result": result, "steps": list(children) if children else {}}


SCRIPT_REPORT = {"ambrel": [
    {"name": "run_check", "testcases": [
        rec("commonSetup", "PASSED", [
            srec("connect", "PASSED", [step("open", "PASSED", step("login", "PASSED", step("shell", "PASSED")))]),
            srec("load", "FAILED"),
        ], logfile="T-1.log", begin=0, size=120),
        rec("login", "FAILED", [
            srec("setup", "PASSED"),
            srec("verify", "FAILED", [step("check", "FAILED")], "tc1.log", 2 ** 31 - 1, -2 ** 31),
            srec("early", "PASSX"),
        ], logfile="T-1.log", begin=120, size=float(3 * 2 ** 31)),
        rec("", "NEVER_RAN", [], logfile="tc2.log"),
        rec("commonCleanup", "ERRORED", [], logfile=""),
    ]},
    {"name": "other.py", "testcases": [rec("o1", "PASSED", [], logfile="o.log")]},
    {"name": "named.py", "testcases": []},
]}


def test_script_report_of_the_job_execution(run):
    server, _ = run
    for pid in (q.AMBREL_CLIENT, ):
        got = server.generate_script_report(q.client(pid, ignored=1))
        assert got == SCRIPT_REPORT
    case = got["ambrel"][0]["testcases"][1]
    assert list(case) == ["name", "result", "sections", "logfile", "begin", "size"]
    assert type(case["size"]) is float and type(case["begin"]) is int  # past 32 bits: a double
    assert list(got["ambrel"][0]) == ["name", "testcases"]


def test_script_report_for_a_child_of_the_job_execution_client(run):
    server, _ = run
    server.register_client(q.HOST, "ambrel-child", q.HOST, q.AMBREL_CLIENT)
    assert server.generate_script_report(q.client("ambrel-child")) == SCRIPT_REPORT


@pytest.mark.parametrize("pid", [q.SUITE_CLIENT, q.SCRIPT_CLIENT, q.CASE_CLIENT, q.IDLE_CLIENT])
def test_script_report_outside_a_job_execution_is_nil(run, pid):
    server, _ = run
    for mode in (Corvane.Mode.Strict, Corvane.Mode.Lenient):
        server._strictness = mode
        assert server.generate_script_report(q.client(pid)) is None
    server._strictness = Corvane.Mode.Strict


@pytest.fixture
def fresh(server_object):
    """A server object whose client h/1 holds the suite and h/2 (its child) the job execution."""
    server = server_object
    suite = server._tavrin.testsuite
    suite.ambrel.set_parent(suite)
    server.register_client("h", "1", "", "")
    server._push_context(suite, "h", "1")
    server.register_client("h", "2", "h", "1")
    server._push_context(suite.ambrel, "h", "2")
    return server


def add_script(server, name, *paths, taskid="T"):
    script = Script("x.log", LoggingMode.SingleFile)
    server._tavrin.testsuite.ambrel.add_testscript(script, taskid)
    script.initinfo.script.name = name
    for i, path in enumerate(paths):
        script.add_testcase(tcid="t%d" % i, logfilepath="x.log", xref={"file": path})
    return script


@pytest.mark.parametrize("stored, paths, name", [
    ("", ["lib/run_check.py"], "run_check"),
    ("", ["a.b.c"], "a.b"),
    ("", ["dir/.profile"], ".profile"),
    ("", ["dir/..x"], "..x"),
    ("", [""], ""),
    ("", ["", "dir/", "x/second.py"], "second"),   # the next case tries again
    ("kept", ["lib/other.py"], "kept"),
    (None, [], None),                              # no cases: the stored value unchanged
])
def test_script_report_names_a_nameless_script_after_a_case(fresh, stored, paths, name):
    add_script(fresh, stored, *paths)
    got = fresh.generate_script_report({"clienthost": "h", "pid": "2"})
    assert got["ambrel"][0]["name"] == name


def test_script_report_without_scripts(fresh):
    assert fresh.generate_script_report({"clienthost": "h", "pid": "2"}) == {"ambrel": []}


def test_script_report_failures_end_the_call(fresh):
    script = add_script(fresh, "", "x.py")
    del script.testcases[0].initinfo.xref
    with pytest.raises(AttributeError):
        fresh.generate_script_report({"clienthost": "h", "pid": "2"})


@pytest.mark.parametrize("struct, kind, error", [
    ({"clienthost": "h"}, MissingArgError, "Argument pid not provided"),
    ({"clienthost": "h", "pid": 2}, TypeMismatchError, "Expecting"),
    ([], TypeError, "must be a mapping"),
])
def test_report_argument_errors(fresh, struct, kind, error):
    for report in (fresh.generate_script_report, fresh.generate_diagnostics_report):
        with pytest.raises(kind, match=error):
            report(struct)


# ---------------------------------------------------------------- diagnostics report

def times(element):
    return str(element.starttime), str(element.stoptime)


def test_diagnostics_report(run):
    server, tree = run
    got = server.generate_diagnostics_report(q.client(q.SUITE_CLIENT))
    assert list(got) == ["suite", "ambrel"]
    assert got["suite"] == {"name": "nightly", "params": "run --all", "testbed": "bed-7", "release": "r2",
                            "image": "img.bin"}
    assert [s["name"] for s in got["ambrel"]] == ["run_check", "other.py", "named.py"]
    first = got["ambrel"][0]
    assert list(first) == ["name", "path", "version", "pargs", "logfile", "testcases"]
    assert (first["path"], first["version"], first["pargs"]) == ("lib/run_check.py", "1.4", "-v")
    assert first["logfile"].endswith("/T-1.log")
    assert got["ambrel"][2]["testcases"] == []

    setup, tc1, tc2, cleanup = first["testcases"]
    common_members = ["name", "tag", "description", "result", "starttime", "stoptime", "sections"]
    assert list(setup) == common_members and list(cleanup) == common_members
    assert list(tc1) == common_members + ["swversion", "hwversion", "fwversion", "tstversion", "id"]
    assert (setup["name"], setup["tag"], setup["description"], setup["result"]) == (
        "commonSetup", "commonSetup", "prepare", "PASSED")
    assert (setup["starttime"], setup["stoptime"]) == times(tree["setup"])
    assert setup["starttime"] == "2024-05-01 09:30:01.125000"
    assert (tc1["name"], tc1["tag"], tc1["description"], tc1["result"], tc1["id"]) == (
        "login", "testcase", "checks login", "FAILED", "tc1")
    assert (tc1["swversion"], tc1["hwversion"]) == ("21.4", "MX204")
    assert (tc1["starttime"], tc1["stoptime"]) == times(tree["tc1"])
    assert (tc2["name"], tc2["result"], tc2["sections"], tc2["id"]) == ("", "NEVER_RAN", [], "tc2")

    connect, load = setup["sections"]
    assert list(connect) == ["name", "result", "diags", "comments", "errors", "steps", "pauses"]
    assert (connect["diags"], connect["comments"], connect["errors"], connect["pauses"]) == (["link up"], [], [], [])
    assert (load["name"], load["result"], load["comments"], load["errors"]) == (
        "load", "FAILED", ["config pushed"], ["line 12 rejected"])
    assert load["pauses"] == [{"condition": "on error", "pausefile": "/tmp/pause"}]
    assert load["steps"] == []

    open_step = connect["steps"][0]
    assert list(open_step) == ["name", "result", "starttime", "stoptime", "diags", "steps"]
    shell = open_step["steps"][0]["steps"][0]
    assert (shell["name"], shell["steps"]) == ("shell", {})
    assert (shell["starttime"], shell["stoptime"]) == times(tree["deep"][2])
    assert [s["name"] for s in tc1["sections"]] == ["setup", "verify", "early"]  # stored order
    assert tc1["sections"][1]["steps"][0]["steps"] == {}


@pytest.mark.parametrize("stored, paths, name, path", [
    ("", ["", "x/my_tests.py", "y/later.py"], "my_tests", "x/my_tests.py"),
    ("", ["a.b.c"], "a.b", "a.b.c"),
    ("", ["d/.profile"], ".profile", "d/.profile"),
    ("", [""], "", "stored/path"),
    ("given", ["x/my_tests.py"], "given", "stored/path"),
])
def test_diagnostics_names_a_nameless_script(fresh, stored, paths, name, path):
    script = add_script(fresh, stored, *paths)
    script.initinfo.script.path = "stored/path"
    got = fresh.generate_diagnostics_report({"clienthost": "h", "pid": "1"})["ambrel"][0]
    assert (got["name"], got["path"]) == (name, path)
    assert list(got)[:2] == ["name", "path"]


def test_diagnostics_counts_a_missing_path_as_empty(fresh):
    script = add_script(fresh, "", "first.py", "second.py")
    del script.testcases[0].initinfo.xref
    got = fresh.generate_diagnostics_report({"clienthost": "h", "pid": "1"})["ambrel"][0]
    assert (got["name"], got["path"]) == ("second", "second.py")


def test_diagnostics_of_a_suite_without_job_execution(fresh):
    fresh._tavrin.testsuite.ambrel = None
    assert fresh.generate_diagnostics_report({"clienthost": "h", "pid": "1"}) is None
    del fresh._tavrin.testsuite.ambrel
    assert fresh.generate_diagnostics_report({"clienthost": "h", "pid": "1"}) is None


def test_diagnostics_leaves_out_verify_modify_and_subtests(fresh):
    script = add_script(fresh, "n", "a.py")
    script.add_thessik(sectionid="commonVerify")
    script.add_thessik(sectionid="commonModify")
    script.testcases[0].add_subtest(subtcid="s", logfilepath="x")
    got = fresh.generate_diagnostics_report({"clienthost": "h", "pid": "1"})["ambrel"][0]["testcases"]
    assert [c["tag"] for c in got] == ["testcase"]


def test_diagnostics_outside_a_test_suite_goes_through_the_policy(fresh):
    struct = {"clienthost": "h", "pid": "2"}
    with pytest.raises(InvalidOperationError) as info:
        fresh.generate_diagnostics_report(struct)
    ambrel = fresh._tavrin.testsuite.ambrel
    message = "INVALID_OPERATION. Cannot ' generate diagnostics report ' in %s." % (ambrel,)
    assert (info.value.faultCode, info.value.faultString) == (111, "In process 2 on h: " + message)
    fresh._strictness = Corvane.Mode.Lenient
    assert fresh.generate_diagnostics_report(struct) is None
    assert service_log(fresh).count(message) == 2
