"""The HTML log view of a test suite: the variables the template gets, the log
slices, escaping, the installed template, and the page in a real browser."""
import datetime
import pathlib

import jinja2
import pytest

import zelto.tavrin.logview
from zelto.results import Failed, Passed, Skipped
from zelto.tavrin.logview import wendrel
from sample_runs import add_case, add_common, add_script, finish, new_suite, patch_clock, sample_run


@pytest.fixture
def page_info(monkeypatch):
    """Calls generate_html with a stand-in template engine and returns what the template got."""
    seen = []

    class Template:
        def render(self, *args, **kw):
            assert not kw and len(args) == 1
            seen.append(args[0])
            return "rendered"

    class Environment:
        def __init__(self, loader, autoescape):
            assert autoescape is True
            self.loader = loader

        def get_template(self, name):
            assert name == "log_view_template.html"
            return Template()

    monkeypatch.setattr(wendrel, "Environment", Environment)

    def render(suite):
        assert wendrel.generate_html(suite) == "rendered"
        return seen.pop()

    return render


@pytest.fixture
def log(tmp_path):
    return tmp_path / "script.log"


# ---------------------------------------------------------------- the variables


def test_page_info_keys_and_script_entry(page_info, log):
    root, suite = new_suite()
    script = add_script(suite, log, name=None, taskid="T-9")
    finish(suite, script)
    info = page_info(suite)
    assert list(info) == ["testscripts", "context", "runtime", "date", "overall_result", "total_pass",
                          "total_fail", "end_time"]
    assert info["context"] is suite
    (entry,) = info["testscripts"]
    assert list(entry) == ["name", "id", "runtime", "initinfo", "testcases"]
    assert entry["name"] is None and entry["id"] == "T-9"
    assert entry["initinfo"] is script.initinfo
    assert entry["runtime"] is script.runtime and isinstance(entry["runtime"], datetime.timedelta)
    assert entry["testcases"] == []


def test_common_section_against_test_case(page_info, log):
    root, suite = new_suite()
    script = add_script(suite, log)
    common = add_common(script, log, "commonSetup", [("connect", "up\n", "passed")])
    tc = add_case(script, log, "tc_1", [("verify", "ok\n", "passed")], name="ping", swversion="1.0")
    add_case(script, log, "tc_2", [], name="tc_2")
    script.add_thessik(sectionid="commonVerify").set_parent(script)  # never shown
    tc.add_subtest(subtcid="tc_1.a")  # never shown
    finish(suite, script)
    cases = page_info(suite)["testscripts"][0]["testcases"]
    assert [c["display_name"] for c in cases] == ["commonSetup", "tc_1: ping", "tc_2"]

    common_entry, case_entry, same_entry = cases
    assert list(common_entry) == ["name", "id", "result", "runtime", "initinfo", "sections", "display_name"]
    assert common_entry["id"] == "commonSetup" and common_entry["initinfo"] is None
    assert [s["data"] for s in common_entry["sections"]] == list(common.verricks)

    assert list(case_entry) == ["name", "id", "result", "runtime", "initinfo", "sections", "metadata",
                                "display_name"]
    assert (case_entry["name"], case_entry["id"], case_entry["result"]) == ("ping", "tc_1", "passed")
    assert case_entry["initinfo"] is tc.initinfo and case_entry["runtime"] is tc.runtime
    # The init info holds "" for a version never given, and "" is kept.
    assert list(case_entry["metadata"].items()) == [("swversion", "1.0"), ("hwversion", ""), ("fwversion", ""),
                                                    ("tstversion", "")]
    (section,) = case_entry["sections"]
    assert list(section) == ["data", "result", "logs"]
    assert section["data"] is tc.sections[0] and section["result"] == "passed"
    assert same_entry["id"] == same_entry["name"] == "tc_2"


@pytest.mark.parametrize(
    "versions, kept",
    [
        ((None, None, None, None), []),
        ((None, "none", "None", ""), [("tstversion", "")]),
        (("NONE", "none", None, "t"), [("swversion", "NONE"), ("tstversion", "t")]),
        (("1", "2", "3", "4"), [("swversion", "1"), ("hwversion", "2"), ("fwversion", "3"), ("tstversion", "4")]),
    ],
)
def test_version_filter(page_info, log, versions, kept):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [])
    for key, value in zip(["swversion", "hwversion", "fwversion", "tstversion"], versions, strict=True):
        setattr(script.testcases[0].initinfo, key, value)
    finish(suite, script)
    (case,) = page_info(suite)["testscripts"][0]["testcases"]
    assert list(case["metadata"].items()) == kept


@pytest.mark.parametrize("text, height", [("", 28), ("a\nb\nc\n", 70), ("no newline", 28)])
def test_log_height(page_info, log, text, height):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [("s", text, "passed")])
    finish(suite, script)
    logs = page_info(suite)["testscripts"][0]["testcases"][0]["sections"][0]["logs"]
    assert logs == {"data": text, "height": height}


@pytest.mark.parametrize(
    "stop, end",
    [
        (datetime.datetime(2024, 5, 1, 10, 0, 0, 1), datetime.datetime(2024, 5, 1, 10, 0, 1)),
        (datetime.datetime(2024, 5, 1, 10, 0, 0), datetime.datetime(2024, 5, 1, 10, 0, 0)),
        (datetime.datetime(2024, 5, 1, 23, 59, 59, 500000), datetime.datetime(2024, 5, 2, 0, 0, 0)),
    ],
)
def test_end_time_date_and_runtime(page_info, stop, end):
    root, suite = new_suite()
    suite.ambrel.stoptime = stop
    suite.ambrel.runtime = datetime.timedelta(days=1, seconds=3661, microseconds=5)
    info = page_info(suite)
    assert info["end_time"] == end and isinstance(info["end_time"], datetime.datetime)
    assert info["date"] == stop.date().isoformat()
    assert info["runtime"] == "1 day, 1:01:01.000005"


@pytest.mark.parametrize(
    "counters, overall, total_pass, total_fail",
    [
        ({}, Passed, 0, 0),
        ({"skipped": 3}, Passed + Skipped, 0, 0),
        ({"passx": 2}, Passed, 2, 0),
        ({"passed": 1, "failed": "2"}, Passed + Failed, 1, 2),  # a counter stored as decimal text
        ({"passed": "0", "failed": "0", "blocked": 1, "unknown": 4, "never_ran": 5}, Passed + wendrel.Blocked, 0, 1),
        ({"errored": 1, "aborted": 1, "blocked": 1, "failed": 1}, Passed + wendrel.Aborted, 0, 4),
    ],
)
def test_overall_result_and_totals(page_info, counters, overall, total_pass, total_fail):
    root, suite = new_suite()
    suite.summary.set_args(**counters)
    info = page_info(suite)
    assert info["overall_result"] == str(overall).upper()
    assert (info["total_pass"], info["total_fail"]) == (total_pass, total_fail)
    assert str(wendrel.get_overall_result(suite.summary)) == str(overall)


def test_overall_result_folds_in_order(monkeypatch):
    folded = []

    class Result:
        def __init__(self, name):
            self.name = name

        def __add__(self, other):
            folded.append(other.name)
            return self

    for name in ("Passed", "Failed", "Errored", "Aborted", "Blocked", "Skipped"):
        monkeypatch.setattr(wendrel, name, Result(name))
    root, suite = new_suite()
    suite.summary.set_args(skipped=1, blocked=1, aborted=1, errored=1, failed=1)
    assert wendrel.get_overall_result(suite.summary).name == "Passed"
    assert folded == ["Failed", "Errored", "Aborted", "Blocked", "Skipped"]


def test_empty_suite_and_walk_failures(page_info):
    root, suite = new_suite()
    assert page_info(suite)["testscripts"] == []
    with pytest.raises(AttributeError):
        wendrel.generate_html(suite.ambrel)  # not a suite: no job execution
    with pytest.raises(TypeError):
        wendrel.generate_html()


# ---------------------------------------------------------------- log slices


@pytest.mark.parametrize(
    "first, second, shown",
    [
        (b"one\ntwo\n", b"three\n", ["one\ntwo\n", "three\n"]),
        (b"one\r\ntwo\r\n", b"three\r\n", ["one\ntwo\n", "three\n"]),
        (b"lone\rcr\r", b"x\r\n", ["lone\ncr\n", "x\n"]),
        ("caf\u00e9 \u20ac\n".encode(), "\u4e2d\u6587\n".encode(), ["caf\u00e9 \u20ac\n", "\u4e2d\u6587\n"]),
        (b"bad \xff byte\n", b"\xe2\x82", ["bad \ufffd byte\n", "\ufffd"]),
    ],
)
def test_two_sections_read_their_own_bytes(page_info, log, first, second, shown):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [("a", first, "passed"), ("b", second, "passed")])
    finish(suite, script)
    sections = page_info(suite)["testscripts"][0]["testcases"][0]["sections"]
    assert [s["logs"]["data"] for s in sections] == shown


def test_open_slice_reads_to_the_end(page_info, log):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [("a", "first\n", "passed")])
    section = script.testcases[0].sections[0]
    section.logfile.attrs["size"] = -1  # not stopped yet
    log.write_bytes(log.read_bytes() + b"still writing\n")
    finish(suite, script)
    assert page_info(suite)["testscripts"][0]["testcases"][0]["sections"][0]["logs"]["data"] == (
        "first\nstill writing\n")


def test_offsets_are_taken_through_int(page_info, log):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [("a", "abcdef", "passed")])
    script.testcases[0].sections[0].logfile.attrs.update(begin="2", size="3")
    finish(suite, script)
    assert page_info(suite)["testscripts"][0]["testcases"][0]["sections"][0]["logs"]["data"] == "cde"


@pytest.mark.parametrize("path", ["missing.log", ""])
def test_unreadable_log_fails_the_view(page_info, log, tmp_path, path):
    root, suite = new_suite()
    script = add_script(suite, log)
    add_case(script, log, "tc", [("a", "x", "passed")])
    script.testcases[0].sections[0].logfile.filepath = str(tmp_path / path) if path else ""
    with pytest.raises(OSError):
        page_info(suite)


# ---------------------------------------------------------------- the real template


def test_template_sits_beside_the_imported_package():
    folder = pathlib.Path(zelto.tavrin.logview.__file__).parent / "templates"
    assert (folder / "log_view_template.html").is_file()
    loader = jinja2.PackageLoader("zelto.tavrin.logview", "templates")
    assert "log_view_template.html" in loader.list_templates()
    source, filename, _ = loader.get_source(jinja2.Environment(), "log_view_template.html")
    assert pathlib.Path(filename) == folder / "log_view_template.html" and "tv-script" in source


def test_rendered_page_shows_the_run(tmp_path, monkeypatch):
    root, suite = sample_run(tmp_path, patch_clock(monkeypatch))
    html = wendrel.generate_html(suite)
    for shown in ["Nightly regression &lt;edge routers&gt;", "FAILED", "bgp_suite.py", "T-1001",
                  "bgp_2: route flap keeps routes", "AssertionError: routes lost after flap &lt;13 missing&gt;",
                  "21.4R3", "caf\u00e9 lab", suite.ambrel.stoptime.date().isoformat(), str(suite.ambrel.runtime)]:
        assert shown in html
    assert "None" not in html
    assert "<script" not in html and "http" not in html.replace("http-equiv", "")


def test_client_text_reaches_the_page_escaped(log):
    root, suite = new_suite("<script>alert('suite')</script>")
    script = add_script(suite, log, name="<script>alert('script')</script>")
    add_case(script, log, "<script>alert(1)</script>", [("<b>bold</b>", "<script>alert(2)</script>\n& more",
                                                         "passed")], name="<i>x</i>")
    finish(suite, script)
    html = wendrel.generate_html(suite)
    assert "<script" not in html and "<b>" not in html and "<i>" not in html
    assert "&lt;script&gt;alert(2)&lt;/script&gt;\n&amp; more" in html
    assert "&lt;script&gt;alert(1)&lt;/script&gt;: &lt;i&gt;x&lt;/i&gt;" in html


# ---------------------------------------------------------------- in a browser


def test_sample_run_in_chromium(browser, tmp_path, monkeypatch):
    clock = patch_clock(monkeypatch)
    root, suite = sample_run(tmp_path, clock)
    page_file = tmp_path / "logview.html"
    page_file.write_text(wendrel.generate_html(suite), encoding="utf-8")

    scripts = suite.ambrel.testscripts
    cases = [c for s in scripts for c in list(s.commonSetup) + list(s.testcases) + list(s.commonCleanup)]
    sections = [x for c in cases for x in getattr(c, "sections", None) or c.verricks]
    with browser.open(page_file) as page:
        assert page.console_errors == []
        assert page.count(".tv-script") == len(scripts) == 2
        assert page.count(".tv-case") == len(cases) == 7
        assert page.count(".tv-section") == len(sections) == 10
        assert page.count(".tv-log") == len(sections)
        assert page.count("script") == 0
        heights = page.evaluate("Array.from(document.querySelectorAll('pre.tv-log'), e => e.style.height)")
        assert heights[:2] == ["70px", "56px"]
        print("log view screenshot:", page.screenshot("logview-sample"))
