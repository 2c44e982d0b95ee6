"""The orphan check of the endpoint: a server whose constructing process has gone exits with status 0."""
import logging
import os
import re
import subprocess
import sys
import time

import pytest

from serverfixture import awaited_log_line
from zelto.tavrin import corvane

PREFIX = "_OrphanFreeSimpleXMLRPCServer__"


@pytest.fixture
def endpoint(monkeypatch):
    clock = {"now": 1000.0, "ppid": 50, "pid": 77}
    monkeypatch.setattr(corvane, "time", lambda: clock["now"])
    monkeypatch.setattr(corvane, "getppid", lambda: clock["ppid"])
    monkeypatch.setattr(corvane, "getpid", lambda: clock["pid"])
    server = corvane.OrphanFreeSimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=corvane.RequestHandler,
                                                  logRequests=0)
    yield server, clock
    server.server_close()


def test_endpoint_state(endpoint):
    server, clock = endpoint
    assert getattr(server, PREFIX + "last_orphan_check_time") == 1000.0
    assert getattr(server, PREFIX + "log") is logging.getLogger("zelto.tavrin.corvane")
    assert server.RequestHandlerClass is corvane.RequestHandler and corvane.RequestHandler.timeout == 30


@pytest.mark.parametrize("elapsed, ppid, pid, exits, checked", [
    (10.0, 1, 77, False, False),     # exactly the interval: no check yet
    (10.5, 50, 77, False, True),     # the parent lives: only the check time moves
    (10.5, 1, 77, True, True),       # handed to init
    (10.5, 9, 77, True, True),       # handed to a sub-reaper
    (10.5, 1, 1, False, True),       # a server that is itself pid 1 never exits this way
])
def test_service_actions(endpoint, caplog, elapsed, ppid, pid, exits, checked):
    server, clock = endpoint
    clock.update(now=1000.0 + elapsed, ppid=ppid, pid=pid)
    caplog.set_level(logging.DEBUG, "zelto.tavrin.corvane")
    if exits:
        with pytest.raises(SystemExit) as info:
            server.service_actions()
        assert info.value.code == 0
        assert caplog.messages == ["exiting orphan Tavrin server process 77"]
    else:
        server.service_actions()
        assert caplog.messages == []
    assert getattr(server, PREFIX + "last_orphan_check_time") == (clock["now"] if checked else 1000.0)


INTERMEDIATE = """
import os, sys
from zelto.tavrin import corvane
corvane.ORPHAN_CHECK_INTERVAL = 0.2
server = corvane.Corvane(sys.argv[1], "svc.log")
pid, port, host = server.start_server()
print(pid, port, flush=True)
os._exit(0)  # gone without terminate_server or the daemon clean-up
"""

REAPER = """
import ctypes, os, signal, subprocess, sys
PR_SET_CHILD_SUBREAPER = 36
assert ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
out = subprocess.run([sys.executable, "-c", sys.argv[1], sys.argv[2]], capture_output=True, text=True, timeout=60)
pid = int(out.stdout.split()[0])
print(pid, flush=True)
signal.alarm(30)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status), flush=True)
"""


def env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


def orphan_line(logsdir, pid, seconds=20):
    line = "DEBUG zelto.tavrin.corvane: exiting orphan Tavrin server process %d" % pid
    return awaited_log_line(os.path.join(logsdir, "svc.log"), re.escape(line), seconds) is not None


def gone(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
        except FileNotFoundError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def test_an_orphan_exits(tmp_path):
    logsdir = str(tmp_path)
    out = subprocess.run([sys.executable, "-c", INTERMEDIATE, logsdir], capture_output=True, text=True,
                         timeout=60, env=env())
    assert out.returncode == 0, out.stderr
    pid = int(out.stdout.split()[0])
    try:
        assert orphan_line(logsdir, pid) and gone(pid)
    finally:
        if not gone(pid, 0):
            os.kill(pid, 9)


def test_an_orphan_under_a_sub_reaper_exits_with_status_0(tmp_path):
    logsdir = str(tmp_path)
    out = subprocess.run([sys.executable, "-c", REAPER, INTERMEDIATE, logsdir], capture_output=True, text=True,
                         timeout=60, env=env())
    assert out.returncode == 0, out.stderr
    pid, status = map(int, out.stdout.split())
    assert status == 0 and orphan_line(logsdir, pid, 0)


def test_a_server_whose_parent_lives_keeps_serving(server_factory, monkeypatch):
    monkeypatch.setattr(corvane, "ORPHAN_CHECK_INTERVAL", 0.1)
    running = server_factory()
    time.sleep(0.8)
    assert running.proxy().test_connection() is True
    assert "exiting orphan" not in running.log_text()
