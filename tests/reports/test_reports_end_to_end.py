"""A small run reported through the server's events over loopback, then asked for
its queries and run reports while it goes on and after it."""
import os

import junitparser

from serverfixture import Client

ROOT = Client("1")


def test_run_reported_and_queried(server, tmp_path):
    worker = Client("2", parent=ROOT)
    p = server.proxy()
    server.register(ROOT, worker)
    log = str(tmp_path / "script.log")
    open(log, "w").close()

    p.start_testsuite(ROOT.struct(name="nightly", submitter="ann", user="ann", archivefile="a.tgz"))
    p.start_ambrel(ROOT.struct())
    p.start_testscript(worker.struct(logfilepath=log, taskid="T-1"))
    p.start_testcase(worker.struct(tcid="tc1", logfilepath=log, xref={"file": "lib/run_check.py"}))
    p.start_subtest(worker.struct(subtcid="s1", logfilepath=log))
    p.stop_subtest(worker.struct(result={"mode": "auto", "value": "passed"}))
    p.start_thessik(worker.struct(sectionid="verify", logfilepath=log))
    p.start_quorra(worker.struct(id="1", name="check", index="1", logfilepath=log, continue_=True))
    p.stop_quorra(worker.struct())
    # While the test case runs: its result, the script's counters.
    assert p.get_tc_result(worker.struct(tcid="tc1")) == p.get_results({})["T-1"]["tc1"]
    p.stop_thessik(worker.struct(result={"mode": "auto", "value": "failed"}))
    p.stop_testcase(worker.struct(result={"mode": "auto", "value": "failed"}))

    assert p.get_tc_result(worker.struct(tcid="tc1")) == "failed"
    assert p.get_subtc_result(worker.struct(subtcid="s1")) == "passed"
    assert p.get_summary(worker.struct())["failed"] == 1
    assert p.get_results({}) == {"T-1": {"tc1.s1": "passed", "tc1": "failed"}}
    summary = p.get_summary_test({})
    assert [e["name"] for e in summary["T-1"]] == ["tc1", "tc1.s1"]
    assert summary["T-1"][0]["sections"] == [
        {"name": "verify", "result": "failed", "steps": [{"index": "1", "name": "check", "result": "unknown",
                                                          "steps": []}]}]
    p.stop_testscript(worker.struct())

    report = p.generate_script_report(ROOT.struct())
    assert report["ambrel"][0]["name"] == "run_check"
    assert report["ambrel"][0]["testcases"][0]["sections"][0]["steps"] == [
        {"name": "check", "result": "UNKNOWN", "steps": {}}]
    assert p.get_rerun_info({})["T-1"]["testcases"] == [{"name": "tc1", "result": "FAILED"}]

    p.stop_ambrel(ROOT.struct(num_tasks=2))
    assert p.get_summary_detail(ROOT.struct())["weight"] == 0.5
    diagnostics = p.generate_diagnostics_report(ROOT.struct())
    assert diagnostics["suite"]["name"] == "nightly"
    assert diagnostics["ambrel"][0]["testcases"][0]["id"] == "tc1"
    p.stop_testsuite(ROOT.struct())

    assert p.generate_xunit({"pindral_url": "https://viewer/resultsviewer.faces"}) is None
    xunit = junitparser.JUnitXml.fromfile(os.path.join(server.corvane._logsdir, "xunit.xml"))
    ((suite_name, tests, failures),) = [(s.name, s.tests, s.failures) for s in xunit]
    assert (suite_name, tests, failures) == ("001_T-1", 1, 1)
    assert p.log_file_contains({"msg": "Generating xunit report files"})
