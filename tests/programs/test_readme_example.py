"""The README's examples run as written and do what the README says: the least run, the sections and
steps of a test case, and the shell line that starts tavrin-server and reads the port it serves."""
import ast
import os
import pathlib
import re
import signal
import stat
import subprocess
import time
import xml.etree.ElementTree as ET

from programs_support import child_env, findall, run_program, text
from serverfixture import launcher_command, make_proxy

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def section(heading):
    """The README's text under `heading`, up to the next heading of the same or a higher level."""
    readme = README.read_text(encoding="utf-8")
    body = readme[readme.index("\n" + heading + "\n") + len(heading) + 2:]
    level = heading.split()[0]
    ends = [m.start() for m in re.finditer(r"^#{1,%d} " % len(level), body, re.M)]
    return body[:ends[0]] if ends else body


def code_block(heading, language):
    """The first code block in `language` under `heading`."""
    return re.findall(r"```%s\n(.*?)```" % language, section(heading), re.S)[0]


def run_example(heading, tmp_path):
    (tmp_path / "example.py").write_text(code_block(heading, "python"), encoding="utf-8")
    status, out, err = run_program(["example.py"], cwd=str(tmp_path), timeout=120)
    assert status == 0, err
    return ast.literal_eval(out.strip()), tmp_path / "tavrin-logs"


def test_readme_example_runs_and_writes_the_files_it_names(tmp_path):
    summary, logs = run_example("## Report a run from your harness", tmp_path)
    assert (summary["passed"], summary["failed"], summary["total"]) == (1, 1, 2)

    assert sorted(p.name for p in logs.iterdir()) == [
        "ResultsDetails.xml", "ResultsSummary.xml", "dalm.results", "logview.html", "report.html",
        "script.log", "tavrin.log", "xunit.xml"]
    assert re.search(r"Tavrin server \(port \d+\) ready to receive requests", (logs / "tavrin.log").read_text())
    cases = findall(ET.parse(logs / "ResultsDetails.xml").getroot(), "testsuite/ambrel/testscript/testcase")
    assert [(text(c, "initinfo/id/idtypevalue"), text(c, "result/value")) for c in cases] == [
        ("tc_1", "passed"), ("tc_2", "failed")]
    assert 'href="#s1-c2">tc_2</a>' in (logs / "logview.html").read_text(encoding="utf-8")


def steps_of(node):
    """(name, index, continue_, result, nested steps) of the steps directly below node."""
    return [(text(s, "name"), text(s, "index"), text(s, "continue_"), text(s, "result/value"), steps_of(s))
            for s in findall(node, "step")]


def test_readme_sections_and_steps_example_reports_what_it_sends(tmp_path):
    summary, logs = run_example("### Sections and steps", tmp_path)
    # The common setup's result and the test case's are counted; the section's and the steps' are not.
    assert (summary["passed"], summary["failed"], summary["total"]) == (1, 1, 2)

    script = findall(ET.parse(logs / "ResultsDetails.xml").getroot(), "testsuite/ambrel/testscript")[0]
    assert text(script, "initinfo/script/name") == "login_checks"
    assert [text(s, "result/value") for s in findall(script, "commonSetup")] == ["passed"]
    (section,) = findall(script, "testcase/section")
    assert (text(section, "name"), text(section, "result/value")) == ("login", "failed")
    assert steps_of(section) == [
        ("open the page", "1", "1", "passed", []),
        ("log in", "2", "0", "failed", [("type the password", "2.1", "0", "failed", [])])]
    page = (logs / "logview.html").read_text(encoding="utf-8")
    assert "login_checks" in page and "Unnamed script" not in page


def test_readme_shell_line_reads_the_served_port(tmp_path):
    # tavrin-server on PATH as the installed console script would be: the launcher with this interpreter.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    program = bin_dir / "tavrin-server"
    program.write_text("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(launcher_command()))
    program.chmod(program.stat().st_mode | stat.S_IEXEC)
    line = code_block("### tavrin-server", "sh")
    assert line.count("\n") == 1 and line.startswith("tavrin-server ")
    env = dict(child_env(), PATH=str(bin_dir) + os.pathsep + os.environ["PATH"])
    # In a process group of its own, which the server started in the background stays in.
    shell = subprocess.Popen(["bash", "-c", line], cwd=str(tmp_path), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = shell.communicate(timeout=60)
        assert shell.returncode == 0, err
        port = int(out)
        assert make_proxy(port).test_connection() is True
        assert f"Tavrin server (port {port}) ready" in (tmp_path / "logs" / "tavrin.log").read_text()
    finally:
        shell.kill()
        try:
            os.killpg(shell.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for _ in range(100):  # the server, not our child, is gone once no process is left in the group
        try:
            os.killpg(shell.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        os.killpg(shell.pid, signal.SIGKILL)
