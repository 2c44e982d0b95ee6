"""Finding one's way in the log view, in headless Chromium: the suite's counters
and the list of cases that did not pass in the header, each a link to its case;
scripts folded when all their cases passed, with their cases counted by result;
durations; and a large run that stays usable."""
import datetime

import pytest

from browser import HEIGHT
from large_run import large_run
from sample_runs import add_script, finish, new_suite, patch_clock, sample_run
from zelto.tavrin.logview import wendrel

COUNTERS = ["passed", "failed", "errored", "blocked", "aborted", "skipped"]


def write_page(tmp_path, suite, name="logview.html"):
    page_file = tmp_path / name
    page_file.write_text(wendrel.generate_html(suite), encoding="utf-8")
    return page_file


def in_view(page, selector):
    """Whether the element's top edge lies inside the viewport."""
    top = page.evaluate(f"document.querySelector({selector!r}).getBoundingClientRect().top")
    return 0 <= top < HEIGHT


def test_header_folding_and_links_of_the_sample_run(browser, tmp_path, monkeypatch):
    root, suite = sample_run(tmp_path, patch_clock(monkeypatch))
    with browser.open(write_page(tmp_path, suite)) as page:
        assert page.texts(".counters li") == [f"{getattr(suite.summary, c)} {c}" for c in COUNTERS]
        assert page.texts(".counters li") == ["3 passed", "1 failed", "0 errored", "0 blocked", "0 aborted",
                                              "1 skipped"]
        # The first script holds a failed and a skipped case: open; the second passed whole: folded.
        assert page.evaluate("Array.from(document.querySelectorAll('details.tv-script'), d => d.open)") == [
            True, False]
        # Cases only: the common set-up and clean-up of the first script are not counted.
        assert page.texts(".tv-script h2 .counts") == ["1 passed, 1 failed, 1 skipped", "2 passed"]
        links = page.evaluate("Array.from(document.querySelectorAll('.tv-problems a'),"
                              " a => [a.textContent, a.getAttribute('href')])")
        assert [text for text, _ in links] == ["bgp_2: route flap keeps routes", "bgp_3: graceful restart"]
        for text, href in links:
            target = page.evaluate(f"(() => {{ const t = document.querySelector({href!r});"
                                   " return [t.className, t.querySelector('.name').textContent]; })()")
            assert target == ["tv-case", text]
        # Following the last link brings its case into view.
        href = links[-1][1]
        page.evaluate(f"location.hash = {href!r}")
        assert in_view(page, href)
        assert page.evaluate("getComputedStyle(document.querySelector('#s1')).contentVisibility") == "auto"
        assert page.count("script") == 0
        assert page.console_errors == []
        print("log view screenshot:", page.screenshot("logview-navigation"))


def test_passed_run_has_no_problem_list_and_every_script_folded(browser, tmp_path):
    root, suite, not_passed = large_run(tmp_path, 40, per_script=20)
    assert [r for *_, r in not_passed] == []
    with browser.open(write_page(tmp_path, suite)) as page:
        assert page.count(".tv-problems") == 0
        assert page.evaluate("Array.from(document.querySelectorAll('details.tv-script'), d => d.open)") == [
            False, False]
        assert page.texts(".tv-script h2 .counts") == ["20 passed", "20 passed"]
        assert page.console_errors == []


DURATIONS = [(0, "< 1 s"), (0.4, "< 1 s"), (1, "1 s"), (1.5, "1.50 s"), (61, "1 min 01 s"),
             (3725, "1 h 02 min 05 s")]


def test_durations(browser, tmp_path):
    root, suite = new_suite()
    script = add_script(suite, tmp_path / "script.log")
    for seconds, _ in DURATIONS:
        case = script.add_testcase(tcid=f"tc_{seconds}", logfilepath=str(tmp_path / "script.log"))
        case.set_parent(script)
        case.start()
        case.result.set_args(mode="override", value="failed")
        case.stop()
        case.runtime = datetime.timedelta(seconds=seconds)  # any duration a case may hold
    finish(suite, script)
    with browser.open(write_page(tmp_path, suite)) as page:
        assert page.texts(".tv-case .time") == [shown for _, shown in DURATIONS]
        assert page.console_errors == []


@pytest.fixture(scope="module")
def large_page(tmp_path_factory):
    directory = tmp_path_factory.mktemp("large")
    root, suite, not_passed = large_run(directory, 20000)
    return write_page(directory, suite), not_passed


def test_page_of_20000_cases(browser, large_page):
    page_file, not_passed = large_page
    with browser.open(page_file) as page:
        assert page.console_errors == []
        assert page.count("details.tv-script") == 200
        assert page.count("details.tv-case") == 20000 + 200  # each script's common set-up as well
        open_scripts = sorted({script for script, *_ in not_passed})
        assert page.evaluate("Array.from(document.querySelectorAll('details.tv-script[open]'),"
                             " d => Number(d.id.slice(1)))") == open_scripts
        assert page.evaluate("Array.from(document.querySelectorAll('.tv-problems a'), a => a.getAttribute('href'))"
                             ) == [f"#s{script}-c{case}" for script, case, *_ in not_passed]
        print("screenshot:", page.screenshot("logview-20000-top", full_page=False))
        # A link leads to its case wherever it is: the first, one in the middle, the last.
        for script, case, tcid, _ in (not_passed[0], not_passed[len(not_passed) // 2], not_passed[-1]):
            page.evaluate(f"location.hash = '#s{script}-c{case}'")
            assert in_view(page, f"#s{script}-c{case}"), tcid
            assert page.evaluate(f"document.querySelector('#s{script}-c{case} .name').textContent") == tcid
        print("screenshot:", page.screenshot("logview-20000-last-failure", full_page=False))
        assert page.console_errors == []
