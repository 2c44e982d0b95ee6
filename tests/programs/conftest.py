"""Fixtures of the program tests: a recording XML-RPC peer and launcher stand-ins."""
import threading
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCServer

import pytest

CLIENTS = ("gastrel", "dunvale", "orbask", "ferrow")


class EchoServer:
    """A plain XML-RPC server on loopback that records every call and answers
    with the struct it received; `fault` answers with a fault of the given code."""

    def __init__(self):
        self.calls = []
        self.server = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False, allow_none=True)
        self.server._dispatch = self.dispatch
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05})

    def dispatch(self, method, params):
        self.calls.append((method, params))
        if method == "fault":
            raise xmlrpc.client.Fault(params[0]["code"], "refused")
        return params[0] if len(params) == 1 else list(params)

    def structs(self, method):
        return [params[0] for name, params in self.calls if name == method]


@pytest.fixture
def echo():
    server = EchoServer()
    server.thread.start()
    yield server
    server.server.shutdown()
    server.server.server_close()
    server.thread.join(5)


@pytest.fixture
def stub_launchers(tmp_path):
    """Makes a directory of stand-ins for the client programs' launchers that
    only exit with the given status; returns it as a server location."""

    def make(status):
        directory = tmp_path / f"launchers-{status}"
        directory.mkdir(exist_ok=True)
        for name in CLIENTS:
            (directory / f"{name}.py").write_text(f"import sys\nsys.exit({status})\n")
        return str(directory) + "/"

    return make
