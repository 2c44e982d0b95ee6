"""The endpoint's request loop over real forked servers: the same raw HTTP replies as the standard request
handler, every connection watched at once, the deadline of a whole request, the request size bound, the
listen queue, and SIGINT."""
import gzip
import http.server
import os
import re
import resource
import select
import signal
import socket
import threading
import time
import xmlrpc.client

import pytest

from serverfixture import HOST, exchange, make_proxy, start_server
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Corvane


def call(method, *params, encoding="utf-8"):
    return xmlrpc.client.dumps(params, method, allow_none=True, encoding=encoding).encode(encoding)


def post(body, path="/RPC2", version="HTTP/1.0", headers=(), length=None):
    """A raw POST request; Content-Length is the body's unless `length` gives the header's text
    (False: no Content-Length header)."""
    lines = ["POST %s %s" % (path, version), "Host: %s" % HOST, "Content-Type: text/xml"]
    lines += list(headers)
    if length is not False:
        lines.append("Content-Length: %s" % (len(body) if length is None else length))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


CALL = call("test_connection")
EVERY_TYPE = call("get_stack_size", {
    "int": 7, "negative": -2 ** 31, "float": 1.5, "true": True, "false": False, "text": "t\u00e9xt \u2603 <&>",
    "empty": "", "nil": None, "date": xmlrpc.client.DateTime("20261217T10:11:12"),
    "binary": xmlrpc.client.Binary(b"\x00\x01\xff"), "array": [1, "x", [None, 2.5]], "struct": {"k": {"j": []}}})
I8 = (b"<?xml version='1.0'?><methodCall><methodName>get_stack_size</methodName><params><param><value><struct>"
      b"<member><name>n</name><value><i8>12345678901</i8></value></member></struct></value></param></params>"
      b"</methodCall>")
LIST = call("system.listMethods")  # a reply far above the gzip threshold
DTD = (b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e "x">]><methodCall><methodName>test_connection'
       b'</methodName></methodCall>')

HTML = "<!DOCTYPE HTML>"  # an error page without status line (the standard's HTTP/0.9 answer)

# (id, raw request, half-close after sending, the reply's status ("200 OK": "HTTP/1.0 200 OK"), or the start
# of a reply without status line, or "" for no reply)
CASES = [
    ("call", post(CALL), False, "200 OK"),
    ("call-http11", post(CALL, version="HTTP/1.1"), False, "200 OK"),
    ("every-value-type", post(EVERY_TYPE), False, "200 OK"),
    ("i8", post(I8), False, "200 OK"),
    ("nil-reply", post(call("register_client", "h", "1", "", "")), False, "200 OK"),
    ("string-reply", post(call("system.methodHelp", "stop_client")), False, "200 OK"),
    ("signature-reply", post(call("system.methodSignature", "stop_client")), False, "200 OK"),
    ("list-reply", post(LIST), False, "200 OK"),
    ("latin-1-call", post(call("system.methodHelp", "stop_\u00e9", encoding="iso-8859-1")), False, "200 OK"),
    ("fault-106", post(call("register_client", "h", "2", "h", "999")), False, "200 OK"),
    ("fault-1", post(call("set_mode", {"mode": 3})), False, "200 OK"),
    ("unknown-method", post(call("nothing_at_all")), False, "200 OK"),
    ("private-method", post(call("_get_current_context", "h", "1")), False, "200 OK"),
    ("wrong-arity", post(call("get_stack_size", {}, {})), False, "200 OK"),
    ("not-xml", post(b"not xml at all"), False, "200 OK"),
    ("truncated-xml", post(CALL[:-20]), False, "200 OK"),
    ("empty-body", post(b""), False, "200 OK"),
    ("doctype", post(DTD), False, "200 OK"),
    ("bad-utf8", post(CALL.replace(b"test_connection", b"test_\xffconnection")), False, "200 OK"),
    ("utf16", post(CALL.decode().replace("'1.0'?>", "'1.0' encoding='utf-16'?>").encode("utf-16")),
     False, "200 OK"),
    ("path-root", post(CALL, path="/"), False, "404 Not Found"),
    ("path-longer", post(CALL, path="/RPC2/x"), False, "404 Not Found"),
    ("path-case", post(CALL, path="/rpc2"), False, "404 Not Found"),
    ("path-query", post(CALL, path="/RPC2?x=1"), False, "404 Not Found"),
    ("path-double-slash", post(CALL, path="//RPC2"), False, "200 OK"),
    ("method-get", b"GET /RPC2 HTTP/1.0\r\n\r\n", False, "501 Unsupported method ('GET')"),
    ("method-head", b"HEAD /RPC2 HTTP/1.0\r\n\r\n", False, "501 Unsupported method ('HEAD')"),
    ("method-put", post(CALL).replace(b"POST", b"PUT", 1), False, "501 Unsupported method ('PUT')"),
    ("method-lowercase", post(CALL).replace(b"POST", b"post", 1), False, "501 Unsupported method ('post')"),
    ("http09-get", b"GET /RPC2\r\n", True, HTML),  # no status line, no headers
    ("http09-post", b"POST /RPC2\r\n\r\n", False, HTML),
    ("version-2", post(CALL, version="HTTP/2.0"), False, HTML),
    ("version-bad", post(CALL, version="HTTP/1"), False, HTML),
    ("extra-spaces", post(CALL).replace(b"POST /RPC2", b"POST  /RPC2 ", 1), False, "200 OK"),
    ("tab-separated", post(CALL).replace(b"POST /RPC2 ", b"POST\t/RPC2\t", 1), False, "200 OK"),
    ("blank-request-line", b"\r\n\r\n", False, ""),
    ("one-word", b"POST\r\n\r\n", False, HTML),
    ("lf-line-ends", post(CALL).replace(b"\r\n", b"\n"), False, "200 OK"),
    ("lowercase-length", post(CALL, length=False, headers=["content-length: %d" % len(CALL)]), False, "200 OK"),
    ("length-blanks", post(CALL, length="  %d \t" % len(CALL)), False, "200 OK"),
    ("length-plus", post(CALL, length="+%d" % len(CALL)), False, "200 OK"),
    ("length-underscore", post(CALL, length="_".join(str(len(CALL)))), False, "200 OK"),
    ("length-missing", post(CALL, length=False), False, "500 Internal Server Error"),
    ("length-text", post(CALL, length="many"), False, "500 Internal Server Error"),
    ("length-twice-first-counts", post(CALL, headers=["Content-Length: %d" % len(CALL)], length=3), False,
     "200 OK"),
    ("length-short", post(CALL, length=len(CALL) - 30), False, "200 OK"),
    ("length-long-half-closed", post(CALL, length=len(CALL) + 50), True, "200 OK"),
    ("length-minus-one-half-closed", post(CALL, length=-1), True, "500 Internal Server Error"),
    ("length-minus-five", post(CALL, length=-5), False, "500 Internal Server Error"),
    ("folded-header", post(CALL, headers=["X-Folded: a", " b"]), False, "200 OK"),
    ("header-without-colon", post(CALL, headers=["no colon here"]), False, "500 Internal Server Error"),
    ("header-non-ascii", post(CALL, headers=["X-Name: \u00e9t\u00e9"]), False, "200 OK"),
    ("99-headers", post(CALL, headers=["X-%d: 1" % i for i in range(96)]), False, "200 OK"),
    ("100-headers", post(CALL, headers=["X-%d: 1" % i for i in range(97)]), False,
     "431 Too many headers"),
    ("long-header-line", post(b"", length=False, headers=["X-Long: " + "a" * 65530]), True,
     "431 Line too long"),
    ("long-request-line", b"POST /" + b"a" * 65540, True,
     "414 " + http.server.BaseHTTPRequestHandler.responses[414][0]),  # the phrase changed in Python 3.13
    ("extra-bytes-after-body", post(CALL) + b"GET / HTTP/1.0\r\n\r\n", False, "200 OK"),
    ("gzip-request", post(gzip.compress(CALL), headers=["Content-Encoding: gzip"]), False, "200 OK"),
    ("gzip-request-uppercase", post(gzip.compress(CALL), headers=["Content-Encoding: GZIP"]), False, "200 OK"),
    ("identity-request", post(CALL, headers=["Content-Encoding: identity"]), False, "200 OK"),
    ("gzip-trailing-blank", post(gzip.compress(CALL), headers=["Content-Encoding: gzip "]), False,
     "501 encoding 'gzip ' not supported"),
    ("deflate-request", post(CALL, headers=["Content-Encoding: deflate"]), False,
     "501 encoding 'deflate' not supported"),
    ("gzip-garbage", post(b"not gzip data", headers=["Content-Encoding: gzip"]), False,
     "400 error decoding gzip content"),
    ("gzip-truncated", post(gzip.compress(CALL)[:-12], headers=["Content-Encoding: gzip"]), False,
     "500 Internal Server Error"),
    ("gzip-too-big", post(gzip.compress(b" " * (20 * 1024 * 1024 + 1)), headers=["Content-Encoding: gzip"]),
     False, "400 error decoding gzip content"),
    ("accept-gzip", post(LIST, headers=["Accept-Encoding: gzip"]), False, "200 OK"),
    ("accept-gzip-small-reply", post(CALL, headers=["Accept-Encoding: gzip"]), False, "200 OK"),
    ("accept-gzip-q0", post(LIST, headers=["Accept-Encoding: gzip;q=0"]), False, "200 OK"),
    ("accept-gzip-q-half", post(LIST, headers=["Accept-Encoding: deflate, gzip ; q = 0.5"]), False, "200 OK"),
    ("accept-gzip-q-other", post(LIST, headers=["Accept-Encoding: gzip;level=1"]), False, "200 OK"),
    ("accept-gzip-last-counts", post(LIST, headers=["Accept-Encoding: gzip, gzip;q=0.000"]), False, "200 OK"),
    ("accept-gzip-uppercase", post(LIST, headers=["Accept-Encoding: GZIP"]), False, "200 OK"),
    ("accept-star", post(LIST, headers=["Accept-Encoding: *"]), False, "200 OK"),
    ("accept-bad-q", post(LIST, headers=["Accept-Encoding: gzip;q=1.2.3"]), False, ""),  # the handler fails
    ("accept-twice", post(LIST, headers=["Accept-Encoding: identity", "Accept-Encoding: gzip"]), False,
     "200 OK"),
]


def normalized(reply):
    """The reply with its Date header dropped, the time stamp of a gzip body zeroed and object addresses
    (which differ between the two server processes) blanked."""
    head, sep, body = reply.partition(b"\r\n\r\n")
    lines = [line for line in head.split(b"\r\n") if not line.startswith(b"Date: ")]
    if b"Content-Encoding: gzip" in lines and body[:2] == b"\x1f\x8b":
        body = body[:4] + b"\0\0\0\0" + body[8:]
    return b"\r\n".join(lines) + sep + re.sub(rb" object at 0x[0-9a-f]+", b" object", body)


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    """Two servers holding the same state: one served by the request loop, one by the standard loop."""
    with start_server(str(tmp_path_factory.mktemp("fast"))) as fast:
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(corvane.OrphanFreeSimpleXMLRPCServer, "standard_loop", True)
            standard = start_server(str(tmp_path_factory.mktemp("standard")))
        with standard:
            yield fast, standard


@pytest.mark.parametrize("raw, half_close, status", [pytest.param(*case[1:], id=case[0]) for case in CASES])
def test_replies_are_those_of_the_standard_handler(twins, raw, half_close, status):
    fast, standard = twins
    ours = exchange(fast.port, raw, half_close)
    theirs = exchange(standard.port, raw, half_close)
    if not status:
        assert ours == theirs == b""
    elif status[0].isdigit():
        assert theirs.startswith(("HTTP/1.0 " + status + "\r\n").encode())
    else:
        assert theirs.startswith(status.encode())
    assert normalized(ours) == normalized(theirs)
    if b"Content-Encoding: gzip" in ours:
        assert gzip.decompress(ours.partition(b"\r\n\r\n")[2]).startswith(b"<?xml")
    assert fast.proxy().test_connection() is True


@pytest.fixture
def short_timeout(monkeypatch):
    """The handler's timeout lowered to 2 s in the servers started by the test."""
    monkeypatch.setattr(corvane.RequestHandler, "timeout", 2)
    return 2


def trickle(port, outcome):
    """One byte of a valid request every second until the server closes the connection (at most 12 s)."""
    raw = post(CALL)
    began = time.monotonic()
    with socket.create_connection((HOST, port), timeout=5) as s:
        for byte in raw[:12]:
            try:
                s.sendall(bytes([byte]))
            except OSError:
                break
            readable, _, _ = select.select([s], [], [], 1.0)
            if readable:
                try:
                    outcome["reply"] = s.recv(65536)
                except ConnectionResetError:
                    outcome["reply"] = b""
                break
    outcome["closed_after"] = time.monotonic() - began


def test_a_trickled_request_is_closed_at_its_deadline_while_others_are_served(server_factory, short_timeout):
    running = server_factory()
    outcome = {}
    trickler = threading.Thread(target=trickle, args=(running.port, outcome))
    trickler.start()
    try:
        time.sleep(0.5)
        proxy = running.proxy(timeout=5)
        for _ in range(3):
            assert proxy.test_connection() is True
    finally:
        trickler.join(20)
    assert outcome.get("reply") == b""  # closed without a reply
    assert short_timeout - 0.5 < outcome["closed_after"] < short_timeout + 3
    assert proxy.test_connection() is True


def test_idle_and_incomplete_connections_do_not_hold_up_others(server):
    idle = [socket.create_connection((HOST, server.port), timeout=5) for _ in range(4)]
    try:
        idle[1].sendall(b"POST /RPC2 HTTP/1.0\r\n")  # a request line, then nothing
        assert server.proxy(timeout=5).test_connection() is True
        # Whole requests are served in the order they completed.
        first, second = (socket.create_connection((HOST, server.port), timeout=5) for _ in range(2))
        first.sendall(post(call("register_client", "h", "1", "", ""))[:-10])
        second.sendall(post(call("get_stack_size", {})))
        assert xmlrpc.client.loads(read_reply(second))[0] == (0,)
        first.sendall(post(call("register_client", "h", "1", "", ""))[-10:])
        assert xmlrpc.client.loads(read_reply(first))[0] == (None,)
        assert server.proxy(timeout=5).stop_client("h", "1") is None
    finally:
        for s in idle:
            s.close()


class BigReply(Corvane):
    """A server whose get_testsuite_info answers 16 MB of text."""

    def get_testsuite_info(self, kwargs):
        return "x" * (16 * 1024 * 1024)


def test_a_client_that_does_not_read_its_reply_does_not_hold_up_others(server_factory):
    running = server_factory(cls=BigReply)
    with socket.socket() as lazy:
        lazy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        lazy.connect((HOST, running.port))
        lazy.sendall(post(call("get_testsuite_info", {})))
        time.sleep(1)  # the reply is being written and fills the buffers
        assert running.proxy(timeout=5).test_connection() is True
        reply = b""
        while chunk := lazy.recv(1 << 20):  # read late, it still comes whole
            reply += chunk
    assert xmlrpc.client.loads(reply.partition(b"\r\n\r\n")[2])[0] == ("x" * (16 * 1024 * 1024),)


def read_reply(s):
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    s.close()
    return reply.partition(b"\r\n\r\n")[2]


@pytest.mark.parametrize("setting, bound, headers, length, status", [
    ("MAX_REQUEST_SIZE", None, [], 300 * 1024 * 1024, "413"),
    ("MAX_REQUEST_SIZE", 1000, [], 1001, "413"),
    ("MAX_REQUEST_SIZE", 1000, ["X-Folded: a", " b"], 1001, "413"),  # a header form the standard code frames
    ("MAX_REQUEST_SIZE", 1000, [], 1000, "200"),
    # Lengths past what a signed 64-bit integer holds, on both framing routes.
    ("MAX_REQUEST_SIZE", None, [], 2 ** 63 - 1, "413"),
    ("MAX_REQUEST_SIZE", None, [], 2 ** 63, "413"),
    ("MAX_REQUEST_SIZE", None, [], 9999999999999999999, "413"),
    ("MAX_REQUEST_SIZE", None, [], 2 ** 64 + 1, "413"),
    ("MAX_REQUEST_SIZE", None, [], 10 ** 40, "413"),
    ("MAX_REQUEST_SIZE", None, ["X-Folded: a", " b"], 2 ** 63, "413"),
    ("MAX_REQUEST_SIZE", None, ["X-Folded: a", " b"], 10 ** 40, "413"),
    ("MAX_REQUEST_SIZE", 2 ** 70, [], 2 ** 63, "413"),  # the total bound still holds it
    # A body that could never fit in the total of buffered bodies.
    ("MAX_BUFFERED_BODIES", 1000, [], 1001, "413"),
    ("MAX_BUFFERED_BODIES", 1000, ["X-Folded: a", " b"], 1001, "413"),
    ("MAX_BUFFERED_BODIES", 1000, [], 1000, "200"),
])
def test_a_request_above_the_size_bound_gets_413_unread(server_factory, monkeypatch, setting, bound, headers,
                                                        length, status):
    if bound is not None:
        monkeypatch.setattr(corvane, setting, bound, raising=False)
    running = server_factory()
    body = CALL + b" " * (length - len(CALL)) if status == "200" else b""
    reply = exchange(running.port, post(body, headers=headers, length=length), timeout=5)
    assert reply.startswith(("HTTP/1.0 %s " % status).encode())
    if status == "413":
        assert b"Content Too Large" in reply or b"Request Entity Too Large" in reply
    assert running.proxy(timeout=5).test_connection() is True


@pytest.mark.parametrize("setting", ["MAX_REQUEST_SIZE", "MAX_BUFFERED_BODIES"])
@pytest.mark.parametrize("size, status", [(1000, "500"), (1001, "413")])
def test_a_body_read_to_the_end_of_input_is_held_to_the_bound(server_factory, monkeypatch, setting, size, status):
    # Content-Length -1: the standard handler reads to the end of input, then fails its second read.
    monkeypatch.setattr(corvane, setting, 1000, raising=False)
    running = server_factory()
    raw = post(CALL + b" " * (size - len(CALL)), length=-1)
    assert exchange(running.port, raw, half_close=True, timeout=5).startswith(("HTTP/1.0 %s " % status).encode())
    assert running.proxy(timeout=5).test_connection() is True


MIB = 1024 * 1024
BIG = post(CALL + b" " * (3 * MIB - len(CALL)))  # a call whose body is 3 MiB
BIG_HEAD = BIG.index(b"\r\n\r\n") + 4


def loop_state(endpoint, until, seconds=10):
    """The loop's (body bytes held, the most held at once, connections waiting) once `until(held, peak,
    waiting)` is true, read every 10 ms; the test fails if it is not within `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        state = endpoint._buffered_bodies()
        if state is not None and until(*state):
            return state
        assert time.monotonic() < deadline, "loop state %r" % (state,)
        time.sleep(0.01)


def sent_in_thread(port, raw, outcome):
    """Sends `raw` from a thread of its own and reads the reply into outcome["reply"] (b"": closed without
    one), with outcome["seconds"] from connection to close."""
    def run():
        began = time.monotonic()
        try:
            with socket.create_connection((HOST, port), timeout=30) as s:
                s.sendall(raw)
                outcome["reply"] = b"".join(iter(lambda: s.recv(65536), b""))
        except (ConnectionResetError, BrokenPipeError):
            outcome["reply"] = b""
        outcome["seconds"] = time.monotonic() - began

    thread = threading.Thread(target=run)
    thread.start()
    return thread


def test_bodies_held_across_connections_stay_within_their_bound(threaded_server, monkeypatch):
    bound = 4 * MIB  # room for one 3 MiB body at a time
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    served = threaded_server()
    endpoint, port = served.endpoint, served.port
    outcomes = {name: {} for name in "BCD"}
    threads = []
    with socket.create_connection((HOST, port), timeout=30) as first:
        # The first big request sends its head and 2 MiB of its body, and holds.
        first.sendall(BIG[:BIG_HEAD + 2 * MIB])
        loop_state(endpoint, lambda held, peak, waiting: held == 2 * MIB)
        # Two more come with a short deadline, and a third with the usual one: each waits for room.
        usual = corvane.RequestHandler.timeout
        monkeypatch.setattr(corvane.RequestHandler, "timeout", 2)
        threads += [sent_in_thread(port, BIG, outcomes[name]) for name in "BC"]
        loop_state(endpoint, lambda held, peak, waiting: waiting == 2)
        monkeypatch.setattr(corvane.RequestHandler, "timeout", usual)
        threads.append(sent_in_thread(port, BIG, outcomes["D"]))
        loop_state(endpoint, lambda held, peak, waiting: waiting == 3)
        # A small call is answered meanwhile.
        assert served.proxy(timeout=5).test_connection() is True
        held, _, waiting = endpoint._buffered_bodies()
        assert 2 * MIB <= held <= bound and waiting == 3
        # The short deadlines close the two that could not be read in time, as for any late request.
        for thread in threads[:2]:
            thread.join(10)
        assert [outcomes[name]["reply"] for name in "BC"] == [b"", b""]
        assert all(1.5 < outcomes[name]["seconds"] < 6 for name in "BC")
        assert endpoint._buffered_bodies()[2] == 1
        # The first ends its body: it is served, then the last waiting one.
        first.sendall(BIG[BIG_HEAD + 2 * MIB:])
        first_reply = b"".join(iter(lambda: first.recv(65536), b""))
    threads[2].join(10)
    for reply in first_reply, outcomes["D"]["reply"]:
        assert reply.startswith(b"HTTP/1.0 200 OK\r\n")
        assert xmlrpc.client.loads(reply.partition(b"\r\n\r\n")[2])[0] == (True,)
    held, peak, waiting = loop_state(endpoint, lambda held, peak, waiting: held == 0)
    assert waiting == 0
    assert 3 * MIB <= peak <= bound


class Holder:
    """A connection that declares a large body (`length`: the Content-Length header's text) and then sends
    nothing ("silent"), one byte a second ("trickle"), or 90% of `size` bytes at once and nothing more
    ("most")."""

    def __init__(self, port, length, shape, size):
        self.stop = threading.Event()
        self.socket = socket.create_connection((HOST, port), timeout=30)
        self.socket.sendall(post(b"", length=False, headers=["Content-Length: %s" % length]))
        self.thread = threading.Thread(target=self.send, args=(shape, size))
        self.thread.start()

    def send(self, shape, size):
        try:
            if shape == "most":
                self.socket.sendall(b" " * (size * 9 // 10))  # may wait in the kernel for room
            while shape == "trickle" and not self.stop.wait(1.0):
                self.socket.sendall(b" ")
        except OSError:
            pass

    def still_open(self):
        """Whether the server has neither closed nor answered the connection."""
        readable, _, _ = select.select([self.socket], [], [], 0)
        if not readable:
            return True
        try:
            return self.socket.recv(1, socket.MSG_PEEK) != b""
        except OSError:
            return False

    def close(self):
        self.stop.set()
        self.socket.close()
        self.thread.join(10)


def large_call(size):
    """A raw call of test_connection whose body is `size` bytes."""
    return post(CALL + b" " * (size - len(CALL)))


def assert_answered_beside(holders, running, size, timeout):
    """A large call of `size` bytes and then a small one are answered, and the holders are still open."""
    reply = exchange(running.port, large_call(size), timeout=timeout)
    assert reply.startswith(b"HTTP/1.0 200 OK\r\n")
    assert xmlrpc.client.loads(reply.partition(b"\r\n\r\n")[2])[0] == (True,)
    assert running.proxy(timeout=5).test_connection() is True
    assert all(h.still_open() for h in holders)


@pytest.mark.parametrize("shape", ["silent", "trickle", "most"])
@pytest.mark.parametrize("declared", ["bound", "bound-1", "MAX_REQUEST_SIZE", "-1"])
def test_bodies_declared_but_not_sent_cost_the_other_clients_nothing(server_factory, monkeypatch, declared,
                                                                     shape):
    bound = 8 * MIB
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    lengths = {"bound": bound, "bound-1": bound - 1, "MAX_REQUEST_SIZE": 6 * MIB, "-1": -1}
    if declared == "MAX_REQUEST_SIZE":
        monkeypatch.setattr(corvane, "MAX_REQUEST_SIZE", lengths[declared], raising=False)
    # Three holders; read to the end of input, a body may take the whole bound.
    size = bound if declared == "-1" else lengths[declared]
    running = server_factory()
    holders = [Holder(running.port, lengths[declared], shape, size) for _ in range(3)]
    try:
        time.sleep(0.5)  # their heads (and what the first sends) have come
        assert running.proxy(timeout=5).test_connection() is True
        # A large body that fits beside what the holders have sent is read and answered at once, well within
        # the holders' deadline of 30 s.
        large = 6 * MIB if shape != "most" else MIB // 2
        assert_answered_beside(holders, running, large, timeout=10)
    finally:
        for h in holders:
            h.close()
    assert running.proxy(timeout=5).test_connection() is True


def test_held_bodies_stay_within_the_bound_and_go_at_their_deadline(threaded_server, monkeypatch, short_timeout):
    bound = 8 * MIB
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    served = threaded_server()
    endpoint, port = served.endpoint, served.port
    holders = [Holder(port, bound, "most", bound), Holder(port, bound, "silent", bound),
               Holder(port, bound - 1, "trickle", bound), Holder(port, -1, "most", bound)]
    try:
        # The first 90% is read; the other one waits, as the trickler does once it has sent a byte.
        loop_state(endpoint, lambda held, peak, waiting: held >= bound * 9 // 10 and waiting >= 1)
        reply = exchange(port, large_call(MIB // 2), timeout=5)
        assert reply.startswith(b"HTTP/1.0 200 OK\r\n")
        assert served.proxy(timeout=5).test_connection() is True
        # Beyond the bound, one chunk of body at most per connection (holders, the large call, the small one).
        _, peak, _ = endpoint._buffered_bodies()
        assert bound * 9 // 10 + MIB // 2 <= peak <= bound + 6 * 65536
        # At their deadline the holders are closed, and what they held goes with them.
        loop_state(endpoint, lambda held, peak, waiting: held == 0 and waiting == 0, seconds=short_timeout + 5)
        assert not any(h.still_open() for h in holders)
    finally:
        for h in holders:
            h.close()


def test_bodies_that_together_exceed_the_bound_are_all_answered_in_turn(server_factory, monkeypatch):
    bound = 4 * MIB
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    running = server_factory()
    raw = large_call(3 * MIB)  # three of them: more than twice the bound
    half = len(raw) // 2
    all_half_sent = threading.Barrier(4, timeout=20)
    replies = {}

    def client(name):
        with socket.create_connection((HOST, running.port), timeout=30) as s:
            s.sendall(raw[:half])
            all_half_sent.wait()
            s.sendall(raw[half:])
            replies[name] = b"".join(iter(lambda: s.recv(65536), b""))

    threads = [threading.Thread(target=client, args=(name,)) for name in "XYZ"]
    for t in threads:
        t.start()
    all_half_sent.wait()
    time.sleep(0.5)  # the loop has read what it may of the halves (and ended the turns that stopped)
    for t in threads:
        t.join(30)
    assert sorted(replies) == ["X", "Y", "Z"]
    for reply in replies.values():
        assert reply.startswith(b"HTTP/1.0 200 OK\r\n")
        assert xmlrpc.client.loads(reply.partition(b"\r\n\r\n")[2])[0] == (True,)


def test_a_body_that_comes_at_full_speed_goes_before_tricklers_that_began_to_wait_earlier(server_factory,
                                                                                           monkeypatch):
    bound = 16 * MIB  # two 6 MiB turns at a time
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    running = server_factory()
    stop = threading.Event()
    socks = []

    def trickle():  # one byte on each, every half second
        while not stop.wait(0.5):
            for s in socks:
                try:
                    s.send(b" ", socket.MSG_DONTWAIT)
                except OSError:
                    pass

    trickler = threading.Thread(target=trickle)
    try:
        for _ in range(300):
            socks.append(socket.create_connection((HOST, running.port), timeout=30))
            socks[-1].sendall(post(b"", length=6 * MIB))
        trickler.start()
        time.sleep(1.5)  # all of them wait, but the two with turns
        # Given room in their order, the tricklers would take it for 0.1 s each, two at a time: 15 s.
        reply = exchange(running.port, large_call(8 * MIB), timeout=5)
        assert reply.startswith(b"HTTP/1.0 200 OK\r\n")
    finally:
        stop.set()
        if trickler.is_alive():
            trickler.join(10)
        for s in socks:
            s.close()


def vm_size(pid):
    """The address space of the process `pid`, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))


def test_trickling_bodies_keep_no_memory_for_what_they_declared(server_factory, monkeypatch):
    bound = 128 * MIB  # room for three 32 MiB turns at a time
    monkeypatch.setattr(corvane, "MAX_BUFFERED_BODIES", bound, raising=False)
    running = server_factory()
    # The server's address space capped well below what the holders declare together (40 x 32 MiB), with
    # room for the bound and the large call.
    cap = vm_size(running.pid) + 6 * bound
    resource.prlimit(running.pid, resource.RLIMIT_AS, (cap, cap))
    holders = []
    try:
        for _ in range(40):
            holders.append(Holder(running.port, 32 * MIB, "trickle", 0))
        time.sleep(3)  # every holder has sent a byte; turns have passed from one to the next
        assert cap - vm_size(running.pid) > 4 * bound
        assert_answered_beside(holders, running, 48 * MIB, timeout=20)
    finally:
        for h in holders:
            h.close()


def test_the_listen_queue_takes_64_connections_while_the_server_is_stopped(server):
    os.kill(server.pid, signal.SIGSTOP)
    sockets = []
    try:
        for _ in range(64):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((HOST, server.port))
            sockets.append(s)
        deadline = time.monotonic() + 0.5
        pending = list(sockets)
        while pending and time.monotonic() < deadline:
            _, writable, _ = select.select([], pending, [], 0.05)
            pending = [s for s in pending if s not in writable]
        assert not pending
        assert [s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) for s in sockets] == [0] * 64
    finally:
        os.kill(server.pid, signal.SIGCONT)
        for s in sockets:
            s.close()
    assert server.proxy(timeout=5).test_connection() is True


def test_sigint_leaves_a_forked_server_serving(server):
    os.kill(server.pid, signal.SIGINT)
    time.sleep(0.5)
    assert server.corvane._svr_process.is_alive()
    assert server.proxy(timeout=5).test_connection() is True
    server.corvane.terminate_server()
    assert server.corvane._svr_process.exitcode == -signal.SIGTERM


def test_sigint_ends_the_server_program(server_program):
    program = server_program()
    process, port = program.process, program.port
    assert port is not None
    assert make_proxy(port, timeout=5).test_connection() is True
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=10) != 0


def test_a_failed_request_is_reported_with_its_traceback_as_the_standard_loop_reports_it(tmp_path, capfd,
                                                                                        monkeypatch):
    reports = {}
    for standard_loop in (False, True):
        monkeypatch.setattr(corvane.OrphanFreeSimpleXMLRPCServer, "standard_loop", standard_loop)
        with start_server(str(tmp_path / ("standard" if standard_loop else "fast"))) as running:
            capfd.readouterr()
            assert exchange(running.port, post(LIST, headers=["Accept-Encoding: gzip;q=1.2.3"])) == b""
            assert running.proxy().test_connection() is True  # the report was written before this reply
            reports[standard_loop] = capfd.readouterr().err.splitlines()
    for lines in reports.values():
        assert "Traceback (most recent call last):" in lines, "\n".join(lines)
    assert reports[False][-2] == reports[True][-2]  # the error itself, above the closing dashes
