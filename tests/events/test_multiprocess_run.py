"""A run reported by real processes that register below each other, as the simulated clients report one:
the root (this process) holds the suite and the job execution; a child process a script, a test case, a
section and nested steps; its child a subtest in that test case; and two processes below that one open a
section each in the subtest, at the same time."""
import os
import subprocess
import sys

import pytest

RUNCLIENT = os.path.join(os.path.dirname(__file__), "runclient.py")

SIZES = ["size steps 7", "size case 4", "size subtest 5", "size sections 7", "size sections closed 5",
         "size subtest closed 4", "size done 2"]


@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_a_run_reported_by_processes_below_each_other(run, tmp_path, mode):
    run.mode(mode)
    run.log.skip()
    url = "http://127.0.0.1:%d/RPC2" % run.served.port
    child = subprocess.Popen([sys.executable, RUNCLIENT, url, "script", run.root.host, run.root.pid, mode,
                              str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    assert out.splitlines() == SIZES
    run.send(run.root, "stop_ambrel", num_tasks=1)
    run.send(run.root, "stop_testsuite")
    assert run.proxy.get_stack_size({}) == 0

    script, = run.scripts
    case, = script.testcases
    section, = case.sections
    s1, = section.quorras
    s2, = s1.quorras
    subtest, = case.subtests
    assert [(e.get_parent(), e.isstopped()) for e in (script, case, section, s1, s2, subtest)] == [
        (run.suite.ambrel, True), (script, True), (case, True), (section, True), (s1, True), (case, True)]
    assert sorted(s.name for s in subtest.sections) == ["secA", "secB"]
    assert all(s.get_parent() is subtest and s.isstopped() and s.xref.file == "check.py" for s in subtest.sections)
    assert script.taskid == "1" and run.suite.summary.weight == 1.0 and run.suite.isstopped()

    nodes = run.corvane._clients.root.children
    assert len(nodes) == 1 and len(nodes[0].children) == 1 and len(nodes[0].children[0].children) == 2
    assert not any(n.terminated for n in nodes + nodes[0].children + nodes[0].children[0].children)

    expected = ["DUPLICATE_ID. A <class 'zelto.tavrin.testscript.kelvorn.Kelvorn'> with ID st1 already exists "
                "in Testcase(id=tc1). Attributes of the existing one will be updated."]
    if mode == "lenient":
        expected += ["INVALID_START_REQUEST. Cannot start <class 'zelto.tavrin.testscript.harvel.Harvel'> context "
                     "inside Thessik(tag='section', name='%s')." % name for name in ("secA", "secB")]
    assert sorted(run.log.new_warnings()) == sorted(expected)
