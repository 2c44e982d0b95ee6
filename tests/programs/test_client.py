"""The client wrapper against a real XML-RPC peer on loopback."""
import getpass
import os
import pydoc
import socket
import sys
import xmlrpc.client

import pytest

from serverfixture import Client
from zelto.tavrin import client as client_module
from zelto.tavrin import corvane
from zelto.tavrin.client import OrvClient

HOST = socket.gethostname()
PID = str(os.getpid())


@pytest.fixture
def client(echo):
    return OrvClient(port=echo.port, servername="127.0.0.1")


def test_call_sends_the_given_members_then_host_and_pid_and_returns_the_reply(client, echo):
    reply = client.start_testcase(tcid="tc1", logfilepath="/tmp/x.log", result={"mode": "override", "value": None})
    assert echo.calls == [("start_testcase", (reply,))]
    assert reply == {
        "tcid": "tc1",
        "logfilepath": "/tmp/x.log",
        "result": {"mode": "override", "value": None},
        "clienthost": HOST,
        "pid": PID,
    }
    assert list(reply) == ["tcid", "logfilepath", "result", "clienthost", "pid"]


def test_connect_registers_below_the_parent_process(client, echo):
    client.connect()
    assert echo.calls == [("register_client", (HOST, PID, HOST, str(os.getppid())))]


@pytest.mark.parametrize(
    "method, given, user",
    [
        ("start_testsuite", {"name": "job1"}, getpass.getuser()),
        ("start_testsuite", {"name": "job1", "user": "someone"}, "someone"),
        ("start_testsuite", {"name": "job1", "user": None}, None),
        ("start_testscript", {"logfilepath": "/tmp/x.log"}, "absent"),
    ],
)
def test_user_is_added_to_a_suite_start_only_when_absent(client, echo, method, given, user):
    getattr(client, method)(**given)
    (sent,) = echo.structs(method)
    assert sent.get("user", "absent") == user


def test_login_name_falls_back_to_the_numeric_user_id(client, echo, monkeypatch):
    def no_login():
        raise OSError("no login name")

    monkeypatch.setattr(client_module, "getuser", no_login)
    client.start_testsuite(name="job1")
    assert echo.structs("start_testsuite")[0]["user"] == str(os.getuid())


def test_positional_argument_is_a_type_error_and_sends_nothing(client, echo):
    with pytest.raises(TypeError, match="keyword arguments only"):
        client.start_testcase({"tcid": "tc1"})
    assert echo.calls == []


@pytest.mark.parametrize("code", [1, 102, 111])
def test_fault_arrives_as_fault_with_its_code(client, code):
    with pytest.raises(xmlrpc.client.Fault) as raised:
        client.fault(code=code)
    assert raised.value.faultCode == code


@pytest.mark.parametrize("name", ["_private", "__deepcopy__", "_proxy_of_nothing"])
def test_underscore_names_are_not_remote_operations(client, echo, name):
    with pytest.raises(AttributeError):
        getattr(client, name)
    assert echo.calls == []


@pytest.mark.parametrize("port", [8123, "8123"])
def test_port_and_host_are_kept_as_given(port):
    client = OrvClient(port=port, servername="localhost")
    assert (client._serverport, client._servername) == (port, "localhost")


@pytest.mark.parametrize(
    "argv, port, host",
    [
        (["--port", "4000", "--servername", "127.0.0.1"], "4000", "127.0.0.1"),
        (["--servername", "127.0.0.1", "--port", "4000"], "4000", "127.0.0.1"),
        (["--port", "4000", "--servername", "127.0.0.1", "&"], "4000", "127.0.0.1"),
        (["&", "--port=4000", "--servername=::1"], "4000", "::1"),
        (["--tcid", "tc", "--port", "4000", "-h", "--sectionid", "s1", "--servername", "h", "&"], "4000", "h"),
        (["--port", "1", "--servername", "a", "--port", "2"], "2", "a"),
    ],
)
def test_create_from_cli_reads_port_and_host_among_other_arguments(argv, port, host):
    client = OrvClient.create_from_cli(argv)
    assert (client._serverport, client._servername) == (port, host)


@pytest.mark.parametrize(
    "argv, option",
    [
        (["--servername", "127.0.0.1", "&"], "--port"),
        (["--port", "4000"], "--servername"),
        (["--port", "", "--servername", "127.0.0.1"], "--port"),
        (["--po", "4000", "--servername", "127.0.0.1"], "--port"),
        (["--servername", "127.0.0.1", "--port"], "--port"),
        (["&"], "--port"),
    ],
)
def test_create_from_cli_without_a_value_raises_value_error_naming_the_option(argv, option):
    with pytest.raises(ValueError, match=option):
        OrvClient.create_from_cli(argv)


def test_create_from_cli_reads_the_process_command_line_by_default(monkeypatch, echo):
    monkeypatch.setattr(sys, "argv", ["prog", "--port", str(echo.port), "--servername", "127.0.0.1", "&"])
    client = OrvClient.create_from_cli()
    assert client.ping(value=1)["value"] == 1


# ---------------------------------------------------------------------------
# Against the report server itself (served from a thread, so its state can be read)


class RecordingCorvane(corvane.Corvane):
    """The report server, keeping the struct of every get_stack_size call it serves."""

    def get_stack_size(self, kwargs):
        self.__dict__.setdefault("received", []).append(kwargs)
        return corvane.Corvane.get_stack_size(self, kwargs)


@pytest.fixture
def served(threaded_server, server_object_factory):
    return threaded_server(server_object_factory(cls=RecordingCorvane))


def test_report_server_receives_the_members_with_host_and_pid_of_a_registered_client(served):
    client = OrvClient(port=served.port, servername=served.host)
    client.connect()
    assert client.get_stack_size(note="n1", level=2) == 0
    assert served.corvane.received == [{"note": "n1", "level": 2, "clienthost": HOST, "pid": PID}]
    root = served.corvane._clients.root
    assert (root.host, root.pid) == (HOST, PID)


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda client: client.connect(), 106),  # its parent process is not registered
        (lambda client: client.no_such_operation(x=1), 1),
    ],
)
def test_report_server_fault_arrives_with_its_code(served, call, code):
    Client("1").register(served.proxy())  # the first client: any later one needs a registered parent
    with pytest.raises(xmlrpc.client.Fault) as raised:
        call(OrvClient(port=served.port, servername=served.host))
    assert raised.value.faultCode == code


@pytest.mark.parametrize("given, user", [({}, getpass.getuser()), ({"user": "someone"}, "someone")])
def test_report_server_suite_user_is_the_login_name_unless_given(served, given, user):
    client = OrvClient(port=served.port, servername=served.host)
    client.connect()
    client.start_testsuite(name="job1", submitter="s", archivefile="a", **given)
    assert served.corvane._tavrin.testsuite.initinfo.user == user


@pytest.mark.parametrize("given", [{}, {"servername": "127.0.0.1"}, {"port": None}, {"port": ""}])
def test_client_without_a_port_is_a_value_error_naming_the_port(given):
    with pytest.raises(ValueError, match="the report server's port: port="):
        OrvClient(**given)


@pytest.mark.parametrize("given", [{"port": 8000}, {"port": 8000, "servername": None},
                                   {"port": "8000", "servername": ""}])
def test_client_without_a_servername_is_a_value_error_naming_it(given):
    with pytest.raises(ValueError, match="the report server's host: servername="):
        OrvClient(**given)


def test_help_of_the_client_points_to_the_operations_help():
    text = " ".join(pydoc.render_doc(OrvClient, renderer=pydoc.plaintext).split())
    assert "help(zelto.tavrin.corvane.Corvane)" in text and 'system.methodHelp("name")' in text


@pytest.mark.parametrize("method, words", [("connect", "below its parent process"),
                                           ("create_from_cli", "--port and --servername")])
def test_connect_and_create_from_cli_say_what_they_do(method, words):
    assert words in " ".join(getattr(OrvClient, method).__doc__.split())
