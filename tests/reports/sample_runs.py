"""Run trees for the report tests, built in process through the element classes
and containers the way the server's events build them, with real log files."""
import datetime
import pathlib
import sys

from clock import Clock
from zelto.tavrin import LoggingMode
from zelto.tavrin.testscript import TestScript
from zelto.tavrin.toplevel.korrin import Tavrin

START = datetime.datetime(2024, 5, 1, 9, 30, 0, 125000)
# The element tests' golden run tree (its build_run and START) and, beside it, its golden text.
GOLDEN_RUN_TREE = pathlib.Path(__file__).resolve().parents[1] / "elements" / "test_run_tree.py"


def patch_clock(monkeypatch, clock=None):
    """Every loaded zelto module reads the time from `clock`."""
    clock = clock or Clock(START)
    for name, module in list(sys.modules.items()):
        if name.startswith("zelto.") and hasattr(module, "get_time"):
            monkeypatch.setattr(module, "get_time", clock)
    return clock


def append(path, data):
    with open(path, "ab") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def logged(element, path, data):
    """The element records as its slice what `data` adds to the log file."""
    element.start_logfile(str(path))
    append(path, data)
    element.stop_logfile()
    return element


def new_suite(name="nightly"):
    """A report root with a started suite and job execution."""
    root = Tavrin()
    suite = root.testsuite
    suite.start()
    suite.initinfo.set_args(name=name)
    suite.ambrel.set_parent(suite)
    suite.ambrel.start()
    return root, suite


def add_script(suite, log, name="script.py", taskid="T-1"):
    pathlib.Path(log).touch()
    script = TestScript(str(log), LoggingMode.SingleFile)
    suite.ambrel.add_testscript(script, taskid)
    script.set_parent(suite.ambrel)
    script.initinfo.script.name = name
    return script


def add_common(script, log, tag, subsections, result="passed"):
    """A common section of `tag` with subsections given as (name, log text, result)."""
    common = script.add_thessik(sectionid=tag)
    common.set_parent(script)
    common.start()
    for sub_name, text, sub_result in subsections:
        sub = common.add_verrick(name=sub_name)
        sub.set_parent(common)
        sub.start()
        logged(sub, log, text)
        sub.result.set_args(mode="override", value=sub_result)
        sub.stop()
    common.result.set_args(mode="override", value=result)
    common.stop()
    return common


def add_case(script, log, tcid, sections, name=None, result="passed", clock=None, **kw):
    """A test case with sections given as (name, log text, result)."""
    tc = script.add_testcase(tcid=tcid, name=name or tcid, logfilepath=str(log), **kw)
    tc.set_parent(script)
    tc.start()
    tc.start_logfile(str(log))
    for section_name, text, section_result in sections:
        section = tc.add_thessik(sectionid=section_name, name=section_name)
        section.set_parent(tc)
        section.start()
        logged(section, log, text)
        section.result.set_args(mode="override", value=section_result)
        if clock:
            clock.tick(1.5)
        section.stop()
    tc.result.set_args(mode="override", value=result)
    tc.stop_logfile()
    tc.stop()
    for summary in (script.summary, tc.get_parent().get_parent().get_parent().summary):
        setattr(summary, result, getattr(summary, result) + 1)
    return tc


def finish(suite, *scripts):
    for script in scripts:
        script.stop()
    suite.ambrel.stop()


def sample_run(directory, clock):
    """Two scripts; the first with a common set-up (two subsections), three test cases
    and a common clean-up, the second with two test cases carrying version values."""
    directory = pathlib.Path(directory)
    root, suite = new_suite("Nightly regression <edge routers>")
    log1, log2 = directory / "bgp.log", directory / "ospf.log"

    s1 = add_script(suite, log1, "bgp_suite.py", "T-1001")
    add_common(s1, log1, "commonSetup", [
        ("connect to testbed", "10:00:01 connecting to r1, r2\n10:00:02 r1: ready\n10:00:02 r2: ready\n", "passed"),
        ("load configuration", "10:00:03 pushing base config (412 lines)\n10:00:05 done\n", "passed"),
    ])
    clock.tick(4)
    add_case(s1, log1, "bgp_1", [
        ("setup", "bring up neighbors\n", "passed"),
        ("verify", "neighbor 10.0.0.2 Established\nneighbor 10.0.0.3 Established\n", "passed"),
    ], name="neighbors come up", clock=clock)
    add_case(s1, log1, "bgp_2", [
        ("setup", "flap interface ge-0/0/1 x10\n", "passed"),
        ("verify", "expected 1200 routes, got 1187\n"
                   "Traceback (most recent call last):\n"
                   "  File \"bgp_suite.py\", line 88, in verify\n"
                   "    assert routes == expected, 'routes lost after flap'\n"
                   "AssertionError: routes lost after flap <13 missing>\n", "failed"),
    ], name="route flap keeps routes", result="failed", clock=clock)
    add_case(s1, log1, "bgp_3", [("verify", "", "skipped")], name="graceful restart", result="skipped")
    add_common(s1, log1, "commonCleanup", [("disconnect", "10:01:40 sessions closed\n", "passed")])

    s2 = add_script(suite, log2, "ospf_suite.py", "T-1002")
    add_case(s2, log2, "ospf_1", [("verify", "area 0: 4 adjacencies FULL\n", "passed")], name="adjacency",
             swversion="21.4R3", hwversion="MX204", fwversion="None", tstversion="", clock=clock)
    add_case(s2, log2, "ospf_2", [("verify", "lsa count 88 \u2713 (caf\u00e9 lab)\n", "passed")],
             name="lsa flood", clock=clock)
    clock.tick(61)
    finish(suite, s1, s2)
    return root, suite
