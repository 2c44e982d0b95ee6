"""Headless Chromium for the page tests, driven over its DevTools pipe.

The browser is started with --remote-debugging-pipe: it reads commands from its
file descriptor 3 and writes replies and events to its descriptor 4, each a JSON
message ended by a NUL byte. One page is one target attached with flattened
sessions, so every command names the page's session.

    from browser import browser          # the session fixture (skips without chromium)

    def test_page(browser, tmp_path):
        with browser.open(tmp_path / "page.html") as page:
            assert page.count("section.tv-script") == 2
            assert page.console_errors == []
            print(page.screenshot("logview-sample"))

Without chromium on PATH the fixture skips, except under CI (CI=true), where a
missing browser is a failure. Screenshots go to build/test-artifacts/.
"""
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import signal
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
ARTIFACTS = ROOT / "build" / "test-artifacts"
TIMEOUT = 30.0  # seconds for any one command or page load
WIDTH, HEIGHT = 1280, 900


class BrowserError(RuntimeError):
    pass


def find_chromium():
    return shutil.which("chromium")


def _high_fd(fd):
    """The descriptor moved above 4 (kept close-on-exec), so the child's 3 and 4 are ours alone."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    """One headless Chromium process. Close it (or use it as a context manager)."""

    def __init__(self, executable=None, timeout=TIMEOUT):
        executable = executable or find_chromium()
        if not executable:
            raise BrowserError("chromium is not on PATH")
        self.timeout = timeout
        self._profile = tempfile.mkdtemp(prefix="tv-chromium-")
        self._buffer = b""
        self._next_id = 0
        self._events = []  # (sessionId, method, params) not yet taken by a page
        self.pid = None
        to_child_r, to_child_w = (_high_fd(fd) for fd in os.pipe())
        from_child_r, from_child_w = (_high_fd(fd) for fd in os.pipe())
        self._log = open(os.path.join(self._profile, "chromium.log"), "wb")
        args = [
            executable,
            "--headless",
            "--no-sandbox",  # refused otherwise when running as root
            "--remote-debugging-pipe",
            "--user-data-dir=" + self._profile,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-gpu",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-sync",
            "--mute-audio",
            "--hide-scrollbars",
            "--window-size=%d,%d" % (WIDTH, HEIGHT),
            "about:blank",
        ]
        # The browser gets no preloaded libraries (the sanitizer run preloads its runtime for Python).
        environ = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        devnull = os.open(os.devnull, os.O_RDONLY)
        try:
            self.pid = os.posix_spawn(
                executable,
                args,
                environ,
                file_actions=[
                    (os.POSIX_SPAWN_DUP2, devnull, 0),
                    (os.POSIX_SPAWN_DUP2, self._log.fileno(), 1),
                    (os.POSIX_SPAWN_DUP2, self._log.fileno(), 2),
                    (os.POSIX_SPAWN_DUP2, to_child_r, 3),
                    (os.POSIX_SPAWN_DUP2, from_child_w, 4),
                ],
                setsid=True,
            )
        finally:
            os.close(devnull)
            os.close(to_child_r)
            os.close(from_child_w)
        self._write_fd = to_child_w
        self._read_fd = from_child_r
        try:
            self.version = self.send("Browser.getVersion")["product"]
        except Exception:
            self.close()
            raise

    # ------------------------------------------------------------ protocol

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no answer from chromium within %.0f s" % self.timeout)
            ready, _, _ = select.select([self._read_fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._read_fd, 1 << 20)
            if not chunk:
                raise BrowserError("chromium closed its pipe; its output:\n" + self.output())
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method, params=None, session=None):
        """Send one command and return its result; events read meanwhile are kept."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._write_fd, data):]
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise BrowserError("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self._events.append((reply.get("sessionId"), reply["method"], reply.get("params", {})))

    def wait_event(self, session, method, timeout=None):
        """The parameters of the next event `method` of the session (events before it are kept)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for i, (sid, name, params) in enumerate(self._events):
                if sid == session and name == method:
                    del self._events[i]
                    return params
            reply = self._read_message(deadline)
            if "method" in reply:
                self._events.append((reply.get("sessionId"), reply["method"], reply.get("params", {})))

    def take_events(self, session):
        """Every event of the session read so far, in order; they are removed."""
        mine = [(name, params) for sid, name, params in self._events if sid == session]
        self._events = [e for e in self._events if e[0] != session]
        return mine

    # ------------------------------------------------------------ pages

    def open(self, target):
        """A Page showing `target`: a file path (str or Path) or a URL; returns after its load event."""
        url = target
        if isinstance(target, pathlib.Path) or "://" not in str(target):
            url = pathlib.Path(target).resolve().as_uri()
        target_id = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]
        page = Page(self, target_id, session)
        try:
            page.navigate(url)
        except Exception:
            page.close()
            raise
        return page

    def output(self):
        """What chromium printed (for failure messages)."""
        self._log.flush()
        try:
            return pathlib.Path(self._profile, "chromium.log").read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def close(self):
        if self.pid is None:
            return
        pid, self.pid = self.pid, None
        for fd in (self._write_fd, self._read_fd):
            try:
                os.close(fd)
            except OSError:
                pass
        # Closing the pipe asks chromium to quit; it gets a few seconds, then is killed.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if not self._alive(pid):
                break
            time.sleep(0.05)
        # Its helper processes share its process group (it was started in a session of its own).
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if self._alive(pid):
            os.waitpid(pid, 0)
        self._log.close()
        shutil.rmtree(self._profile, ignore_errors=True)

    @staticmethod
    def _alive(pid):
        """False once the child has been reaped."""
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return False
        return not done

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """One browser tab. Console errors are gathered from the moment it is opened."""

    def __init__(self, browser, target_id, session):
        self.browser = browser
        self.target_id = target_id
        self.session = session
        self._errors = []
        for domain in ("Page", "Runtime", "Log"):
            self.send(domain + ".enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False})

    def send(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def navigate(self, url):
        reply = self.send("Page.navigate", {"url": url})
        if reply.get("errorText"):
            raise BrowserError("cannot open %s: %s" % (url, reply["errorText"]))
        self.browser.wait_event(self.session, "Page.loadEventFired")

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (returned by value)."""
        reply = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in reply:
            raise BrowserError("evaluating %r failed: %s" % (expression, reply["exceptionDetails"]))
        return reply["result"].get("value")

    def count(self, selector):
        """Number of elements matching a CSS selector."""
        return self.evaluate("document.querySelectorAll(%s).length" % json.dumps(selector))

    def texts(self, selector):
        """textContent of every element matching a CSS selector, in document order."""
        return self.evaluate("Array.from(document.querySelectorAll(%s), e => e.textContent)" % json.dumps(selector))

    @property
    def console_errors(self):
        """Uncaught exceptions, console.error/assert calls and error log entries (failed loads among them)."""
        # A round trip first, so events the page raised until now have arrived.
        self.evaluate("0")
        for name, params in self.browser.take_events(self.session):
            if name == "Runtime.exceptionThrown":
                details = params.get("exceptionDetails", {})
                what = details.get("exception", {}).get("description") or details.get("text")
                self._errors.append("exception: %s" % what)
            elif name == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                words = [str(a.get("value", a.get("description", ""))) for a in params.get("args", [])]
                self._errors.append("console.%s: %s" % (params["type"], " ".join(words)))
            elif name == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                entry = params["entry"]
                self._errors.append("log: %s %s" % (entry.get("text"), entry.get("url", "")))
        return list(self._errors)

    def screenshot(self, name, full_page=True):
        """Save a PNG as build/test-artifacts/<name>.png (the whole page by default); returns its path."""
        params = {"format": "png"}
        if full_page:
            size = self.send("Page.getLayoutMetrics")["cssContentSize"]
            params["clip"] = {"x": 0, "y": 0, "width": max(WIDTH, size["width"]),
                              "height": min(size["height"], 16000), "scale": 1}
            params["captureBeyondViewport"] = True
        data = self.send("Page.captureScreenshot", params)["data"]
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / (name if name.endswith(".png") else name + ".png")
        path.write_bytes(base64.b64decode(data))
        return path

    def close(self):
        if self.target_id:
            target, self.target_id = self.target_id, None
            try:
                self.browser.send("Target.closeTarget", {"targetId": target})
            except BrowserError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@pytest.fixture(scope="session")
def browser():
    """A headless Chromium for the whole test session; skipped without one, except under CI."""
    if not find_chromium():
        message = "chromium is not installed (make test installs it as root: tools/ensure-browser)"
        if os.environ.get("CI") == "true":
            pytest.fail(message + "; under CI the browser tests must run")
        pytest.skip(message)
    with Browser() as b:
        yield b
