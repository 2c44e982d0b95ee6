"""A seeded, bounded fuzz run against a real forked server: valid calls mixed with malformed and
hostile requests. Every request gets a value, a fault or an HTTP error; the server goes on serving
and loses nothing it had recorded."""
import random
import re
import xmlrpc.client

import pytest

from serverfixture import Client, exchange
from standins import StandIn, build

SEED = 20261217
REQUESTS = 2000
KNOWN = [Client("100")]
KNOWN += [Client(str(200 + i), KNOWN[0]) for i in range(3)]
KNOWN += [Client("300", KNOWN[1])]


def prepared(server):
    for c in KNOWN:
        c.register(server)
    build(server, KNOWN[0], "suite", "ambrel")
    build(server, KNOWN[1], "script", "case")
    build(server, KNOWN[4], "script", "case", "section", "step")


STACKED = 8


def send(port, body, method="POST", path="/RPC2", headers=None, length=None):
    """One raw HTTP request; the write side is closed after it, so no request can stall the server."""
    lines = ["%s %s HTTP/1.0" % (method, path), "Host: 127.0.0.1", "Content-Type: text/xml"]
    if length != "omit":
        lines.append("Content-Length: %s" % (len(body) if length is None else length))
    lines += headers or []
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
    return exchange(port, raw, half_close=True, timeout=20)


def outcome(reply):
    """"value", "fault" or "http <status>"; anything else fails the test."""
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", reply)
    assert match, reply[:200]
    status = int(match.group(1))
    if status != 200:
        return "http %d" % status
    body = reply.split(b"\r\n\r\n", 1)[1]
    try:
        xmlrpc.client.loads(body, use_builtin_types=True)
    except xmlrpc.client.Fault:
        return "fault"
    return "value"


def call(name, *params):
    return xmlrpc.client.dumps(params, name, allow_none=True).encode("utf-8")


def nested_call(name, depth):
    """name(<an array nested `depth` deep>, "p", "", ""), written out directly."""
    value = b"<value><array><data>" * depth + b"<value>x</value>" + b"</data></array></value>" * depth
    return call(name, "MARK", "p", "", "").replace(b"<value><string>MARK</string></value>", value)


def valid_calls(rng):
    """Calls that change nothing the test checks."""
    c = rng.choice(KNOWN)
    return rng.choice([
        call("test_connection"),
        call("get_stack_size", {}),
        call("get_stack_size", {"clienthost": c.host, "pid": c.pid}),
        call("register_client", c.host, c.pid, *c.parent_identity),
        call("stop_client", "nohost", "unknown-%d" % rng.randrange(10 ** 6)),
        call("set_mode", {"mode": rng.choice(["strict", "lenient", "LENIENT", "other"])}),
        call("system.listMethods"),
        call("system.methodHelp", rng.choice(["stop_client", "start_server", "_port", "x.y"])),
    ])


LAUGHS = (b'<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
          + b"".join(b'<!ENTITY lol%d "%s">' % (i, (b"&lol%s;" % (b"" if i == 1 else b"%d" % (i - 1))) * 10)
                     for i in range(1, 10))
          + b']><methodCall><methodName>set_mode</methodName><params><param><value><struct><member><name>mode'
          + b'</name><value><string>&lol9;</string></value></member></struct></value></param></params></methodCall>')


def hostile(rng):
    """(body, send keywords) of one malformed or hostile request."""
    c = rng.choice(KNOWN)
    kind = rng.randrange(16)
    if kind in (2, 3) and rng.random() < 0.8:  # the big ones are rarer
        kind = 1
    if kind == 0:  # wrong counts and types of values
        params = [rng.choice([None, 1, -1, 2 ** 31 - 1, 1.5, True, "x", b"\xff", [], {}, {"a": [1]}])
                  for _ in range(rng.randrange(7))]
        return call(rng.choice(["register_client", "stop_client", "set_mode", "get_stack_size",
                                "test_connection"]), *params), {}
    if kind == 1:  # unknown clients
        return call("stop_client", rng.choice([c.host, "h", ""]), rng.choice(["0", "999", 42, c.pid + "0"])), {}
    if kind == 2:  # huge struct
        return call("get_stack_size", {"k%d" % i: "v" * rng.randrange(50) for i in range(5000)}), {}
    if kind == 3:  # deeply nested value through a logged operation and a plain one
        return nested_call(rng.choice(["register_client", "set_mode"]), rng.choice([50, 3000, 10000])), {}
    if kind == 4:  # not UTF-8
        return call("set_mode", {"mode": "strict"}).replace(b"strict", b"str\xff\xfeict"), {}
    if kind == 5:  # not XML
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))), {}
    if kind == 6:  # entity expansion
        return LAUGHS, {}
    if kind == 7:  # wrong path
        return call("test_connection"), {"path": rng.choice(["/", "/RPC2/", "/rpc2", "/RPC2?x=1", "//RPC2"])}
    if kind == 8:  # wrong HTTP method
        return call("test_connection"), {"method": rng.choice(["GET", "PUT", "DELETE", "HEAD", "OPTIONS"])}
    if kind == 9:  # bad lengths
        return call("test_connection"), {"length": rng.choice(["omit", "-5", "abc", "999999", "0", "1e3"])}
    if kind == 10:  # bad headers
        return call("test_connection"), {"headers": [rng.choice([
            "Content-Encoding: gzip", "Content-Encoding: br", "Transfer-Encoding: chunked",
            "Accept-Encoding: gzip", "X-" + "a" * 70000 + ": 1", "Bad header line"])]}
    if kind == 11:  # a dotted or private name
        return call(rng.choice(["_clients.find_client", "__init__", "_dispatch", "Mode.Strict", "port"]),
                    c.host, c.pid), {}
    if kind == 12:  # a valid struct with values of every XML-RPC type
        body = call("get_stack_size", {"nil": None, "i": 7, "f": 1.25, "b": True,
                                       "d": xmlrpc.client.DateTime("20260101T00:00:00"),
                                       "bin": xmlrpc.client.Binary(b"\x00\xff"), "a": [1, "2", [3]]})
        return body.replace(b"<int>7</int>", rng.choice([b"<i8>1099511627776</i8>", b"<i4>7</i4>",
                                                         b"<int>+07</int>", b"<i4>99999999999</i4>"])), {}
    # random mutations of valid bodies
    body = bytearray(valid_calls(rng))
    for _ in range(rng.randrange(1, 8)):
        op, pos = rng.randrange(3), rng.randrange(len(body))
        if op == 0:
            body[pos] = rng.randrange(256)
        elif op == 1:
            del body[pos]
        else:
            body[pos:pos] = bytes([rng.randrange(256)])
    return bytes(body), {}


@pytest.mark.parametrize("seed", [SEED])
def test_fuzz(server_factory, seed):
    running = server_factory(cls=StandIn, prepare=prepared)
    port = running.port
    rng = random.Random(seed)
    seen = {}
    for _ in range(REQUESTS):
        body, kw = (valid_calls(rng), {}) if rng.random() < 0.3 else hostile(rng)
        result = outcome(send(port, body, **kw))
        seen[result] = seen.get(result, 0) + 1
    assert {"value", "fault"} <= set(seen) and any(k.startswith("http") for k in seen)
    assert running.corvane._svr_process.is_alive()
    proxy = running.proxy()
    assert proxy.test_connection() is True and proxy.get_stack_size({}) == STACKED
    for i, c in enumerate(KNOWN):  # each is still found: it takes a new child
        assert proxy.register_client("probe", str(i), c.host, c.pid) is None
