"""The reports and queries over a real server on loopback: the faults a client
receives, and replies as they travel (nil, doubles, structs)."""
import os

import pytest

import query_run as q
from serverfixture import fault_of


@pytest.fixture
def strict(server_factory):
    return server_factory(prepare=q.prepare)


@pytest.fixture
def lenient(server_factory):
    return server_factory(prepare=q.prepare, mode="lenient")


def test_not_found_faults(strict):
    p = strict.proxy()
    assert fault_of(p.get_tc_result, q.client(q.SUITE_CLIENT, tcid="tc&1")) == (102, "Testcase with ID tc&1 not found")
    assert fault_of(p.get_subtc_result, q.client(q.OTHER_SCRIPT_CLIENT, subtcid="s1")) == (
        103, "Subtest with ID s1 not found")
    assert p.get_tc_result(q.client(q.SECTION_CLIENT, tcid="tc1")) == "failed"


@pytest.mark.parametrize("method, members", [
    ("get_tc_result", {"tcid": "tc1"}),
    ("get_subtc_result", {"subtcid": "s1"}),
    ("get_summary", {}),
    ("get_summary_detail", {}),
    ("generate_script_report", {}),
    ("generate_diagnostics_report", {}),
])
def test_an_unregistered_client(strict, method, members):
    code, text = fault_of(getattr(strict.proxy(), method), q.client("999", **members))
    assert (code, text) == (108, "Client (host: qhost, pid: 999) not registered with the server (or has been "
                                 "terminated).")


def test_diagnostics_outside_a_test_suite_strict(strict):
    p = strict.proxy()
    code, text = fault_of(p.generate_diagnostics_report, q.client(q.AMBREL_CLIENT))
    assert code == 111
    assert text.startswith("In process 101 on qhost: INVALID_OPERATION. Cannot ' generate diagnostics report ' in ")
    # The client is not terminated: it is still served.
    assert p.get_summary(q.client(q.AMBREL_CLIENT))["passed"] == 0
    assert strict.log_text().count("Cannot ' generate diagnostics report '") == 1


def test_diagnostics_outside_a_test_suite_lenient(lenient):
    p = lenient.proxy()
    assert p.generate_diagnostics_report(q.client(q.SCRIPT_CLIENT)) is None
    log = lenient.log_text()
    assert log.count("WARNING") == 1
    assert "INVALID_OPERATION. Cannot ' generate diagnostics report ' in " in log


@pytest.mark.parametrize("pid", [q.SUITE_CLIENT, q.SCRIPT_CLIENT, q.CASE_CLIENT])
def test_script_report_outside_a_job_execution(strict, pid):
    p = strict.proxy()
    assert p.generate_script_report(q.client(pid)) is None
    assert "WARNING" not in strict.log_text()


@pytest.mark.parametrize("method, args", [
    ("get_summary_test", ()),
    ("get_rerun_info", ({}, {})),
    ("get_results", ()),
    ("get_testsuite_info", (1, 2)),
    ("log_file_contains", ()),
    ("get_summary", ()),
    ("generate_script_report", ({}, {})),
    ("generate_diagnostics_report", ()),
    ("get_tc_result", ()),
    ("generate_xunit", ({}, {})),
])
def test_a_wrong_number_of_values(strict, method, args):
    code, text = fault_of(getattr(strict.proxy(), method), *args)
    assert code == 1 and "TypeError" in text


def test_replies_as_they_travel(strict):
    p = strict.proxy()
    report = p.generate_script_report(q.client(q.AMBREL_CLIENT))
    login = report["ambrel"][0]["testcases"][1]
    assert (login["begin"], login["size"]) == (120, 6442450944.0) and type(login["size"]) is float
    assert report["ambrel"][0]["testcases"][0]["sections"][0]["steps"][0]["steps"][0]["steps"][0]["steps"] == {}
    assert p.get_summary_detail(q.client(q.SUITE_CLIENT))["weight"] == 0.5
    assert p.get_summary_detail(q.client(q.CASE_CLIENT)) is None
    assert p.get_summary_test(None)["order"] == ["T-1", "T-3"]
    assert p.get_rerun_info("x")["T-3"]["testscript"] is None
    assert p.get_results(0)["order"] == {"o1": "passed"}
    assert p.get_testsuite_info([]) == {}
    diagnostics = p.generate_diagnostics_report(q.client(q.SUITE_CLIENT))
    assert diagnostics["ambrel"][0]["name"] == "run_check"


def test_xunit_over_the_wire(strict):
    p = strict.proxy()
    assert p.generate_xunit() is None
    assert p.generate_xunit({"pindral_url": "https://viewer/resultsviewer.faces"}) is None
    logs = strict.corvane._logsdir
    assert sorted(n for n in os.listdir(logs) if not n.endswith(".log")) == ["report.html", "xunit.xml"]
    assert fault_of(p.generate_xunit, {"pindral_url": 3})[0] == 1
    assert p.log_file_contains({"msg": "Generating xunit report files"}) is True
    assert fault_of(p.log_file_contains, {"msg": 3})[0] == 1
