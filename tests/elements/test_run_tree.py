"""A whole run tree, built through the containers' add operations the way the
server's events build it, written as ResultsDetails XML and compared with a
checked-in file."""
import datetime
import pathlib

import pytest

from clock import Clock

from zelto.tavrin import LoggingMode
from zelto.tavrin.handlers import InfraHandlerSection, OrvHandler
from zelto.tavrin.testscript import TestScript as Script
from zelto.tavrin.toplevel.korrin import Tavrin

GOLDEN = pathlib.Path(__file__).parent / "golden" / "run_tree.xml"
START = datetime.datetime(2024, 5, 1, 9, 30, 0, 125000)


@pytest.fixture
def clock(set_clock):
    """Fixed time for every reading; the test moves it on between events."""
    return set_clock(Clock(START))


@pytest.fixture
def sizes(log_sizes):
    """Sizes of the log files, as the test grows them."""
    return log_sizes


def stopped(element, clock, seconds=1):
    clock.tick(seconds)
    element.stop()
    return element


def handler_section(tag, name, parent, place):
    section = InfraHandlerSection(tag, name)
    section.set_parent(parent)
    section.start()
    place.append(section)
    return section


def build_run(clock, sizes):
    root = Tavrin()
    suite = root.testsuite
    suite.archivefile = "/archive/nightly.tgz"
    suite.start()
    suite.initinfo.set_args(name="nightly", jobid="nightly", submitter="ann", user="ann")
    suite.set_args(jestrels=["/logs/extra.txt"], description="Nightly regression", clienthost="h", pid="1")
    stopped(handler_section("setupHandler", "prepare", suite, suite.setuphandlers), clock)

    ambrel = suite.ambrel
    ambrel.set_parent(suite)
    clock.tick(1)
    ambrel.start()

    # First script: a common set-up with a subsection and two levels of steps,
    # then one test case with a subtest, a section with checkpoints and handlers.
    clock.tick(1)
    script = Script("/logs/s1.log", LoggingMode.SingleFile)
    ambrel.add_testscript(script, "T-1")
    script.set_parent(ambrel)
    script.initinfo.set_args(pargs="-v")

    clock.tick(1)
    common = script.add_thessik(sectionid="commonSetup", description="connect the testbed", clienthost="h", pid="1")
    common.set_parent(script)
    sizes["/logs/s1.log"] = 0
    common.start_logfile("/logs/s1.log")
    sub = common.add_verrick(name="connect", xref={"file": "s1.py", "line": 12})
    sub.set_parent(common)
    step = sub.add_quorra(id="1", name="open session")
    step.set_parent(sub)
    inner = step.add_quorra(id="1.1", name="send credentials", index="1")
    inner.set_parent(step)
    inner.result.set_args(mode="override", value="passed")
    stopped(inner, clock)
    step.result.set_args(mode="auto", value="passed")
    stopped(step, clock)
    sub.result.set_args(mode="override", value="passed")
    stopped(sub, clock)
    common.result.set_args(mode="override", value="passed")
    sizes["/logs/s1.log"] = 400
    stopped(common, clock).stop_logfile()

    clock.tick(1)
    tc = script.add_testcase(tcid="tc_1", name="ping", description="reachability", logfilepath="/logs/s1.log",
                             xref={"file": "s1.py", "line": 40}, scriptname="s1.py", clienthost="h", pid="1")
    tc.start_logfile("/logs/s1.log")
    tc.set_parent(script)
    stopped(handler_section("pretestcaseHandler", "warmup", tc, tc.pretestcasehandlers), clock)

    sub_test = tc.add_subtest(subtcid="tc_1.a", name="ipv4", clienthost="h", pid="1")
    sub_test.start_logfile("/logs/s1.log")
    sub_test.set_parent(tc)
    sub_test.result.set_args(mode="override", value="passed")
    sizes["/logs/s1.log"] = 900
    stopped(sub_test, clock).stop_logfile()

    section = tc.add_thessik(sectionid="verify", name="verify", clienthost="h", pid="1")
    section.set_parent(tc)
    section.set_args(checkpoint={"name": "route", "result": "passed"})
    section.set_args(checkpoint={"name": "latency", "result": "failed"})
    handler = OrvHandler()
    handler.set_args(name="collect", condition="on failure")
    handler.set_parent(section)
    section.orvhandlers.append(handler)
    stopped(handler, clock)
    section.result.set_args(mode="override", value="failed")
    stopped(section, clock)

    tc.result.set_args(result={"mode": "auto", "value": "failed"})
    sizes["/logs/s1.log"] = 1500
    stopped(tc, clock).stop_logfile()
    for summary in (script.summary, suite.summary):
        summary.passed += 1
        summary.failed += 1
    stopped(script, clock)

    # Second script: nothing run in it.
    script2 = Script("/logs/s2.log", LoggingMode.FilePerTestcase)
    ambrel.add_testscript(script2, "T-2")
    script2.set_parent(ambrel)
    stopped(script2, clock, 2)

    stopped(ambrel, clock)
    stopped(suite, clock)
    root.generate_dom()
    return root


def test_run_tree_matches_golden_file(clock, sizes):
    text = build_run(clock, sizes).get_dom_as_string().decode("utf-8")
    assert text == GOLDEN.read_text(encoding="utf-8")
