"""Failures in the process chain: children that fail, and clients killed while
their contexts are open."""
import os
import re
import select
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

from programs_support import HERE, child_env, WRAPPER, find, findall, run_program, text
from zelto.tavrin.client import OrvClient

HOST = "127.0.0.1"


@pytest.fixture
def job(server_factory, logsdir, tmp_path):
    """A server and this process as the job runner's client, with a suite and
    its job execution open; `log` is a script log file that exists."""
    server = server_factory()
    root = OrvClient(port=server.port, servername=HOST)
    root.connect()
    root.start_testsuite(name="job", submitter="s", archivefile="a")
    root.start_ambrel()
    log = tmp_path / "script.log"
    log.write_text("a line of the script log\n")
    return server, root, str(log)


def suite_of(logsdir):
    return find(ET.parse(os.path.join(logsdir, "ResultsDetails.xml")).getroot(), "testsuite")


def details(root, logsdir):
    """Stops the job execution and the suite, has the reports written and returns the suite."""
    root.stop_ambrel()
    root.stop_testsuite()
    root.generate_xml_reports()
    return suite_of(logsdir)


def failure_lines(err, parent, child):
    return re.findall(rf"^{parent}: {child} \(pid \d+\) exited with status 3$", err, re.M)


# (parent, what the job runner opens first, the parent's own option, children started)
PARENTS = [
    ("gastrel", [], [], 1),
    ("dunvale", ["script"], ["--tcid", "tc_p"], 1),
    ("orbask", ["script", "case"], ["--subtcid", "st_p"], 2),
]
CHILD = {"gastrel": "dunvale", "dunvale": "orbask", "orbask": "ferrow"}


@pytest.mark.parametrize("parent, opens, own, children", PARENTS)
def test_parent_of_failed_children_goes_on_reports_and_fails(job, logsdir, stub_launchers, tmp_path, parent,
                                                            opens, own, children):
    server, root, log = job
    if "script" in opens:
        root.start_testscript(logfilepath=log)
    if "case" in opens:
        root.start_testcase(tcid="tc_p", logfilepath=log)
    argv = own + ["--port", str(server.port), "--servername", HOST, "&"]
    status, out, err = run_program([WRAPPER, parent, stub_launchers(3), "-", *argv], cwd=tmp_path, timeout=60)
    assert status == 1, err
    assert len(failure_lines(err, parent, CHILD[parent])) == children, err
    assert "Traceback" not in err

    if "case" in opens:
        root.stop_testcase()
    if "script" in opens:
        root.stop_testscript()
    suite = details(root, logsdir)
    (script,) = findall(suite, "ambrel/testscript")
    if parent == "gastrel":  # its last step closes the script it opened
        assert [text(tc, "initinfo/id/idtypevalue") for tc in findall(script, "testcase")] == ["some_tc_id2"]
    (case,) = findall(script, "testcase")[-1:]
    if parent == "dunvale":  # result, user value and stop after its child
        assert text(case, "result/value") == "failed"
        assert [p.get("name") for p in findall(case, "runinfo/pivrin")] == ["aPivrinName"]
        assert text(case, "stoptime")
    if parent == "orbask":  # the subtest is stopped after both children
        (subtest,) = findall(case, "subtest")
        assert text(subtest, "initinfo/id/idtypevalue") == "st_p"
        assert text(subtest, "result/value") == "passed"
        assert text(subtest, "stoptime")
    assert text(script, "stoptime")


def test_job_runner_with_a_failed_child_still_writes_both_reports(stub_launchers, tmp_path):
    logsdir = str(tmp_path / "logs") + "/"
    status, out, err = run_program([WRAPPER, "tarnwick", stub_launchers(3), logsdir], cwd=tmp_path, timeout=120)
    assert status == 1, err
    assert len(failure_lines(err, "tarnwick", "gastrel")) == 1, err
    assert "Traceback" not in err
    assert len(findall(suite_of(logsdir), "ambrel/testscript")) == 1
    assert os.path.getsize(os.path.join(logsdir, "ResultsSummary.xml")) > 0


def read_line(stream, timeout):
    ready, _, _ = select.select([stream], [], [], timeout)
    assert ready, "no ready line within %s s" % timeout
    return stream.readline()


def test_killed_clients_contexts_are_closed_as_errored(job, logsdir):
    server, root, log = job
    script = subprocess.Popen(
        [sys.executable, str(HERE / "blocking_client.py"), "script", log, "--port", str(server.port),
         "--servername", HOST], stdout=subprocess.PIPE, text=True, start_new_session=True, env=child_env())
    try:
        words = read_line(script.stdout, 60).split()
        assert words[0] == "ready"
        child_pid = int(words[1])
        os.kill(child_pid, signal.SIGKILL)
        os.kill(script.pid, signal.SIGKILL)
        script.wait(30)
    finally:
        try:
            os.killpg(script.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        script.wait(30)
        script.stdout.close()

    root.stop_open_contexts()
    suite = details(root, logsdir)
    (killed_script,) = findall(suite, "ambrel/testscript")
    (case,) = findall(killed_script, "testcase")
    (subtest,) = findall(case, "subtest")
    sections = findall(case, "section") + findall(subtest, "section")
    assert sorted(text(s, "name") for s in sections) == ["child_section", "script_section"]
    for node in [killed_script, case, subtest, *sections]:
        assert text(node, "stoptime") and text(node, "runtime"), node.tag
    for node in [case, subtest, *sections]:
        assert text(node, "result/value") == "errored", node.tag
    assert text(killed_script, "summary/error") == "2"
    assert text(suite, "summary/error") == "2"
    log_text = server.log_text()
    for event, count in [("stop_thessik", 2), ("stop_subtest", 1), ("stop_testcase", 1), ("stop_testscript", 1)]:
        assert log_text.count(f"############### Entering {event} ###############") == count, event
