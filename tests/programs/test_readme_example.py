"""The README's example of reporting a run from a harness runs as written and
writes what the README says it writes."""
import ast
import pathlib
import re
import xml.etree.ElementTree as ET

from programs_support import findall, run_program, text

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
SECTION = "## Report a run from your harness"


def example_code():
    readme = README.read_text(encoding="utf-8")
    section = readme[readme.index(SECTION):]
    section = section[:section.index("\n## ", len(SECTION))]
    (code,) = re.findall(r"```python\n(.*?)```", section, re.S)
    return code


def test_readme_example_runs_and_writes_the_files_it_names(tmp_path):
    (tmp_path / "example.py").write_text(example_code(), encoding="utf-8")
    status, out, err = run_program(["example.py"], cwd=str(tmp_path), timeout=120)
    assert status == 0, err
    summary = ast.literal_eval(out.strip())
    assert (summary["passed"], summary["failed"], summary["total"]) == (1, 1, 2)

    logs = tmp_path / "tavrin-logs"
    assert sorted(p.name for p in logs.iterdir()) == [
        "ResultsDetails.xml", "ResultsSummary.xml", "dalm.results", "logview.html", "report.html",
        "script.log", "tavrin.log", "xunit.xml"]
    assert re.search(r"Tavrin server \(port \d+\) ready to receive requests", (logs / "tavrin.log").read_text())
    cases = findall(ET.parse(logs / "ResultsDetails.xml").getroot(), "testsuite/ambrel/testscript/testcase")
    assert [(text(c, "initinfo/id/idtypevalue"), text(c, "result/value")) for c in cases] == [
        ("tc_1", "passed"), ("tc_2", "failed")]
    assert 'href="#s1-c2">tc_2</a>' in (logs / "logview.html").read_text(encoding="utf-8")
