"""The endpoint's XML-RPC codec, _marshaled_dispatch: byte for byte the standard dispatcher's replies on a
table of request bodies and returned values, its own reader and writer on what clients send, the standard
code on everything else, and fault texts a client can read."""
import datetime
import decimal
import enum
import math
import random
import re
import sys
import xmlrpc.client
import xmlrpc.server
from xml.parsers.expat import ExpatError

import pytest

from serverfixture import Client
from zelto.tavrin import corvane

Fault = xmlrpc.client.Fault
STANDARD = xmlrpc.server.SimpleXMLRPCServer._marshaled_dispatch


def call(name, *params):
    return xmlrpc.client.dumps(params, name, allow_none=True).encode("utf-8")


def raw(*values, name=b"echo", head=b"<?xml version='1.0'?>\n"):
    """A methodCall written out by hand: each value is the XML inside one <param>."""
    params = b"".join(b"<param>%s</param>" % v for v in values)
    return head + b"<methodCall><methodName>" + name + b"</methodName><params>" + params + b"</params></methodCall>"


def nested(depth):
    return raw(b"<value><array><data>" * depth + b"<value>x</value>" + b"</data></array></value>" * depth)


def recursive():
    items = [1]
    items.append(items)
    return items


def recursive_struct():
    members = {"a": 1}
    members["b"] = [{"c": members}]
    return members


def shared():
    items = [1, {"a": "b"}]
    return {"x": items, "y": [items, items]}


class Record:
    def __init__(self):
        self.a = 1


class Text(str):
    pass


class Number(enum.IntEnum):
    ONE = 1


class Mapping(dict):
    pass


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class OwnFault(Fault):
    pass


# Values a method returns: name -> (make the value, written by the endpoint's own writer).
RETURNS = {
    "none": (lambda: None, True),
    "true": (lambda: True, True),
    "false": (lambda: False, True),
    "zero": (lambda: 0, True),
    "max32": (lambda: 2 ** 31 - 1, True),
    "min32": (lambda: -2 ** 31, True),
    "over32": (lambda: 2 ** 31, False),
    "under32": (lambda: -2 ** 31 - 1, False),
    "huge": (lambda: 10 ** 30, False),
    "float": (lambda: 1.5, True),
    "negzero": (lambda: -0.0, True),
    "tenth": (lambda: 0.1, True),
    "big float": (lambda: 1e300, True),
    "inf": (lambda: float("inf"), True),
    "nan": (lambda: float("nan"), True),
    "empty": (lambda: "", True),
    "text": (lambda: "plain text", True),
    "markup": (lambda: "a&b<c>d\"e'f]]>g", True),
    "unicode": (lambda: "\u00fcn\u00ef\u20ac \U0001d11e \x7f\x85", True),
    "controls": (lambda: "\x00\x1f\t\r\n", True),
    "surrogate": (lambda: "lone \ud800 and \udfff", True),
    "nonchar": (lambda: "\ufffe\uffff", True),
    "list": (lambda: [], True),
    "tuple": (lambda: (1, "a", None), True),
    "dict": (lambda: {}, True),
    "nested": (lambda: {"a": None, "b": [1, {"c": 2.5, "k&<>": (True,)}], "": ""}, True),
    "deep 10": (lambda: eval("[" * 10 + "]" * 10), True),
    "deep 100": (lambda: eval("[" * 100 + "]" * 100), True),
    "shared": (shared, True),
    "int key": (lambda: {1: "x"}, False),
    "inner int key": (lambda: {"a": [{"b": 1, 2: 3}]}, False),
    "key subclass": (lambda: {Text("k"): 1}, False),
    "bytes": (lambda: b"\x00\x01", False),
    "bytearray": (lambda: bytearray(b"ab"), False),
    "datetime": (lambda: datetime.datetime(2026, 1, 2, 3, 4, 5), False),
    "DateTime": (lambda: xmlrpc.client.DateTime("20260102T03:04:05"), False),
    "Binary": (lambda: xmlrpc.client.Binary(b"\xff"), False),
    "set": (lambda: {1}, False),
    "decimal": (lambda: decimal.Decimal("1.5"), False),
    "record": (lambda: Record(), False),
    "str subclass": (lambda: Text("x"), False),
    "int subclass": (lambda: Number.ONE, False),
    "dict subclass": (lambda: Mapping(a=1), False),
    "recursive": (recursive, False),
    "recursive struct": (recursive_struct, False),
    "fault object": (lambda: Fault(3, "returned"), False),
}

# Exceptions a method raises.
ERRORS = {
    "fault": lambda: Fault(4, "a fault & <its> text"),
    "own fault": lambda: OwnFault(106, "a subclass"),
    "text code": lambda: Fault("code", "text"),
    "nil text": lambda: Fault(5, None),
    "huge code": lambda: Fault(2 ** 40, "x"),
    "value": lambda: ValueError("bad value"),
    "key": lambda: KeyError("k"),
    "exit": lambda: SystemExit(3),
    "interrupt": lambda: KeyboardInterrupt(),
    "unprintable": lambda: BadStr(),
    "unicode": lambda: RuntimeError("\u00fc\U0001d11e & <x>"),
}

# Fault texts XML cannot carry as they are.
BAD_TEXTS = {
    "nul": "a\x00b",
    "controls": "\x01\x02\x0b\x0c\x1f",
    "surrogates": "\ud800x\udfff",
    "nonchars": "\ufffe\uffff",
    "mixed": "Client (host: h, pid: \x00\x01\x02) \t\n\x7f\x85 \U0001f600",
}


class Sample:
    """The instance behind the in-process endpoints."""

    def echo(self, *params):
        return params

    def give(self, name):
        return RETURNS[name][0]()

    def fail(self, name):
        raise ERRORS[name]()

    def fail_with(self, name, *ignored):
        raise Fault(9, BAD_TEXTS[name])

    def crash_with(self, name, *ignored):
        raise ValueError(BAD_TEXTS[name])


def make_endpoint(**kw):
    endpoint = corvane.OrphanFreeSimpleXMLRPCServer(("127.0.0.1", 0), logRequests=0, **kw)
    endpoint.register_introspection_functions()
    endpoint.register_instance(Sample())
    return endpoint


@pytest.fixture(scope="module", params=[{"allow_none": True}, {"allow_none": False},
                                        {"allow_none": True, "encoding": "iso-8859-1"}],
                ids=["nil", "no-nil", "latin-1"])
def endpoint(request):
    endpoint = make_endpoint(**request.param)
    yield endpoint
    endpoint.server_close()


@pytest.fixture(scope="module")
def default_endpoint():
    endpoint = make_endpoint(allow_none=True)
    yield endpoint
    endpoint.server_close()


class Spy:
    """Counts the standard reader's and the standard writer's calls made by the endpoint."""

    def __init__(self, monkeypatch):
        self.loads = self.dumps = 0
        real_loads, real_dumps = xmlrpc.server.loads, corvane.xmlrpc_dumps

        def loads(*args, **kw):
            self.loads += 1
            return real_loads(*args, **kw)

        def dumps(*args, **kw):
            self.dumps += 1
            return real_dumps(*args, **kw)

        monkeypatch.setattr(xmlrpc.server, "loads", loads)
        monkeypatch.setattr(corvane, "xmlrpc_dumps", dumps)

    def reset(self):
        self.loads = self.dumps = 0


@pytest.fixture
def spy(monkeypatch):
    return Spy(monkeypatch)


def outcome(dispatch, endpoint, body):
    """The reply, or the exception that escapes (type and text)."""
    try:
        return dispatch(endpoint, body)
    except BaseException as e:  # noqa: B036 - the standard lets some escape from its fault handler
        return (type(e), str(e))


def compare(endpoint, body, spy):
    """Our reply and the standard's on the same object; returns ours."""
    standard = outcome(STANDARD, endpoint, body)
    spy.reset()
    ours = outcome(type(endpoint)._marshaled_dispatch, endpoint, body)
    assert ours == standard
    return ours


CYCLE = [
    call("echo", {"clienthost": "host-1", "pid": "4242", "tcid": "tc17", "logfilepath": "/tmp/logs/script.log"}),
    call("echo", {"clienthost": "host-1", "pid": "4242", "result": {"mode": "auto", "value": "passed"}}),
    call("echo", {"clienthost": "host-1", "pid": "4242"}),
]

# (body, read by the endpoint's own reader)
BODIES = {
    "empty params": (call("echo"), True),
    "params/": (raw(head=b"").replace(b"<params></params>", b"<params/>"), True),
    "string": (call("echo", "text"), True),
    "empty string": (call("echo", ""), True),
    "markup": (call("echo", "a&b<c>d\"e'f]]>g"), True),
    "unicode": (call("echo", "\u00fcn\u00ef\u20ac \U0001d11e \x7f\x85"), True),
    "noncharacters XML allows": (call("echo", "\ufdd0 \U0001fffe \U0010ffff \ufffd"), True),
    "line ends": (call("echo", "a\r\nb\rc\nd\te"), True),
    "ints": (call("echo", 0, 1, -1, 2 ** 31 - 1, -2 ** 31), True),
    "booleans": (call("echo", True, False), True),
    "doubles": (call("echo", 0.0, -0.0, 1.5, 0.1, 1e300, 1e-300, math.pi, float("inf"), float("nan")), True),
    "nil": (call("echo", None), True),
    "empty containers": (call("echo", [], {}, [[]], {"a": {}}), True),
    "nested": (call("echo", [1, "2", [3.0, [None, True]], {"k": {"l": [{"m": "n"}]}}]), True),
    "start_testcase": (CYCLE[0], True),
    "set_result": (CYCLE[1], True),
    "stop_testcase": (CYCLE[2], True),
    "deep 10": (nested(10), True),
    "untyped": (raw(b"<value>abc &amp; def</value>"), True),
    "untyped empty": (raw(b"<value/>", b"<value></value>", b"<value>  </value>"), True),
    "string/": (raw(b"<value><string/></value>"), True),
    "text around typed": (raw(b"<value> \n<string>x</string>\n </value>", b"<value>junk<int>1</int>junk</value>"),
                          True),
    "references": (raw(b"<value><string>&amp;&lt;&gt;&quot;&apos;&#65;&#x41;&#x1F600;&#13;&#9;&#xe9;</string></value>"),
                   True),
    "i4 i8 i1 i2": (raw(b"<value><i4>7</i4></value>", b"<value><i8>-8</i8></value>", b"<value><i1>1</i1></value>",
                        b"<value><i2>2</i2></value>"), True),
    "i8 beyond 32 bits": (raw(b"<value><i8>1099511627776</i8></value>"), True),
    "int forms": (raw(b"<value><int>+07</int></value>", b"<value><int> 5 </int></value>",
                      b"<value><int>1_000</int></value>", b"<value><int>-0</int></value>",
                      b"<value><int>\xd9\xa1\xd9\xa2</int></value>"), True),
    "biginteger": (raw(b"<value><biginteger>123</biginteger></value>"), True),
    "int of 20 digits": (raw(b"<value><int>99999999999999999999</int></value>"), True),
    "double forms": (raw(b"<value><double>1e400</double></value>", b"<value><double> 2 </double></value>",
                         b"<value><double>1_0.5</double></value>", b"<value><float>-2.5E-3</float></value>",
                         b"<value><double>nan</double></value>"), True),
    "nil forms": (raw(b"<value><nil></nil></value>", b"<value><nil>junk</nil></value>"), True),
    "array forms": (raw(b"<value><array/></value>", b"<value><array><data/></array></value>",
                        b"<value><array> <data> <value>1</value> </data> </array></value>"), True),
    "struct forms": (raw(b"<value><struct/></value>",
                         b"<value><struct><member><name>a</name><value>1</value></member>"
                         b"<member><name>b</name><value>2</value></member>"
                         b"<member><name>a</name><value>3</value></member></struct></value>",
                         b"<value><struct><member><name/><value>e</value></member>"
                         b"<member> <name>&lt;k&gt;</name> <value><int>1</int></value> </member></struct></value>"),
                     True),
    "double-quoted declaration": (raw(head=b'<?xml version="1.0"?>'), True),
    "encoding declared": (raw(b"<value>\xc3\xa9</value>", head=b'<?xml version="1.0" encoding="UTF-8" ?>\n'), True),
    "no declaration": (raw(b"<value>x</value>", head=b""), True),
    "spaces around": (b"\n \t" + raw(b"<value>x</value>", head=b"") + b"\r\n\n ", True),
    "CRLF layout": (call("echo", {"a": [1, 2]}).replace(b"\n", b"\r\n"), True),
    "unknown method": (call("test_connection"), True),
    "private method": (call("_dispatch", "echo", []), True),
    "dotted name": (call("echo.__class__"), True),
    "list methods": (call("system.listMethods"), True),
    "method help": (call("system.methodHelp", "echo"), True),
    "method signature": (call("system.methodSignature", "echo"), True),
    "wrong arguments": (call("give"), True),
    "unknown value name": (call("give", "no such"), True),
    # Left to the standard reader.
    "base64": (call("echo", xmlrpc.client.Binary(b"\x00\x01\x02")), False),
    "dateTime": (call("echo", xmlrpc.client.DateTime("20260101T00:00:00")), False),
    "bigdecimal": (raw(b"<value><bigdecimal>1.5</bigdecimal></value>"), False),
    "namespaced nil": (raw(b"<value><ex:nil xmlns:ex='x'/></value>"), False),
    "space in tag": (raw(b"<value ><string>x</string></value >"), False),
    "attribute": (raw(b"<value a='1'>x</value>"), False),
    "other root": (raw(b"<value>x</value>").replace(b"methodCall", b"call"), False),
    "comment": (raw(b"<!-- c --><value>x</value>"), False),
    "processing instruction": (raw(b"<value>x<?pi x?></value>"), False),
    "CDATA": (raw(b"<value><string><![CDATA[<x>]]></string></value>"), False),
    "latin-1": (raw(b"<value>\xe9</value>", head=b"<?xml version='1.0' encoding='iso-8859-1'?>"), False),
    "utf8 alias": (raw(b"<value>x</value>", head=b"<?xml version='1.0' encoding='utf8'?>"), False),
    "version 1.1": (raw(b"<value>x</value>", head=b"<?xml version='1.1'?>"), False),
    "standalone": (raw(b"<value>x</value>", head=b"<?xml version='1.0' standalone='yes'?>"), False),
    "byte order mark": (b"\xef\xbb\xbf" + raw(b"<value>x</value>"), False),
    "space before declaration": (b" " + raw(b"<value>x</value>"), False),
    "junk after root": (raw(b"<value>x</value>") + b"<x/>", False),
    "tag in untyped value": (raw(b"<value>a<b/>c</value>"), False),
    "unknown type": (raw(b"<value><decimal>1</decimal></value>"), False),
    "no methodName": (raw(b"<value>x</value>").replace(b"<methodName>echo</methodName>", b""), False),
    "no params element": (b"<methodCall><methodName>echo</methodName></methodCall>", False),
    "a response": (xmlrpc.client.dumps(("x",), methodresponse=True).encode(), False),
    "a fault": (xmlrpc.client.dumps(Fault(7, "sent"), methodresponse=True).encode(), False),
    "empty param": (raw(b""), False),
    "two values in a param": (raw(b"<value>a</value><value>b</value>"), False),
    "member without value": (raw(b"<value><struct><member><name>a</name></member></struct></value>"), False),
    "two typed values": (raw(b"<value><int>1</int><int>2</int></value>"), False),
    "bad int": (raw(b"<value><int>abc</int></value>"), False),
    "empty int": (raw(b"<value><int></int></value>"), False),
    "double sign": (raw(b"<value><int>--5</int></value>"), False),
    "bad boolean": (raw(b"<value><boolean>2</boolean></value>"), False),
    "spaced boolean": (raw(b"<value><boolean> 1</boolean></value>"), False),
    "bad double": (raw(b"<value><double>x</double></value>"), False),
    "deep 65": (nested(65), False),
    "deep 200": (nested(200), False),
    # Not well-formed: the standard reader's faults.
    "empty body": (b"", False),
    "not xml": (b"not xml at all", False),
    "truncated": (call("echo", "x")[:-20], False),
    "]]> in text": (raw(b"<value>a]]>b</value>"), False),
    "control character": (raw(b"<value>a\x01b</value>"), False),
    "not UTF-8": (raw(b"<value>a\xffb</value>"), False),
    "overlong": (raw(b"<value>\xc0\x80</value>"), False),
    "encoded surrogate": (raw(b"<value>\xed\xa0\x80</value>"), False),
    "raw U+FFFE": (raw(b"<value>\xef\xbf\xbe</value>"), False),
    "beyond U+10FFFF": (raw(b"<value>\xf4\x90\x80\x80</value>"), False),
    "reference to NUL": (raw(b"<value>&#0;</value>"), False),
    "reference to a surrogate": (raw(b"<value>&#xD800;</value>"), False),
    "reference to U+FFFE": (raw(b"<value>&#xFFFE;</value>"), False),
    "upper-case X": (raw(b"<value>&#X41;</value>"), False),
    "empty reference": (raw(b"<value>&#;</value>"), False),
    "unknown entity": (raw(b"<value>&foo;</value>"), False),
    "unterminated entity": (raw(b"<value>&amp</value>"), False),
    "bare <": (raw(b"<value>a < b</value>"), False),
    "UTF-16": (call("echo", "x").decode().encode("utf-16"), False),
    "str body": (call("echo", "x").decode(), False),
    "bytearray body": (bytearray(call("echo", "x")), False),
}


@pytest.mark.parametrize("name", BODIES)
def test_bodies_answer_as_the_standard(endpoint, spy, name):
    body, read_here = BODIES[name]
    compare(endpoint, body, spy)
    assert spy.loads == (0 if read_here else 1)


@pytest.mark.parametrize("name", [n for n, (_, read_here) in BODIES.items() if read_here])
def test_the_reader_gives_the_standard_call(default_endpoint, name):
    """Method name and parameters as loads makes them, types included (True is no 1, 1.0 no 1)."""
    body = BODIES[name][0]
    seen = []

    def capture(method, params):
        seen.append(repr((method, params, [type(p) for p in params])))
        return "done"

    assert type(default_endpoint)._marshaled_dispatch(default_endpoint, body, capture) == \
        STANDARD(default_endpoint, body, capture)
    assert seen[0] == seen[1]


@pytest.mark.parametrize("name", RETURNS)
def test_returned_values_answer_as_the_standard(endpoint, spy, name):
    compare(endpoint, call("give", name), spy)
    if endpoint.allow_none and endpoint.encoding == "utf-8":
        assert spy.dumps == (0 if RETURNS[name][1] else 1)


@pytest.mark.parametrize("name", ERRORS)
def test_raised_exceptions_answer_as_the_standard(endpoint, spy, name):
    reply = compare(endpoint, call("fail", name), spy)
    if name == "fault":
        assert reply == xmlrpc.client.dumps(Fault(4, "a fault & <its> text"), allow_none=endpoint.allow_none,
                                            encoding=endpoint.encoding).encode(endpoint.encoding)


# Calls of the report server that change nothing, so both dispatchers meet the same state.
SERVER_CALLS = {
    "test_connection": call("test_connection"),
    "stack of nobody": call("get_stack_size", {}),
    "unknown client": call("stop_client", "testhost", "1"),
    "unknown parent": call("register_client", "testhost", "300", "testhost", "999"),
    "event of an unknown client": call("start_testcase", {"clienthost": "h", "pid": "1", "tcid": "t",
                                                          "logfilepath": "x"}),
    "no struct": call("start_testcase", "x"),
    "bad mode": call("set_mode", {"mode": "other"}),
    "server management": call("start_server"),
    "private": call("_get_current_context", "h", "1"),
    "list methods": call("system.listMethods"),
    "method help": call("system.methodHelp", "register_client"),
}


@pytest.mark.parametrize("name", SERVER_CALLS)
def test_the_report_server_answers_as_the_standard(threaded_server, spy, name):
    endpoint = threaded_server().endpoint
    reply = compare(endpoint, SERVER_CALLS[name], spy)
    assert spy.loads == 0 and spy.dumps == 0
    assert reply.startswith(b"<?xml version='1.0'?>\n<methodResponse>\n")


class OwnDispatch(Sample):
    def _dispatch(self, method, params):
        return ["instance's own", method, list(params)]


class OverridingEndpoint(corvane.OrphanFreeSimpleXMLRPCServer):
    def _dispatch(self, method, params):
        return ["endpoint's own", method, list(params)]


def dispatch_variant(name):
    """An endpoint whose dispatch differs from the plain one in one way; and the mark its replies carry."""
    endpoint = (OverridingEndpoint if name == "endpoint class" else corvane.OrphanFreeSimpleXMLRPCServer)(
        ("127.0.0.1", 0), logRequests=0, allow_none=True)
    endpoint.register_introspection_functions()
    instance = OwnDispatch() if name == "instance class" else Sample()
    if name == "instance attribute":
        instance._dispatch = lambda method, params: ["instance attribute", method, list(params)]
    if name == "endpoint attribute":
        endpoint._dispatch = lambda method, params: ["endpoint attribute", method, list(params)]
    if name == "function of None":
        endpoint.funcs["echo"] = None
    if name != "no instance":
        endpoint.register_instance(instance, allow_dotted_names=name == "dotted names")
    return endpoint, {"instance class": "instance's own", "instance attribute": "instance attribute",
                      "endpoint class": "endpoint's own", "endpoint attribute": "endpoint attribute"}.get(name)


@pytest.mark.parametrize("body", [call("echo", 1), call("system.listMethods"), call("nothing"),
                                  call("echo.__func__.__name__")], ids=["echo", "system", "unknown", "dotted"])
@pytest.mark.parametrize("name", ["instance class", "instance attribute", "endpoint class", "endpoint attribute",
                                  "function of None", "dotted names", "no instance"])
def test_dispatch_variants_answer_as_the_standard(spy, name, body):
    endpoint, mark = dispatch_variant(name)
    try:
        reply = compare(endpoint, body, spy)
    finally:
        endpoint.server_close()
    if mark and b"system.listMethods" not in body:  # a replaced _dispatch answers every name but system.*
        assert xmlrpc.client.loads(reply)[0][0][0] == mark


class OwnDispatchServer(corvane.Corvane):
    def _dispatch(self, method, params):
        if method == "hello":
            return "from the subclass"
        return super()._dispatch(method, params)


def test_the_server_class_and_instance_choose_what_answers(server_factory):
    def prepare(server):
        server.test_connection = lambda: "the instance's own"

    proxy = server_factory(cls=OwnDispatchServer, prepare=prepare).proxy()
    assert proxy.hello() == "from the subclass"
    assert proxy.test_connection() == "the instance's own"
    assert "get_stack_size" in proxy.system.listMethods()
    with pytest.raises(Fault, match='method "_log" is not supported'):
        proxy._log()


@pytest.mark.parametrize("body", [
    b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e "x">]><methodCall><methodName>echo</methodName><params>'
    b'<param><value><string>&e;</string></value></param></params></methodCall>',
    b'<!DOCTYPE m><methodCall><methodName>echo</methodName><params/></methodCall>'.decode().encode("utf-16-le"),
], ids=["utf-8", "utf-16"])
def test_a_document_type_is_refused(endpoint, spy, body):
    reply = endpoint._marshaled_dispatch(body)
    fault = Fault(1, "<class 'ValueError'>:XML-RPC requests with a document type declaration are refused")
    assert reply == xmlrpc.client.dumps(fault, allow_none=endpoint.allow_none,
                                        encoding=endpoint.encoding).encode(endpoint.encoding)
    assert spy.loads == 0


def readable(text):
    return re.sub("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]", "\ufffd", text)


@pytest.mark.parametrize("read_here", [True, False], ids=["own reader", "standard reader"])
@pytest.mark.parametrize("method, code, prefix", [("fail_with", 9, ""), ("crash_with", 1, "<class 'ValueError'>:")])
@pytest.mark.parametrize("name", BAD_TEXTS)
def test_fault_texts_a_client_can_read(endpoint, spy, name, method, code, prefix, read_here):
    body = call(method, name) if read_here else call(method, name, xmlrpc.client.Binary(b"\x00"))
    with pytest.raises(ExpatError):  # the standard sends what the client cannot read
        xmlrpc.client.loads(STANDARD(endpoint, body))
    spy.reset()
    reply = endpoint._marshaled_dispatch(body)
    assert spy.loads == (0 if read_here else 1)
    text = readable(prefix + BAD_TEXTS[name])
    assert "\ufffd" in text
    assert reply == xmlrpc.client.dumps(Fault(code, text), allow_none=endpoint.allow_none,
                                        encoding=endpoint.encoding).encode(endpoint.encoding, "xmlcharrefreplace")
    with pytest.raises(Fault) as info:
        xmlrpc.client.loads(reply)
    assert (info.value.faultCode, info.value.faultString) == (code, text)


def test_the_dispatch_method_given_is_called(default_endpoint):
    calls = []
    reply = default_endpoint._marshaled_dispatch(call("anything", 1), lambda m, p: calls.append((m, p)) or "ok")
    assert calls == [("anything", (1,))]
    assert xmlrpc.client.loads(reply) == (("ok",), None)


def step_records(depth):
    """Steps nested `depth` deep, as the script and diagnostics reports send them."""
    steps = {}
    for i in range(depth):
        steps = [{"name": "s%d" % i, "result": "PASSED", "steps": steps}]
    return steps


def nest(depth, wrap):
    value = "x"
    for _ in range(depth):
        value = wrap(value)
    return value


@pytest.mark.parametrize("make", [lambda: step_records(2000), lambda: nest(10000, lambda v: [v]),
                                  lambda: nest(10000, lambda v: {"k": v, "": (1, None)})],
                         ids=["step records", "arrays", "structs"])
def test_deep_replies_are_the_standard_bytes_and_a_client_reads_them(default_endpoint, spy, make):
    """Deeper than the standard writer's recursion allows: the bytes it writes with no such limit."""
    value = make()
    body = call("give")
    spy.reset()
    ours = default_endpoint._marshaled_dispatch(body, lambda m, p: value)
    assert spy.dumps == 0
    assert b"RecursionError" in STANDARD(default_endpoint, body, lambda m, p: value)
    [read], _ = xmlrpc.client.loads(ours)  # a client reads it at the usual recursion limit
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100000)
    try:
        assert ours == STANDARD(default_endpoint, body, lambda m, p: value)
        assert xmlrpc.client.dumps((read,), methodresponse=True, allow_none=True).encode() == ours
    finally:
        sys.setrecursionlimit(limit)


R = Client("100")


@pytest.mark.parametrize("method, args, code, text", [
    ("register_client", ("testhost", "300", "testhost", xmlrpc.client.Binary(b"\x00\x01\x02")), 106,
     "Client (host: testhost, pid: \ufffd\ufffd\ufffd) parent of Client (host: testhost, pid: 300) not registered "
     "with the server (or has been terminated)."),
    ("start_quorra", ({"clienthost": "testhost", "pid": xmlrpc.client.Binary(b"\x00\x01\x02"), "id": "s1",
                       "index": "0", "logfilepath": "s1.log", "name": "s1", "continue_": False},), 108,
     "Client (host: testhost, pid: \ufffd\ufffd\ufffd) not registered with the server (or has been terminated)."),
])
def test_a_client_reads_faults_about_binary_identities(server, method, args, code, text):
    proxy = server.proxy()
    R.register(proxy)
    with pytest.raises(Fault) as info:
        getattr(proxy, method)(*args)
    assert (info.value.faultCode, info.value.faultString) == (code, text)
    assert proxy.test_connection() is True


TOKENS = [b"<", b">", b"/", b"&", b";", b"&amp;", b"&#1;", b"&#x41;", b"]]>", b"\r", b"\n", b" ", b"\x00", b"\xff",
          b"\xc3", b"\xe9", b"<value>", b"</value>", b"<string>", b"<int>", b"</int>", b"<nil/>", b"<array>",
          b"<struct>", b"<member>", b"<name>", b"<data>", b"-", b"+", b"1", b"e", b".", b"_", b"'", b'"']


def random_text(rng):
    return "".join(rng.choice("ab &<>\"'\t\n\r]\u00e9\u20ac\U0001f600\x7f\x85") for _ in range(rng.randrange(12)))


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 4 else 6)
    if kind == 0:
        return rng.randrange(-2 ** 31, 2 ** 31)
    if kind == 1:
        return rng.choice([True, False, None])
    if kind == 2:
        return rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randrange(-300, 300), -0.0])
    if kind in (3, 4, 5):
        return random_text(rng)
    if kind == 6:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {random_text(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def test_random_bodies_answer_as_the_standard(default_endpoint, spy):
    """Seeded: random calls of echo, and the same with a few tokens inserted, deleted or replaced."""
    rng = random.Random(20261217)
    read_here = {False: 0, True: 0}  # mutated or not -> bodies the endpoint's own reader took
    for i in range(3000):
        params = tuple(random_value(rng) for _ in range(rng.randrange(4)))
        body = bytearray(call("echo", *params))
        mutated = bool(i % 2)
        if mutated:
            for _ in range(rng.randrange(1, 4)):
                at = rng.randrange(len(body))
                token = rng.choice(TOKENS)
                choice = rng.randrange(3)
                if choice == 0:
                    body[at:at] = token
                elif choice == 1:
                    del body[at:at + rng.randrange(1, 8)]
                else:
                    body[at:at + len(token)] = token
        compare(default_endpoint, bytes(body), spy)
        read_here[mutated] += spy.loads == 0
    assert read_here[False] == 1500 and read_here[True] > 0
