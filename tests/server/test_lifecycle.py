"""The server process life cycle: start_server, port/host/pid, terminate_server."""
import logging
import os
import signal
import time

import pytest

from serverfixture import awaited_log_line, bounded_terminate, log_lines, make_proxy, service_log
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Corvane
from zelto.tavrin.exceptions.mirrask import ServerNotStarted


def handlers():
    return logging.getLogger("zelto.tavrin").handlers


@pytest.fixture
def owned(server_object_factory):
    """owned(...) -> server_object_factory(...): a server object the test starts itself; whatever still runs
    is killed afterwards."""
    made = []

    def make(*args, **kw):
        made.append(server_object_factory(*args, **kw))
        return made[-1]

    yield make
    for server in made:
        process = server._svr_process
        if process is not None and process.is_alive():
            process.kill()
            process.join(10)


def test_start_returns_pid_port_and_host_and_the_port_answers(owned):
    server = owned("svc.log", port=4321)
    assert server._port == 4321
    pid, port, host = server.start_server()
    assert (pid, port, host) == (server.pid, server.port, server.host) == (server._svr_process.pid, server._port,
                                                                          "127.0.0.1")
    assert port not in (0, 4321) and make_proxy(port).test_connection() is True
    assert server.start_server() == (pid, port, host)
    assert log_lines(server).count("Server has already been started with pid %d." % pid) == 1
    server.terminate_server()
    assert not server._svr_process.is_alive() and server._isserverstarted is False
    assert server.port == port  # the last published port stays
    # A restart publishes a new port; the stale one is never handed out.
    pid2, port2, _ = server.start_server()
    assert pid2 != pid and make_proxy(port2).test_connection() is True
    server.terminate_server()


def test_service_log_lines(owned):
    server = owned("svc.log")
    pid, port, host = server.start_server()
    # The child writes its ready line after it publishes the port: wait for it before ending the child.
    assert awaited_log_line(server._logfile, r"Tavrin server \(port %d\) ready" % port,
                            alive=server._svr_process.is_alive)
    server.terminate_server()
    lines = log_lines(server)
    expected = ["Corvane logger initialized",
                "Starting Tavrin XML-RPC server-------------------",
                "Tavrin server (port %d) ready to receive requests------------" % port,
                "Tavrin Server has been started on host 127.0.0.1 with pid %d" % pid,
                "Tavrin server has been invoked from pid %d" % os.getpid(),
                "############### Entering terminate_server ###############",
                "Terminate server invoked on pid %d" % pid,
                "Tavrin server (pid %d) terminated." % pid]
    assert [line for line in lines if line in expected] == expected
    assert "############### Exiting terminate_server  ###############" not in lines  # after the detach
    assert lines[-1] == "Tavrin server (pid %d) terminated." % pid


def test_terminate_detaches_every_handler_and_outlives_an_ignored_sigterm(owned, server_object_factory):
    first = server_object_factory("one.log")
    second = owned("two.log")
    assert len(handlers()) >= 2
    previous = signal.signal(signal.SIGTERM, signal.SIG_IGN)
    try:
        second.start_server()
    finally:
        signal.signal(signal.SIGTERM, previous)
    bounded_terminate(second)
    assert second._svr_process.exitcode == -signal.SIGTERM
    assert handlers() == [] and first._isserverstarted is False


def test_terminate_before_any_start_fails_and_keeps_the_handlers(server_object_factory):
    server = server_object_factory("svc.log")
    before = list(handlers())
    with pytest.raises(AttributeError):
        server.terminate_server()
    with pytest.raises(AttributeError):
        _ = server.pid
    assert handlers() == before
    assert not [line for line in log_lines(server) if "Terminate server invoked" in line]


class Broken:
    pid = 1

    def terminate(self):
        raise OSError("cannot signal")


def test_a_failed_termination_is_logged_and_passed_on_after_the_detach(owned):
    server = owned("svc.log")
    pid, _, _ = server.start_server()
    real = server._svr_process
    server._svr_process = Broken()
    try:
        with pytest.raises(OSError, match="cannot signal"):
            server.terminate_server()
    finally:
        server._svr_process = real
    assert handlers() == [] and server._isserverstarted is True
    text = service_log(server)
    assert "ERROR zelto.tavrin.corvane: Tavrin server (pid %d) could not be terminated... caught error:" % pid in text
    assert "Traceback" in text and "OSError: cannot signal" in text


class Silent(Corvane):
    """A server process that never publishes its port."""

    def run_server(self):
        time.sleep(120)


def test_a_start_that_never_publishes_is_given_up(owned, monkeypatch):
    sleeps = []
    monkeypatch.setattr(corvane, "sleep", sleeps.append)
    server = owned("svc.log", cls=Silent, port=999)
    with pytest.raises(ServerNotStarted) as info:
        server.start_server()
    assert info.value.faultCode == 110
    assert sleeps == [1] * 29
    lines = log_lines(server)
    assert [line for line in lines if line.startswith("Attempt ")] == [
        "Attempt %d out of 30 to launch Tavrin server" % n for n in range(6, 30)]
    assert "Tavrin server could not start after 30 attempts." in lines
    assert not server._svr_process.is_alive() and server._isserverstarted is False
    assert not hasattr(server, "_serverpid")
