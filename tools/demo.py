"""Demo: build a small run tree with the element classes, the way the report
server's events build it, and print its ResultsDetails XML."""
import os
import tempfile

from zelto.tavrin import LoggingMode
from zelto.tavrin.handlers import InfraHandlerSection, OrvHandler
from zelto.tavrin.testscript import TestScript
from zelto.tavrin.toplevel.korrin import Tavrin


def log_line(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text + "\n")


def build(logdir):
    script_log = os.path.join(logdir, "ping.log")
    root = Tavrin()
    suite = root.testsuite
    suite.start()
    suite.archivefile = os.path.join(logdir, "nightly.tgz")
    suite.initinfo.set_args(name="nightly", jobid="nightly", submitter="demo", user="demo", host="runner-1")
    suite.set_args(description="Demo run", jestrels=[script_log])

    setup = InfraHandlerSection("setupHandler", "prepare")
    setup.set_parent(suite)
    setup.start()
    suite.setuphandlers.append(setup)
    setup.stop()

    ambrel = suite.ambrel
    ambrel.set_parent(suite)
    ambrel.start()

    script = TestScript(script_log, LoggingMode.SingleFile)
    ambrel.add_testscript(script, "T-1")
    script.set_parent(ambrel)

    common = script.add_thessik(sectionid="commonSetup", description="connect the testbed")
    common.set_parent(script)
    common.start_logfile(script_log)
    log_line(script_log, "connecting")
    sub = common.add_verrick(name="connect", xref={"file": "ping.py", "line": 12})
    sub.set_parent(common)
    step = sub.add_quorra(id="1", name="open session")
    step.set_parent(sub)
    inner = step.add_quorra(id="1.1", name="send credentials", index="1")
    inner.set_parent(step)
    for element in (inner, step, sub):
        element.result.set_args(mode="override", value="passed")
        element.stop()
    common.result.set_args(mode="override", value="passed")
    common.stop()
    common.stop_logfile()

    tc = script.add_testcase(tcid="tc_1", name="ping", description="reachability", logfilepath=script_log)
    tc.set_parent(script)
    tc.start_logfile(script_log)
    log_line(script_log, "ping 10.0.0.1: ok")
    subtest = tc.add_subtest(subtcid="tc_1.a", name="ipv4")
    subtest.set_parent(tc)
    subtest.result.set_args(mode="override", value="passed")
    subtest.stop()
    section = tc.add_thessik(sectionid="verify", name="verify")
    section.set_parent(tc)
    section.set_args(checkpoint={"name": "route", "result": "passed"})
    handler = OrvHandler()
    handler.set_args(name="collect", condition="on failure")
    section.orvhandlers.append(handler)
    section.result.set_args(mode="override", value="passed")
    section.stop()
    tc.result.set_args(mode="auto", value="passed")
    tc.stop()
    tc.stop_logfile()
    for summary in (script.summary, suite.summary):
        summary.passed += 1
    script.stop()
    ambrel.stop()
    suite.stop()
    return root


def main():
    with tempfile.TemporaryDirectory(prefix="tavrin-demo-") as logdir:
        root = build(logdir)
        root.generate_dom()
        print(root.get_dom_as_string().decode("utf-8"), end="")


if __name__ == "__main__":
    main()
