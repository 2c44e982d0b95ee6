"""The whole simulated run: the job runner, its server and the five client
processes, checked by what the run writes."""
import ast
import collections
import getpass
import os
import re
import xml.etree.ElementTree as ET

import pytest

from programs_support import NS, WRAPPER, find, findall, run_program, text, texts
from zelto.tavrin import corvane

LOGIN = getpass.getuser()

# Every call of the run, by program, in order (register_client through connect).
CALLS = {
    "tarnwick": ["register_client", "start_testsuite", "add_kvl_packages", "set_dalm", "start_clean",
                 "set_initinfo", "set_runinfo", "stop_clean", "set_initinfo", "set_kvl", "start_ambrel",
                 "start_testscript", "set_initinfo", "start_commonsetup", "start_verrick", "stop_verrick",
                 "stop_commonsetup", "start_testcase", "set_initinfo", "set_result", "add_pivrin",
                 "start_pretestcasehandler", "stop_pretestcasehandler", "start_thessik", "add_checkpoint",
                 "add_checkpoint", "get_tc_result", "stop_thessik", "stop_testcase", "stop_testscript",
                 "stop_ambrel", "get_summary_detail", "set_summary", "stop_testsuite", "get_summary_detail",
                 "generate_xml_reports"],
    "gastrel": ["register_client", "start_testscript", "start_testcase", "set_result", "stop_testcase",
                "stop_testscript"],
    "dunvale": ["register_client", "start_testcase", "set_result", "add_pivrin", "stop_testcase"],
    "orbask": ["register_client", "start_subtest", "set_result", "stop_subtest"],
    "ferrow": ["register_client", "start_thessik", "stop_thessik"] * 2,
}


class Run:
    def __init__(self, logsdir, status, out, err):
        self.logsdir = logsdir
        self.status, self.out, self.err = status, out, err

    def path(self, name):
        return os.path.join(self.logsdir, name)

    def xml(self, name):
        return ET.parse(self.path(name)).getroot()

    def log(self):
        with open(self.path("logfile.log"), encoding="utf-8") as f:
            return f.read()


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    base = tmp_path_factory.mktemp("run")
    logsdir = str(base / "logs") + "/"
    (base / "cwd").mkdir()
    status, out, err = run_program([WRAPPER, "tarnwick", "-", logsdir], cwd=base / "cwd", timeout=120)
    return Run(logsdir, status, out, err)


# ---------------------------------------------------------------------------
# Exit, standard streams, files


def test_run_ends_well_with_a_clean_stderr(run):
    assert run.status == 0, run.err
    assert "Traceback" not in run.err
    assert not re.search(r"\(pid \d+\) (exited with status|was ended by signal)", run.err)


def test_stdout_holds_the_two_summaries_and_the_type(run):
    lines = run.out.splitlines()
    assert len(lines) == 3, run.out
    first = ast.literal_eval(lines[0])
    assert (first["passed"], first["failed"], first["skipped"]) == (2, 1, 1)
    assert first["weight"] == 1.0 and first["total"] == 4
    assert lines[1:] == ["<class 'dict'>", "None"]


def test_run_writes_exactly_the_service_log_and_the_two_reports(run):
    assert sorted(os.listdir(run.logsdir)) == ["ResultsDetails.xml", "ResultsSummary.xml", "logfile.log"]


# ---------------------------------------------------------------------------
# ResultsDetails.xml


@pytest.fixture(scope="module")
def suite(run):
    root = run.xml("ResultsDetails.xml")
    assert root.tag == "{%s}tavrin" % NS["t"]
    return find(root, "testsuite")


@pytest.fixture(scope="module")
def scripts(suite):
    return findall(suite, "ambrel/testscript")


def test_suite_information(suite):
    info = find(suite, "initinfo")
    assert texts(info, name="name", jobid="jobid", submitter="submitter", user="user", host="host") == {
        "name": "job1", "jobid": "job1", "submitter": "aSubmitter", "user": LOGIN, "host": "aHost"}
    assert texts(info, cli="params/cli", reason="params/reason", type="params/type",
                 alignment="params/report/qav/alignment", traceback="params/report/qav/traceback",
                 errors="params/max/errors", jobs="params/max/jobs") == {
        "cli": "aCli", "reason": "aReason", "type": "aReportType", "alignment": "1", "traceback": "0",
        "errors": "10", "jobs": "-1"}
    assert text(suite, "archivefile") == "somedir/somefile.log"


def test_suite_kvl_records(suite):
    kvl = find(suite, "initinfo/kvl")
    assert (text(kvl, "path"), text(kvl, "version")) == ("/aPath/", "5.3.0")
    packages = [(p.get("name") or text(p, "name"), p.get("version") or text(p, "version"))
                for p in findall(kvl, "package")]
    assert packages == [("aLinkPackage", "1.1"), ("quennic", "1.2"), ("aPackage", "1.0")]


def test_suite_test_management_record(suite):
    dalm = find(suite, "dalm")
    assert texts(dalm, dnsname="dnsname", status="post/status", cmd="post/cmd", bgPost="bgPost") == {
        "dnsname": "aDatabase", "status": "aStatus", "cmd": "aCmd", "bgPost": "0"}
    attributes = [(a.get("name") or text(a, "name"), a.get("value") or a.text or text(a, "value"))
                  for a in findall(dalm, "attribute")]
    assert attributes == [("input_a", "value_a"), ("input_b", "value_b"), ("input_c", "value_c")]


def test_suite_clean_record(suite):
    clean = find(suite, "clean")
    assert texts(clean, script="initinfo/script", pargs="initinfo/pargs") == {"script": "aScript",
                                                                               "pargs": "pargs"}
    assert "aComment" in ET.tostring(find(clean, "runinfo"), encoding="unicode")


def counters(summary):
    return {child.tag.split("}")[1]: child.text for child in summary}


@pytest.mark.parametrize(
    "where, expected",
    [
        ("suite", {"pass": "1", "fail": "4", "skip": "1", "total": "6"}),
        (0, {"pass": "1", "fail": "1", "skip": "1", "total": "3", "error": "0"}),
        (1, {"pass": "1", "fail": "0", "skip": "0", "total": "1", "error": "0"}),
    ],
)
def test_script_and_suite_summaries(suite, scripts, where, expected):
    node = suite if where == "suite" else scripts[where]
    got = counters(find(node, "summary"))
    assert {key: got[key] for key in expected} == expected


def test_job_execution_holds_the_chain_script_first(scripts):
    assert len(scripts) == 2
    first, second = scripts
    assert text(first, "initinfo/taskid") == ""
    assert [text(tc, "initinfo/id/idtypevalue") for tc in findall(first, "testcase")] == [
        "some_tc_id2", "testcase2"]
    assert text(second, "initinfo/script/version") == "1.1"
    assert [text(tc, "initinfo/id/idtypevalue") for tc in findall(second, "testcase")] == ["some_tc_id1"]


def case_of(scripts, index, tcid):
    (case,) = [tc for tc in findall(scripts[index], "testcase") if text(tc, "initinfo/id/idtypevalue") == tcid]
    return case


@pytest.mark.parametrize(
    "index, tcid, result",
    [(0, "some_tc_id2", "skipped"), (0, "testcase2", "failed"), (1, "some_tc_id1", "passed")],
)
def test_test_cases_with_id_name_and_result(scripts, index, tcid, result):
    case = case_of(scripts, index, tcid)
    assert find(case, "initinfo/id").get("name") == tcid
    expected_name = "initinfo_name" if tcid == "some_tc_id1" else tcid
    assert text(case, "initinfo/name") == expected_name
    assert text(case, "result/value") == result
    assert "starting our beautiful testcase2" in ET.tostring(find(case, "runinfo"), encoding="unicode")


def test_chain_test_case_holds_the_user_value_and_the_subtest_with_both_sections(scripts):
    case = case_of(scripts, 0, "testcase2")
    pivrins = findall(case, "runinfo/pivrin")
    assert [(p.get("name"), p.text) for p in pivrins] == [("aPivrinName", "aSuperValue")]
    (subtest,) = findall(case, "subtest")
    assert text(subtest, "initinfo/name") == "aName"
    assert find(subtest, "initinfo/id").get("name") == "aName"
    assert texts(subtest, value="initinfo/id/idtypevalue", variance="initinfo/id/variance",
                 result="result/value") == {"value": "subtest2", "variance": "MyVariance", "result": "passed"}
    sections = findall(subtest, "section")
    assert sorted(text(s, "name") for s in sections) == ["section1", "section2"]
    for section in sections:
        assert texts(section, file="xref/file", line="xref/line", result="result/value") == {
            "file": "/init/info/file", "line": "30", "result": "unknown"}


def test_job_runner_script_common_setup_handler_and_section(scripts):
    script = scripts[1]
    (setup,) = findall(script, "commonSetup")
    assert text(setup, "name") == "commonSetup"
    assert [text(s, "name") for s in findall(setup, "subSection")] == ["comsubsec1"]
    case = case_of(scripts, 1, "some_tc_id1")
    (handler,) = findall(case, "pretestcaseHandler")
    assert text(handler, "name") == "apretestcasehandler"
    (section,) = findall(case, "section")
    assert text(section, "name") == "aTestcaseSection"
    assert [(text(c, "name"), text(c, "result")) for c in findall(section, "checkpoint")] == [
        ("aTestcaseaCheckpoint", "Pass"), ("aTestcaseCheckpoint2", "Pass")]
    assert (text(section, "xref/file"), text(section, "xref/line")) == ("/init/info/file", "30")


def test_job_runner_test_case_init_information(scripts):
    case = case_of(scripts, 1, "some_tc_id1")
    assert texts(case, description="initinfo/description", pargs="initinfo/pargs",
                 sw="initinfo/swversion", hw="initinfo/hwversion", fw="initinfo/fwversion",
                 tst="initinfo/tstversion", interface="initinfo/interface/value", jov="initinfo/jov/value",
                 file="initinfo/xref/file", line="initinfo/xref/line", variance="initinfo/id/variance") == {
        "description": "initinfo_description", "pargs": "initinfo_pargs", "sw": "initinfo_swversion",
        "hw": "initinfo_hwversion", "fw": "initinfo_fwversion", "tst": "initinfo_tstversion",
        "interface": "initinfo_interface", "jov": "initinfo_jov", "file": "/init/info/file", "line": "30",
        "variance": "id_variance"}
    assert find(case, "initinfo/logfile").get("begin") == "55"
    pivrins = findall(case, "runinfo/pivrin")
    assert [(p.get("name"), p.text) for p in pivrins] == [("aPivrinName", "aSuperValue")]


def contexts(suite):
    """Every context element of the run: suite, job execution, scripts, cases,
    subtests, sections, common sections, subsections and handler sections."""
    tags = {"ambrel", "testscript", "testcase", "subtest", "section", "commonSetup", "subSection",
            "pretestcaseHandler"}
    return [suite] + [node for node in suite.iter() if node.tag.split("}")[1] in tags]


def test_every_context_has_a_stop_time_and_a_run_time(suite):
    nodes = contexts(suite)
    assert len(nodes) == 1 + 1 + 2 + 3 + 1 + 3 + 1 + 1 + 1
    for node in nodes:
        assert find(node, "stoptime").text and find(node, "runtime").text, node.tag


# ---------------------------------------------------------------------------
# ResultsSummary.xml

SUMMARY = f"""<?xml version="1.0" ?>
<jobSummary archiveFilename="somedir/somefile.log" kvlTreePath="/aPath/">
  <jobName>job1</jobName>
  <image/>
  <aborted>0</aborted>
  <passed>1</passed>
  <passx>0</passx>
  <failed>4</failed>
  <blocked>0</blocked>
  <skipped>1</skipped>
  <errored>0</errored>
  <unknown>0</unknown>
  <never_ran>0</never_ran>
  <total>6</total>
  <success_rate>16.666666666666664</success_rate>
  <starttime>TIME</starttime>
  <stoptime>TIME</stoptime>
  <runtime>TIME</runtime>
  <testbed/>
  <release/>
  <submitter>aSubmitter</submitter>
  <user>{LOGIN}</user>
  <debugProfile>0</debugProfile>
  <host>aHost</host>
</jobSummary>
"""


def test_results_summary_holds_every_child_in_order(run):
    with open(run.path("ResultsSummary.xml"), encoding="utf-8") as f:
        written = f.read()
    times = re.compile(r"<(starttime|stoptime|runtime)>[^<]+</\1>")
    assert len(times.findall(written)) == 3
    assert times.sub(lambda m: f"<{m.group(1)}>TIME</{m.group(1)}>", written) == SUMMARY


# ---------------------------------------------------------------------------
# The service log

LOGGED = {name for name, remote, logged, optional in corvane._OPERATIONS if logged}


def test_service_log_registers_six_clients_with_distinct_pids(run):
    registrations = re.findall(r"Arguments are: \(<[^>]*>, '[^']*', '(\d+)', '[^']*', '(\d*)'\)", run.log())
    pids = [pid for pid, parent in registrations]
    assert len(pids) == 6 and len(set(pids)) == 6
    # every process but the job runner registers below one registered before it
    assert all(parent in pids[:i] for i, (pid, parent) in enumerate(registrations) if i > 0)


def test_service_log_has_an_entry_line_for_every_event_of_the_run(run):
    log = run.log()
    expected = collections.Counter(name for calls in CALLS.values() for name in calls if name in LOGGED)
    entered = collections.Counter(re.findall(r"############### Entering (\w+) ###############", log))
    missing = {name: count for name, count in expected.items() if entered[name] < count}
    assert missing == {}
    assert expected["register_client"] == 6 and entered["register_client"] == 6


def test_service_log_start_up_and_termination_lines(run):
    log = run.log()
    for pattern in [
        r"Starting Tavrin XML-RPC server-------------------",
        r"Tavrin server \(port \d+\) ready to receive requests------------",
        r"Tavrin Server has been started on host 127\.0\.0\.1 with pid \d+",
        r"Tavrin server has been invoked from pid \d+",
        r"Terminate server invoked on pid \d+",
        r"Tavrin server \(pid \d+\) terminated\.",
    ]:
        assert re.search(pattern, log), pattern


def test_service_log_has_no_error_and_no_unexpected_warning(run):
    lines = run.log().splitlines()
    assert not [line for line in lines if " ERROR " in line or "CRITICAL" in line]
    warnings = [line for line in lines if " WARNING " in line]
    assert all(re.search(r"Attempt \d+ out of \d+ to launch Tavrin server", line) for line in warnings), warnings
    assert not [line for line in lines if re.search(r"\bException ", line)]
