"""Log-view benchmark: how fast headless Chromium shows the log view of a large run.

    python bench/logview.py [--cases 20000 100000] [--before main] [--limit 120]

For each size, builds a run in process through the real element classes (tests/reports/large_run.py:
scripts of 100 test cases with two logged sections each and a common set-up, about one case in 60
not passed), renders its log view twice with generate_html:
  after   the package's template;
  before  the template of the git revision --before (the page data come from the same module),
and opens each page in a fresh headless Chromium (tests/reports/browser.py):
  load    from navigation to the load event;
  ready   from navigation to the first frame painted after it;
  jump    20 jumps through the page (a twentieth of it each), each to the next frame painted:
          the median and the slowest;
  page    20 steps of one screen down from the middle of the page, likewise.
A page that is not loaded within --limit seconds is reported as such.
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path[:0] = [str(ROOT / "tests" / "reports"), str(ROOT / "tests")]

from browser import Browser, BrowserError, Page  # noqa: E402
from large_run import large_run  # noqa: E402

TEMPLATE = "src/zelto/tavrin/logview/templates/log_view_template.html"
NEXT_FRAME = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(0))))"


def render(suite, template_dir=None):
    """The page's HTML: with the package's template, or with the one in template_dir."""
    import jinja2
    from zelto.tavrin.logview import wendrel

    saved = wendrel.PackageLoader
    if template_dir:
        wendrel.PackageLoader = lambda package, folder: jinja2.FileSystemLoader(str(template_dir))
    try:
        started = time.perf_counter()
        html = wendrel.generate_html(suite)
        return html, time.perf_counter() - started
    finally:
        wendrel.PackageLoader = saved


def old_template(revision, directory):
    text = subprocess.run(["git", "show", f"{revision}:{TEMPLATE}"], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout
    (directory / "log_view_template.html").write_text(text, encoding="utf-8")
    return directory


def next_frame(page):
    reply = page.send("Runtime.evaluate", {"expression": NEXT_FRAME, "awaitPromise": True, "returnByValue": True})
    if "exceptionDetails" in reply:
        raise BrowserError(str(reply["exceptionDetails"]))


def scroll_step(page, expression):
    started = time.perf_counter()
    page.evaluate(expression)
    next_frame(page)
    return time.perf_counter() - started


def steps_text(steps):
    return "-" if steps is None else f"{statistics.median(steps) * 1000:.0f}/{max(steps) * 1000:.0f} ms"


def measure(page_file, limit):
    """(load, ready, jump steps, page steps) in seconds; None for what did not happen within limit."""
    with Browser(timeout=limit) as browser:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(browser, target, session)
        started = time.perf_counter()
        try:
            page.navigate(page_file.resolve().as_uri())
        except BrowserError:
            return None, None, None, None
        load = time.perf_counter() - started
        next_frame(page)
        ready = time.perf_counter() - started
        height = page.evaluate("document.documentElement.scrollHeight")
        jumps = [scroll_step(page, f"window.scrollTo(0, {height * i // 20})") for i in range(1, 21)]
        page.evaluate(f"window.scrollTo(0, {height // 2})")
        next_frame(page)
        pages = [scroll_step(page, "window.scrollBy(0, window.innerHeight)") for _ in range(20)]
        errors = page.console_errors
        if errors:
            raise SystemExit(f"{page_file.name}: console errors: {errors}")
        return load, ready, jumps, pages


def seconds(value, limit):
    return f"> {limit} s (not loaded)" if value is None else f"{value:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, nargs="+", default=[20000, 100000])
    parser.add_argument("--before", default="main", help="git revision of the template to compare with")
    parser.add_argument("--limit", type=float, default=120.0, help="seconds a page may take to load")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-logview-") as tmp:
        tmp = pathlib.Path(tmp)
        before_dir = old_template(args.before, tmp)
        print(f"{'cases':>7} {'side':<7} {'size':>8} {'render':>8} {'load':>22} {'ready':>22} {'jump':>14} "
              f"{'page':>14}")
        for cases in args.cases:
            run_dir = tmp / f"run-{cases}"
            run_dir.mkdir()
            root, suite, not_passed = large_run(run_dir, cases)
            for side, template_dir in (("before", before_dir), ("after", None)):
                html, render_time = render(suite, template_dir)
                page_file = run_dir / f"{side}.html"
                page_file.write_text(html, encoding="utf-8")
                load, ready, jumps, pages = measure(page_file, args.limit)
                size = f"{page_file.stat().st_size / 1e6:.1f} MB"
                print(f"{cases:>7} {side:<7} {size:>8} {render_time:>7.1f}s {seconds(load, args.limit):>22} "
                      f"{seconds(ready, args.limit):>22} {steps_text(jumps):>14} {steps_text(pages):>14}",
                      flush=True)
            page_file.unlink()


if __name__ == "__main__":
    main()
