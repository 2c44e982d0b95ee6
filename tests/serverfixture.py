"""A real report server for tests, shared by every test area.

tests/conftest.py registers the fixtures below for all areas; other helpers are imported with
`from serverfixture import Client, start_server, ...`; fault_of(call, *args) is the (code, text) of the
fault a call gets.

start_server(logsdir, cls=None, mode=None, prepare=None, **corvane_kw) starts one outside a fixture (for a
module-scoped server, say), serve_in_thread(logsdir, server=None, mode=None) serves one from a thread; what
they return is stopped by .stop() or at the end of a `with` block around it. held_server_object(logsdir, ...) is a `with`
block around a server object in this process (arguments as server_object_factory's), for module-scoped
fixtures.

The service log of a server object: service_log(server) (the text), log_lines(server, level=None) (the
messages), LogReader(path) (the lines added since the last look), awaited_log_line(path, pattern, seconds)
(the first match of a pattern, waited for).

Fixtures:
  logsdir          a fresh temporary logs directory
  server_factory   start(cls=Corvane, mode=None, prepare=None, logfilename="tavrin.log", logsdir=<logsdir>,
                   **corvane_kw) -> RunningServer: builds the
                   server object in this process, lets `prepare(corvane)` build state before the fork (the
                   forked server is a copy of the test process: a subclass with stand-in events and a client
                   tree built with register_client/_push_context are in the server too), starts it over
                   loopback and terminates it after the test, whatever happened
  server           a started strict Corvane (RunningServer)
  proxy            an XML-RPC proxy on `server`
  threaded_server  threaded(corvane=None, mode=None) -> ThreadedServer: a Corvane served from a thread of
                   this process through the module's own endpoint classes, so a test can call over the
                   wire and read the server object's state directly
  server_object_factory
                   make(logfilename="tavrin.log", *args, cls=None, logsdir=<logsdir>, **kw) -> a Corvane (or
                   `cls`) made as cls(logsdir, logfilename, *args, **kw) in this process and not started, for
                   tests that drive its methods directly
  server_object    one such Corvane
  server_program   run(command=None, *options) -> ServerProgram: the server program started as a process of
                   its own (`command`: launcher_command() unless given) with a port, <logsdir> and the log
                   file svc.log, `options` after them, run in the test's temporary directory; `.port` is the
                   port of its ready line (None if the program ended or wrote none within 30 s);
                   `.stop(signum)` signals it and returns its (stdout, stderr); killed after the test

Every fixture leaves the package logger "zelto.tavrin" without handlers and kills what it started.
The server module is imported when a server is made, so areas that use none do not depend on it.
"""
import contextlib
import logging
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import xmlrpc.client

import pytest

HOST = "127.0.0.1"
PACKAGE_LOGGER = "zelto.tavrin"


def detach_package_handlers():
    """Close and remove every handler of the package logger (what terminate_server does)."""
    logger = logging.getLogger(PACKAGE_LOGGER)
    for handler in list(logger.handlers):
        handler.close()
        logger.removeHandler(handler)


def make_proxy(port, host=HOST, timeout=30):
    """An XML-RPC proxy on the server at host:port; every call is bounded by `timeout` seconds."""
    return xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (host, port), allow_none=True,
                                     transport=_Transport(timeout))


def exchange(port, raw, half_close=False, timeout=10):
    """Send `raw` on a new connection and return every byte the server sends until it closes."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(raw)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply
            reply += chunk


def fault_of(call, *args, **kwargs):
    """(faultCode, faultString) of the XML-RPC fault call(*args, **kwargs) raises; the test fails if none."""
    with pytest.raises(xmlrpc.client.Fault) as info:
        call(*args, **kwargs)
    return info.value.faultCode, info.value.faultString


class _Transport(xmlrpc.client.Transport):
    def __init__(self, timeout):
        super().__init__()
        self._timeout = timeout

    def make_connection(self, host):
        connection = super().make_connection(host)
        connection.timeout = self._timeout
        return connection


class Client:
    """One client identity (host, pid) as a client sends it, with its parent's."""

    def __init__(self, pid, parent=None, host="testhost"):
        self.host = host
        self.pid = pid
        self.parent = parent

    @property
    def parent_identity(self):
        return (self.parent.host, self.parent.pid) if self.parent else ("", "")

    def struct(self, **members):
        """The event struct of this client: clienthost and pid, then `members`."""
        return dict(clienthost=self.host, pid=self.pid, **members)

    def register(self, target):
        """register_client of this identity on a proxy or a server object."""
        return target.register_client(self.host, self.pid, *self.parent_identity)


class _Served:
    """What both kinds of served Corvane offer."""

    corvane = None
    port = None

    def proxy(self, timeout=30):
        return make_proxy(self.port, timeout=timeout)

    @property
    def logfile(self):
        return self.corvane._logfile

    def log_text(self):
        return service_log(self.corvane)

    def register(self, *clients):
        """Register the clients over XML-RPC, in order; returns them."""
        p = self.proxy()
        for c in clients:
            c.register(p)
        return clients

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class RunningServer(_Served):
    """A Corvane started with start_server (a forked server process)."""

    def __init__(self, server):
        self.corvane = server
        self.pid, self.port, self.host = server.start_server()

    def stop(self):
        if self.corvane._svr_process is not None and self.corvane._svr_process.is_alive():
            bounded_terminate(self.corvane)
        detach_package_handlers()


def bounded_terminate(server, seconds=10):
    """server.terminate_server(), with the server process killed if it has not ended within `seconds`."""
    timer = threading.Timer(seconds, _kill, (server._svr_process.pid,))
    timer.start()
    try:
        server.terminate_server()
    finally:
        timer.cancel()
        timer.join()


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


class ThreadedServer(_Served):
    """A Corvane served from a thread of the test process by the module's endpoint classes."""

    def __init__(self, server):
        from zelto.tavrin import corvane
        self.corvane = server
        self.endpoint = corvane.OrphanFreeSimpleXMLRPCServer(
            (HOST, 0), requestHandler=corvane.RequestHandler, allow_none=True, logRequests=0)
        self.endpoint.register_introspection_functions()
        self.endpoint.register_instance(server)
        self.port = self.endpoint.server_address[1]
        self.host = HOST
        self.thread = threading.Thread(target=self.endpoint.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def stop(self):
        self.endpoint.shutdown()
        self.thread.join(10)
        self.endpoint.server_close()
        detach_package_handlers()


@pytest.fixture
def logsdir(tmp_path):
    return str(tmp_path / "logs")


def service_log(server):
    """The text of a server object's service log."""
    with open(server._logfile, encoding="utf-8") as f:
        return f.read()


def log_message(line):
    """The message of a service-log line, without time stamp, level and logger."""
    return line.split(": ", 1)[1].rstrip("\n")


def log_lines(server, level=None):
    """The messages of a server object's service log, one per record; with `level`, only that level's."""
    with open(server._logfile, encoding="utf-8") as f:
        return [log_message(line) for line in f if ": " in line and (level is None or " %s " % level in line)]


def awaited_log_line(path, pattern, seconds=30, alive=None):
    """The first match of `pattern` (a regular expression) in the service log at `path`, read again every
    0.1 s until it is there; None once `seconds` have passed or `alive()` is false."""
    path = pathlib.Path(path)
    deadline = time.monotonic() + seconds
    while True:
        if path.exists():
            found = re.search(pattern, path.read_text(encoding="utf-8"))
            if found:
                return found
        if time.monotonic() > deadline or (alive is not None and not alive()):
            return None
        time.sleep(0.1)


class LogReader:
    """The lines a service log (a path) gained since the last call."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def skip(self):
        self.new_lines()

    def new_lines(self):
        with open(self.path, encoding="utf-8") as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        return text.splitlines()

    def new_warnings(self):
        return [log_message(line) for line in self.new_lines() if " WARNING " in line]


def new_server_object(logsdir, logfilename="tavrin.log", *args, cls=None, **kw):
    """cls(logsdir, logfilename, *args, **kw) (cls: Corvane) in this process, not started."""
    from zelto.tavrin.corvane import Corvane
    return (cls or Corvane)(logsdir, logfilename, *args, **kw)


@contextlib.contextmanager
def held_server_object(logsdir, logfilename="tavrin.log", *args, cls=None, **kw):
    """A server object in this process for the block; the package logger's handlers are detached after it."""
    try:
        yield new_server_object(logsdir, logfilename, *args, cls=cls, **kw)
    finally:
        detach_package_handlers()


@pytest.fixture
def server_object_factory(logsdir):
    def make(logfilename="tavrin.log", *args, cls=None, logsdir=logsdir, **kw):
        return new_server_object(logsdir, logfilename, *args, cls=cls, **kw)

    yield make
    detach_package_handlers()


@pytest.fixture
def server_object(server_object_factory):
    return server_object_factory()


def start_server(logsdir, cls=None, mode=None, prepare=None, logfilename="tavrin.log", **kw):
    """Build a Corvane (or `cls`) in this process, run `prepare(server)`, start it; returns a RunningServer.
    The caller stops it (RunningServer.stop); the fixtures below do that themselves."""
    server = new_server_object(logsdir, logfilename, cls=cls, **kw)
    if prepare is not None:
        prepare(server)
    running = RunningServer(server)
    if mode is not None:
        running.proxy().set_mode({"mode": mode})
    return running


@pytest.fixture
def server_factory(logsdir):
    started = []

    def start(cls=None, mode=None, prepare=None, logfilename="tavrin.log", logsdir=logsdir, **kw):
        running = start_server(logsdir, cls, mode, prepare, logfilename, **kw)
        started.append(running)
        return running

    yield start
    for running in started:
        running.stop()
    detach_package_handlers()


@pytest.fixture
def server(server_factory):
    return server_factory()


@pytest.fixture
def proxy(server):
    return server.proxy()


def launcher_command():
    """The command line that runs the server program through its launcher script."""
    from zelto.tavrin.corvane import Corvane
    return [sys.executable, os.path.join(Corvane._serverlocation, "corvane.py")]


class ServerProgram:
    """The server program run as a process of its own, until its ready line names the port it serves."""

    READY = re.compile(r"Tavrin server \(port (\d+)\) ready to receive requests")

    def __init__(self, command, logsdir, cwd, options=(), logfilename="svc.log", seconds=30, preexec_fn=None):
        self.logsdir = pathlib.Path(logsdir)
        self.logfile = self.logsdir / logfilename
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONUNBUFFERED="1")
        self.process = subprocess.Popen(
            [*command, "-p", "5001", "-d", str(self.logsdir), "-f", logfilename, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=str(cwd),
            preexec_fn=preexec_fn)
        self.output = None
        self.port = self._ready_port(seconds)

    def _ready_port(self, seconds):
        found = awaited_log_line(self.logfile, self.READY, seconds, alive=lambda: self.process.poll() is None)
        return int(found.group(1)) if found else None

    def stop(self, signum=signal.SIGTERM, seconds=10):
        """Send `signum` unless the program has ended, wait for it (killed after `seconds`) and return its
        (stdout, stderr); later calls return the same."""
        if self.output is None:
            if self.process.poll() is None:
                self.process.send_signal(signum)
            try:
                self.output = self.process.communicate(timeout=seconds)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.output = self.process.communicate()
        return self.output


@pytest.fixture
def server_program(logsdir, tmp_path):
    started = []

    def run(command=None, *options):
        program = ServerProgram(command or launcher_command(), logsdir, tmp_path, options)
        started.append(program)
        return program

    yield run
    for program in started:
        program.stop(signal.SIGKILL)
    detach_package_handlers()


def serve_in_thread(logsdir, server=None, mode=None):
    """Serve `server` (a new Corvane in logsdir unless given) from a thread of this process, in `mode` if
    given; returns the ThreadedServer. The caller stops it; the fixture below does that itself."""
    running = ThreadedServer(server if server is not None else new_server_object(logsdir))
    if mode is not None:
        running.proxy().set_mode({"mode": mode})
    return running


@pytest.fixture
def threaded_server(logsdir):
    served = []

    def serve(server=None, mode=None):
        running = serve_in_thread(logsdir, server, mode)
        served.append(running)
        return running

    yield serve
    for running in served:
        running.stop()
    detach_package_handlers()
