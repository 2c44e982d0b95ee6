"""xunit.xml and report.html, written by generate_xunit of a Corvane in process;
xunit.xml is read back with junitparser and report.html opened in Chromium."""
import datetime
import os
import pathlib
import subprocess
import sys

import junitparser
import pytest

from serverfixture import service_log
from zelto.tavrin import LoggingMode, corvane
from zelto.tavrin.exceptions.fennick import TypeMismatchError
from zelto.tavrin.testscript import TestScript as Script

GOLDEN = pathlib.Path(__file__).parent / "golden" / "report.html"
T0 = datetime.datetime(2024, 5, 1, 9, 30, 0)


@pytest.fixture
def nightly(server_object):
    """A server object in this process whose test suite is named nightly."""
    server_object._tavrin.testsuite.initinfo.name = "nightly"
    return server_object


def add_script(server, taskid="T1"):
    script = Script("x.log", LoggingMode.SingleFile)
    server._tavrin.testsuite.ambrel.add_testscript(script, taskid)
    return script


def add_section(script, name="tc_a", result="passed", module=None, seconds=1.5, common=None):
    """A test case (or, with `common`, a common section of that tag) with its times and result."""
    if common:
        section = script.add_thessik(sectionid=common)
    else:
        section = script.add_testcase(tcid=name, name=name, logfilepath="x.log")
    section.starttime = T0
    section.stoptime = T0 + datetime.timedelta(seconds=seconds)
    section.result.set_args(mode="override", value=result)
    if module is not None:
        section.extra["module"] = module
    return section


def read_xunit(server):
    return junitparser.JUnitXml.fromfile(os.path.join(server._logsdir, "xunit.xml"))


def cases_of(suite):
    return list(suite)


# ---------------------------------------------------------------- xunit.xml

@pytest.mark.parametrize("modules, taskid, suite_name", [
    (["pkg.alpha.mod", "mod", None], "T1", "001_mod"),      # one distinct module
    (["pkg.alpha", "pkg.beta"], "T1", "001_T1"),            # two distinct: the task id
    ([""], "T1", "001_"),                                   # an empty module
    ([None, None], "T1", "001_T1"),                         # none declared
    ([5], "T1", "001_T1"),                                  # not text: none
    ([], "T1", "001_T1"),                                   # a script without sections
    ([], "", "001_"),
])
def test_suite_names(nightly, modules, taskid, suite_name):
    script = add_script(nightly, taskid)
    for i, module in enumerate(modules):
        add_section(script, "tc_%d" % i, module=module)
    nightly.generate_xunit({})
    suites = list(read_xunit(nightly))
    assert [s.name for s in suites] == [suite_name]
    assert [c.name for c in cases_of(suites[0])] == ["%03d_tc_%d" % (i + 1, i) for i in range(len(modules))]


def test_sections_without_module_are_logged(nightly):
    script = add_script(nightly)
    section = add_section(script, "tc_a", common="commonSetup")
    add_section(script, "tc_b", module=7)
    nightly.generate_xunit()
    text = service_log(nightly)
    assert "Generating xunit report files" in text
    assert "No testcase module declared for section %s." % (section,) in text
    assert "No testcase module declared for section Testcase(id=tc_b)." in text


@pytest.mark.parametrize("number, text", [(1, "001"), (42, "042"), (1234, "1234"), (-1, "-01")])
def test_pad_number(number, text):
    assert corvane.pad_number(number) == text


def test_numbers_past_three_digits(nightly):
    script = add_script(nightly)
    for i in range(1001):
        add_section(script, "c%d" % i)
    nightly.generate_xunit({})
    names = [c.name for c in cases_of(list(read_xunit(nightly))[0])]
    assert names[0] == "001_c0" and names[998:] == ["999_c998", "1000_c999", "1001_c1000"]


NO_LINK = " Please see the pindral link to view the log: "


@pytest.mark.parametrize("struct, taskid, name, output", [
    ({}, "T1", "tc_a", NO_LINK),
    ({"pindral_url": None}, "T1", "tc_a", NO_LINK + "None"),
    ({"pindral_url": ""}, "T1", "tc_a", NO_LINK),
    ({"pindral_url": "https://viewer/app/resultsviewer.faces?run=9"}, "T1", "tc_a",
     NO_LINK + "https://viewer/app/pindralview.jsp?run=9&t=T1&tc=tc_a&top=tc"),
    ({"pindral_url": "http://v/r?x=resultsviewer.faces"}, "a&b#c=d", "caf\u00e9 = #1",
     NO_LINK + "http://v/r?x=pindralview.jsp&t=a%26b%23c%3Dd&tc=caf%C3%A9%20%3D%20%231&top=tc"),
    ({"pindral_url": "ftp://v/resultsviewer.faces"}, "T1", "tc_a", NO_LINK + "ftp://v/resultsviewer.faces"),
    ({"pindral_url": "HTTP://V/"}, "T1", "tc_a", NO_LINK + "HTTP://V/"),
    ({"pindral_url": "httpx-not-a-url"}, "T1", "tc_a", NO_LINK + "httpx-not-a-url&t=T1&tc=tc_a&top=tc"),
])
def test_viewer_link(nightly, struct, taskid, name, output):
    add_section(add_script(nightly, taskid), name, result="failed")
    nightly.generate_xunit(struct)
    (case,) = cases_of(list(read_xunit(nightly))[0])
    (failure,) = case.result
    assert (failure.message, failure.text) == ("Test failed", output)


@pytest.mark.parametrize("word, kind", [
    ("failed", junitparser.Failure),
    ("errored", junitparser.Error),
    ("aborted", junitparser.Error),
    ("skipped", junitparser.Skipped),
    ("blocked", junitparser.Skipped),
    ("passed", None),
    ("passx", None),
    ("never_ran", None),
    ("unknown", None),
])
def test_result_words(nightly, word, kind):
    add_section(add_script(nightly), "tc_a", result=word)
    nightly.generate_xunit({"pindral_url": "http://v/"})
    (case,) = cases_of(list(read_xunit(nightly))[0])
    if kind is None:
        assert case.result == [] and case.is_passed
        return
    (entry,) = case.result
    assert type(entry) is kind
    assert (entry.message, entry.text) == ("Test " + word, NO_LINK + "http://v/&t=T1&tc=tc_a&top=tc")


def test_document_read_back(nightly):
    first = add_script(nightly, "T1")
    for tag in ("commonSetup", "commonVerify", "commonModify"):
        add_section(first, common=tag, module="pkg.one")
    add_section(first, "tc_login", "failed", "pkg.one", seconds=2.25)
    add_section(first, "tc_logout", "skipped", "pkg.one")
    add_section(first, common="commonCleanup", result="errored", module="pkg.one")
    second = add_script(nightly, "T2")
    add_section(second, "tc_x", "passed")
    add_section(second, "tc_y", "aborted")
    add_script(nightly, "T3")
    nightly.generate_xunit({"pindral_url": "https://viewer/x"})

    text = pathlib.Path(nightly._logsdir, "xunit.xml").read_bytes().decode("utf-8")
    assert text.startswith('<?xml version="1.0" encoding="UTF-8"?>')
    suites = list(read_xunit(nightly))
    assert [(s.name, s.tests, s.failures, s.errors, s.skipped) for s in suites] == [
        ("001_one", 6, 1, 1, 1), ("002_T2", 2, 0, 1, 0), ("003_T3", 0, 0, 0, 0)]
    assert [c.name for c in cases_of(suites[0])] == [
        "001_commonSetup", "002_commonVerify", "003_commonModify", "004_tc_login", "005_tc_logout",
        "006_commonCleanup"]
    assert [c.name for c in cases_of(suites[1])] == ["001_tc_x", "002_tc_y"]  # numbers restart per script
    login = cases_of(suites[0])[3]
    assert login.time == 2.25 and login.classname is None
    assert login.system_out == "# FIXME: fill this with the STDOUT of the test run"
    assert login.system_err == "# FIXME: fill this with the STDERR of the test run"


def test_a_run_without_scripts(nightly):
    nightly.generate_xunit()
    assert list(read_xunit(nightly)) == []
    assert os.path.exists(os.path.join(nightly._logsdir, "report.html"))


def test_characters_xml_cannot_carry_are_dropped(nightly):
    add_section(add_script(nightly, "T\x01\u00e9"), "tc\x0b\u2603")
    nightly.generate_xunit()
    suites = list(read_xunit(nightly))
    assert suites[0].name == "001_T\u00e9" and cases_of(suites[0])[0].name == "001_tc\u2603"


def test_a_struct_that_is_not_text_is_refused_before_anything(nightly):
    with pytest.raises(TypeMismatchError, match="Expecting"):
        nightly.generate_xunit({"pindral_url": 5})
    assert sorted(os.listdir(nightly._logsdir)) == ["tavrin.log"]
    assert "Generating xunit" not in service_log(nightly)


def test_a_failure_reading_the_tree_writes_nothing(nightly):
    logs = pathlib.Path(nightly._logsdir)
    (logs / "xunit.xml").write_text("OLD")
    add_section(add_script(nightly), "tc").stoptime = None
    with pytest.raises(TypeError):
        nightly.generate_xunit()
    assert (logs / "xunit.xml").read_text() == "OLD" and not (logs / "report.html").exists()


def test_a_failed_write_keeps_the_previous_file(nightly):
    logs = pathlib.Path(nightly._logsdir)
    (logs / "report.html").write_text("OLD PAGE")
    (logs / "xunit.xml").mkdir()  # the rename over it fails
    with pytest.raises(OSError):
        nightly.generate_xunit()
    assert (logs / "report.html").read_text() == "OLD PAGE"
    assert sorted(os.listdir(logs)) == ["report.html", "tavrin.log", "xunit.xml"]  # no temporary file left


def test_xunit_stays_when_the_page_fails(nightly, monkeypatch):
    logs = pathlib.Path(nightly._logsdir)
    (logs / "report.html").write_text("OLD PAGE")
    add_section(add_script(nightly), "tc")
    monkeypatch.setattr(nightly._tavrin.testsuite, "summary", {"passed": 1})
    with pytest.raises(KeyError):
        nightly.generate_xunit()
    assert [s.name for s in read_xunit(nightly)] == ["001_T1"]
    assert (logs / "report.html").read_text() == "OLD PAGE"
    assert sorted(os.listdir(logs)) == ["report.html", "tavrin.log", "xunit.xml"]


MISSING_LIBRARY = """
import os, sys
sys.modules["junit_xml"] = None
from zelto.tavrin.corvane import Corvane
server = Corvane(sys.argv[1], "tavrin.log")
try:
    server.generate_xunit({})
except Exception as e:
    print(type(e).__name__)
print(sorted(os.listdir(sys.argv[1])))
"""


def test_without_the_library(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", MISSING_LIBRARY, str(tmp_path)], capture_output=True, text=True,
                         timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["ModuleNotFoundError", "['tavrin.log']"]
    log = (tmp_path / "tavrin.log").read_text(encoding="utf-8")
    assert log.index("Generating xunit report files") < log.index("Exception ") < log.index("Exiting generate_xunit")


# ---------------------------------------------------------------- report.html

def counted(server, **counts):
    summary = server._tavrin.testsuite.summary
    for name, value in counts.items():
        setattr(summary, name, value)


def page_of(server):
    return pathlib.Path(server._logsdir, "report.html").read_bytes().decode("utf-8")


def test_golden_page(nightly):
    counted(nightly, passed=1, failed=4, skipped=1)
    nightly.generate_xunit({})
    page = page_of(nightly)
    assert page == GOLDEN.read_text(encoding="utf-8")
    assert len(page.split("\n")) == 24 and not page.endswith("\n")
    assert "nightly (P: 1, Px: 0, F: 4, S: 1, B: 0, E: 0, A: 0)" in " ".join(page.split())
    assert "<b>Success Rate</b>: 16.67%" in page


def test_settings():
    assert len(corvane.PINDRAL_PAGE) == 15 and corvane.PINDRAL_PAGE.endswith(".jsp")
    assert corvane.REPORT_ICON_URL.startswith("data:image/svg+xml,") and '"' not in corvane.REPORT_ICON_URL


def title_line(server):
    return page_of(server).split("\n")[15]


@pytest.mark.parametrize("name, struct, title", [
    ("nightly", {}, "nightly"),
    ("nightly", {"pindral_url": ""}, '<a href="">nightly</a>'),
    ("nightly", {"pindral_url": None}, '<a href="None">nightly</a>'),
    ("nightly", {"pindral_url": 'http://h/run?a=1&b="x"'}, '<a href="http://h/run?a=1&amp;b=&quot;x&quot;">nightly</a>'),
    ("nightly", {"pindral_url": "https://h/resultsviewer.faces"}, '<a href="https://h/resultsviewer.faces">nightly</a>'),
    ("nightly", {"pindral_url": "runs/7"}, '<a href="runs/7">nightly</a>'),
    ("nightly", {"pindral_url": "javascript:alert(1)"}, "nightly"),
    ("nightly", {"pindral_url": " \x01Java\tScr\nipt:alert(1)"}, "nightly"),
    ("nightly", {"pindral_url": "data:text/html,hi"}, "nightly"),
    ("nightly", {"pindral_url": "1abc:x"}, '<a href="1abc:x">nightly</a>'),
    ("<script>alert('x')</script>", {}, "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"),
    ("", {}, ""),
])
def test_titles(nightly, name, struct, title):
    nightly._tavrin.testsuite.initinfo.name = name
    nightly.generate_xunit(struct)
    assert title_line(nightly) == " " * 16 + title + " (P: 0, Px: 0,"


def test_page_in_chromium(browser, nightly):
    counted(nightly, passed=3, passx=1, failed=1, errored=1)
    nightly._tavrin.testsuite.initinfo.name = "Nightly <edge> & core"
    nightly.generate_xunit({"pindral_url": "https://viewer/run?id=7&x=\"q\""})
    with browser.open(pathlib.Path(nightly._logsdir, "report.html")) as page:
        assert page.console_errors == []
        assert page.evaluate("document.querySelectorAll('a').length") == 1
        assert page.evaluate("document.querySelector('a').getAttribute('href')") == 'https://viewer/run?id=7&x="q"'
        assert page.evaluate("document.querySelector('a').textContent") == "Nightly <edge> & core"
        text = page.evaluate("document.querySelector('td:not(.tdFirst)').innerText")
        assert "(P: 3, Px: 1, F: 1, S: 0, B: 0, E: 1, A: 0)" in " ".join(text.split())
        assert "Success Rate: 66.67%" in text
        assert page.evaluate("document.querySelector('img').complete && "
                             "document.querySelector('img').naturalWidth > 0")
        assert page.count("script") == 0
        print("report page screenshot:", page.screenshot("xunit-report"))
