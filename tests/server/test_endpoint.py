"""The XML-RPC endpoint of a real forked server over loopback: registration, the remote
interface and its allow-list, faults, HTTP refusals."""
import http.client
import os
import subprocess
import sys
import xmlrpc.client

import pytest

from serverfixture import Client, fault_of, make_proxy, start_server
from standins import StandIn, build, without
from zelto.tavrin import corvane

Fault = xmlrpc.client.Fault
R = Client("100")
A = Client("200", R)


def unknown(host, pid):
    return 108, "Client (host: %s, pid: %s) not registered with the server (or has been terminated)." % (host, pid)


def test_before_any_registration(proxy):
    assert proxy.test_connection() is True
    assert proxy.get_stack_size({}) == 0
    assert fault_of(proxy.stop_client, "testhost", "1") == unknown("testhost", "1")
    assert fault_of(proxy.stop_open_contexts, {})[0] == 1


def test_registration(proxy):
    assert R.register(proxy) is None
    assert A.register(proxy) is None
    assert A.register(proxy) is None  # known: unchanged
    assert fault_of(proxy.register_client, "testhost", "300", "testhost", "999") == (
        106, "Client (host: testhost, pid: 999) parent of Client (host: testhost, pid: 300) not registered with "
             "the server (or has been terminated).")
    # A pid sent as a number is another client than the same digits as text.
    assert fault_of(proxy.register_client, "testhost", "300", "testhost", 100)[0] == 106
    assert proxy.register_client("testhost", 200, "testhost", "100") is None
    assert proxy.stop_client("testhost", 200) is None
    assert proxy.stop_client("testhost", "200") is None
    # Terminated: registering again gives back the terminated client; its children are live.
    assert A.register(proxy) is None
    assert fault_of(proxy.stop_client, A.host, A.pid) == unknown(A.host, A.pid)
    child = Client("201", A)
    child.register(proxy)
    assert proxy.stop_client(child.host, child.pid) is None


def test_registration_from_child_processes(server):
    R.register(server.proxy())
    code = ("import sys, xmlrpc.client as x\n"
            "p = x.ServerProxy(sys.argv[1], allow_none=True)\n"
            "print(p.register_client('testhost', sys.argv[2], 'testhost', '100'), p.test_connection())\n")
    url = "http://127.0.0.1:%d/RPC2" % server.port
    children = [subprocess.run([sys.executable, "-c", code, url, str(pid)], capture_output=True, text=True,
                               timeout=60) for pid in (301, 302)]
    assert [c.stdout for c in children] == ["None True\n"] * 2, [c.stderr for c in children]
    p = server.proxy()
    assert p.stop_client("testhost", "301") is None
    assert fault_of(p.stop_client, "testhost", "301") == unknown("testhost", "301")
    assert p.stop_client("testhost", "302") is None


MANAGEMENT = ["start_server", "run_server", "terminate_server", "port", "host", "pid", "Mode",
              "_isserverstarted", "_log", "_logsdir", "_get_current_context", "_port", "_dispatch", "__init__",
              "_clients.find_client", "set_mode.__call__", "system", "nothing_at_all",
              "set_dalmextra", "set_dalm", "generate_dalm_report", "generate_dalm_results", "get_dalm_resultrecord"]


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    """One server for the tables that change nothing."""
    with start_server(str(tmp_path_factory.mktemp("logs"))) as running:
        yield running


def call_named(proxy, name, *args):
    return proxy._ServerProxy__request(name, args)


@pytest.mark.parametrize("name", MANAGEMENT)
def test_names_outside_the_interface_answer_like_unknown_ones(shared, name):
    if name.startswith(("set_dalm", "generate_dalm", "get_dalm")) and hasattr(corvane.Corvane, name):
        pytest.skip("the test-management package is installed")
    proxy = shared.proxy()
    assert fault_of(call_named, proxy, name) == (1, "<class 'Exception'>:method \"%s\" is not supported" % name)
    assert proxy.system.methodHelp(name) == ""


def test_introspection_lists_the_remote_operations(shared):
    proxy = shared.proxy()
    names = proxy.system.listMethods()
    remote = sorted(row[0] for row in corvane._OPERATIONS if row[1])
    assert names == sorted(remote + ["system.listMethods", "system.methodHelp", "system.methodSignature"])
    served_dalm = {n for n in MANAGEMENT if n.startswith(("set_dalm", "generate_dalm", "get_dalm"))
                   and hasattr(corvane.Corvane, n)}
    assert not set(names) & (set(MANAGEMENT) - served_dalm)
    assert "multicall" not in " ".join(names)
    assert "stop_client" in proxy.system.methodHelp("stop_client")


@pytest.mark.parametrize("call, args, text", [
    ("register_client", ("h", "1"), "TypeError"),
    ("set_mode", (), "TypeError"),
    ("set_mode", ({},), "Argument mode not provided"),
    ("set_mode", ({"mode": 3},), "TypeMismatchError"),
    ("set_mode", ({"mode": None},), "AttributeError"),
    ("get_stack_size", ({}, {}), "TypeError"),
    ("test_connection", (1,), "TypeError"),
])
def test_bad_calls_give_fault_1(shared, call, args, text):
    proxy = shared.proxy()
    code, message = fault_of(getattr(proxy, call), *args)
    assert code == 1 and text in message
    assert proxy.test_connection() is True


@pytest.mark.parametrize("method, path, status", [("GET", "/RPC2", 501), ("POST", "/", 404),
                                                  ("POST", "/RPC2/x", 404), ("PUT", "/RPC2", 501)])
def test_http_refusals(shared, method, path, status):
    server = shared
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    body = xmlrpc.client.dumps((), "test_connection")
    conn.request(method, path, body=body, headers={"Content-Type": "text/xml"})
    assert conn.getresponse().status == status
    conn.close()
    assert server.proxy().test_connection() is True


def test_set_mode_over_the_wire(threaded_server):
    served = threaded_server()
    p = served.proxy()
    for mode, strictness in [("LENIENT", 0), ("strict", 1), ("Lenient", 0), ("lenient ", 1)]:
        assert p.set_mode({"mode": mode, "clienthost": "h", "pid": "1"}) is None
        assert served.corvane._strictness == strictness
    p.set_mode({"mode": "lenient"})
    assert fault_of(p.set_mode, {"mode": 5})[0] == 1
    assert served.corvane._strictness == 0


def stop_prepared(server):
    """A tree built before the fork: R [suite, ambrel], A [script, case, section]."""
    R.register(server)
    A.register(server)
    build(server, R, "suite", "ambrel")
    build(server, A, "script", "case", "section")


def test_stop_client_on_a_tree_built_before_the_fork(server_factory):
    running = server_factory(cls=StandIn, prepare=stop_prepared)
    p = running.proxy()
    assert p.get_stack_size({}) == 5
    assert p.stop_client(A.host, A.pid) is None
    assert p.get_stack_size({}) == 2
    assert fault_of(p.stop_client, A.host, A.pid) == unknown(A.host, A.pid)
    assert p.stop_open_contexts({}) is None
    assert p.stop_client(R.host, R.pid) is None and p.get_stack_size({}) == 0
    # The constructing process kept its own copy as it was at the fork.
    assert running.corvane.get_stack_size({}) == 5


def test_faults_from_a_stop_event_reach_the_client(server_factory):
    running = server_factory(cls=without("stop_thessik"), prepare=stop_prepared)
    p = running.proxy()
    code, text = fault_of(p.stop_client, A.host, A.pid)
    assert code == 1 and "stop_thessik" in text
    assert p.get_stack_size({}) == 5 and p.test_connection() is True


def test_service_log_of_a_served_request(server):
    p = server.proxy()
    R.register(p)
    text = server.log_text()
    for line in ["INFO zelto.tavrin.corvane: Starting Tavrin XML-RPC server-------------------",
                 "INFO zelto.tavrin.corvane: Tavrin server (port %d) ready to receive requests------------"
                 % server.port,
                 "DEBUG zelto.tavrin.corvane: Tavrin Server has been started on host 127.0.0.1 with pid %d"
                 % server.pid,
                 "DEBUG zelto.tavrin.corvane: Tavrin server has been invoked from pid %d" % os.getpid(),
                 "############### Entering register_client ###############",
                 "Arguments are: (<zelto.tavrin.corvane.Corvane object at ",
                 "'testhost', '100', '', ''), {}",
                 "Returning None",
                 "############### Exiting register_client  ###############"]:
        assert line in text


def test_a_second_proxy_sees_the_same_server(server):
    R.register(server.proxy())
    assert fault_of(make_proxy(server.port).register_client, "testhost", "7", "x", "y")[0] == 106


DTD = (b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e "strict">]><methodCall><methodName>set_mode</methodName>'
       b'<params><param><value><struct><member><name>mode</name><value><string>&e;</string></value></member>'
       b'</struct></value></param></params></methodCall>')


@pytest.mark.parametrize("body, text", [
    (b"not xml at all", "ExpatError"),
    (b"<methodCall><methodName>test_connection</methodName>", "ExpatError"),
    (xmlrpc.client.dumps(({"mode": "strict"},), "set_mode").encode().replace(b"strict", b"st\xffrict"), "Error"),
    (DTD, "XML-RPC requests with a document type declaration are refused"),
    (DTD.decode().encode("utf-16"), "XML-RPC requests with a document type declaration are refused"),
])
def test_bad_bodies_give_fault_1(shared, body, text):
    conn = http.client.HTTPConnection("127.0.0.1", shared.port, timeout=10)
    conn.request("POST", "/RPC2", body=body, headers={"Content-Type": "text/xml"})
    reply = conn.getresponse().read()
    conn.close()
    with pytest.raises(Fault) as info:
        xmlrpc.client.loads(reply)
    assert info.value.faultCode == 1 and text in info.value.faultString
    assert shared.proxy().test_connection() is True
