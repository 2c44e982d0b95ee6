"""Faults of the report service, their tables, and AttrDict."""

import copy
import threading
import xmlrpc.client
import xmlrpc.server

import pytest

from zelto.datastructures import AttrDict
from zelto.tavrin.exceptions import mirrask
from zelto.tavrin.exceptions.fennick import MissingArgError
from zelto.tavrin.exceptions.mirrask import TavrinError, TavrinFaultCodes, TavrinFaults

NAMES = [
    "TavrinError",
    "TestscriptNotFound",
    "TestcaseNotFound",
    "SubTestNotFound",
    "InvalidOptionError",
    "UnknownParentPIDError",
    "UnknownParentClientError",
    "UnknownPIDError",
    "UnknownClientError",
    "NoConnectionError",
    "ServerNotStarted",
    "InvalidOperationError",
]
SUBCLASSES = NAMES[1:]


def test_tables():
    assert list(TavrinFaults.items()) == list(zip(range(100, 112), NAMES, strict=True))
    assert type(TavrinFaults) is dict
    assert type(TavrinFaultCodes) is AttrDict
    assert list(TavrinFaultCodes.items()) == list(zip(NAMES, range(100, 112), strict=True))
    assert TavrinFaultCodes.InvalidOperationError == 111
    assert TavrinFaults[111] == "InvalidOperationError"


@pytest.mark.parametrize("name", NAMES)
def test_class_shape(name):
    cls = getattr(mirrask, name)
    assert cls.__module__ == "zelto.tavrin.exceptions.mirrask"
    assert cls.__qualname__ == name
    if name == "TavrinError":
        assert cls.__bases__ == (xmlrpc.client.Fault,)
        assert "__str__" not in vars(cls)
    else:
        assert cls.__bases__ == (TavrinError,)
        # a subclass defines only its constructor
        assert [k for k in vars(cls) if k not in ("__module__", "__qualname__", "__doc__")] == ["__init__"]


FAULTS = [
    ("TavrinError", ("boom",), {}, 100, "boom"),
    ("TestscriptNotFound", (), {}, 101, "Test script not found"),
    ("TestcaseNotFound", (), {}, 102, "Testcase with ID 0 not found"),
    ("TestcaseNotFound", ("T7",), {}, 102, "Testcase with ID T7 not found"),
    ("TestcaseNotFound", ((1, 2),), {}, 102, "Testcase with ID (1, 2) not found"),
    ("TestcaseNotFound", (5, "gone"), {}, 102, "gone"),
    ("SubTestNotFound", (None,), {}, 103, "Subtest with ID None not found"),
    ("SubTestNotFound", (), {"subtcid": 9}, 103, "Subtest with ID 9 not found"),
    ("InvalidOptionError", (), {}, 104, "Invalid option for a certain field/element"),
    ("UnknownParentPIDError", (12, 3, "A"), {}, 105,
     "Client (host: A, pid: 3) parent of Client (host: A, pid: 12) not registered with Tavrin ContextStack"),
    ("UnknownParentPIDError", (), {}, 105,
     "Client (host: None, pid: 0) parent of Client (host: None, pid: 0) not registered with Tavrin ContextStack"),
    ("UnknownParentClientError", ("A", 12, "B", 3), {}, 106,
     "Client (host: B, pid: 3) parent of Client (host: A, pid: 12) not registered with the server "
     "(or has been terminated)."),
    ("UnknownPIDError", (42,), {}, 107, "Could not find a registered client with pid=42 in Tavrin ContextStack"),
    ("UnknownClientError", (), {}, 108,
     "Client (host: None, pid: 0) not registered with the server (or has been terminated)."),
    ("UnknownClientError", (), {"pid": 7, "host": "h"}, 108,
     "Client (host: h, pid: 7) not registered with the server (or has been terminated)."),
    ("NoConnectionError", (8000, 12), {}, 109, "Client process 12 is not connected to server localhost:8000"),
    ("NoConnectionError", (), {"client_pid": 12}, 109, "Client process 12 is not connected to server localhost:0"),
    ("ServerNotStarted", ("",), {}, 110, "Server could not be started. Tavrin server will not be started"),
    ("ServerNotStarted", (), {"message": "port busy"}, 110, "port busy"),
    ("InvalidOperationError", (), {}, 111, "In process 0 on None: None"),
    ("InvalidOperationError", ("h", 5, "not now"), {}, 111, "In process 5 on h: not now"),
    ("InvalidOperationError", ("h", 5, "not now", "explicit"), {}, 111, "explicit"),
]


@pytest.mark.parametrize("name, args, kwargs, code, text", FAULTS)
def test_fault(name, args, kwargs, code, text):
    fault = getattr(mirrask, name)(*args, **kwargs)
    assert isinstance(fault, xmlrpc.client.Fault)
    assert fault.faultCode == code
    assert fault.faultString == text
    if name != "TavrinError":
        assert fault.message == text
    assert repr(fault) == repr(text)
    assert str(fault) == repr(text)


def test_bare_tavrin_error():
    fault = TavrinError()
    assert (fault.faultCode, fault.faultString) == (100, None)
    assert repr(fault) == "None"
    assert not hasattr(fault, "message")
    assert not hasattr(TavrinError("x"), "message")


def test_repr_of_a_tuple_message_shows_the_tuple():
    # A tuple must not be taken as the argument list of the format.
    assert repr(TavrinError(("a", "b"))) == "('a', 'b')"
    assert repr(TavrinError(())) == "()"


def test_message_set_before_base_constructor(monkeypatch):
    seen = []

    def spy(self, faultString=None):
        seen.append((getattr(self, "message", "<unset>"), faultString))

    monkeypatch.setattr(TavrinError, "__init__", spy)
    mirrask.TestcaseNotFound("T1")
    assert seen == [("Testcase with ID T1 not found", "Testcase with ID T1 not found")]


def test_code_follows_class_name(monkeypatch):
    # A class is coded by its name, read from the table at construction.
    assert type("UnknownPIDError", (TavrinError,), {})("x").faultCode == 107
    with pytest.raises(AttributeError, match="Elsewhere"):
        type("Elsewhere", (TavrinError,), {})()
    monkeypatch.setattr(mirrask, "TavrinFaultCodes", AttrDict(TavrinError=7))
    assert TavrinError().faultCode == 7


@pytest.mark.parametrize("name", SUBCLASSES)
def test_unexpected_parameter_refused(name):
    with pytest.raises(TypeError):
        getattr(mirrask, name)(nope=1)


# ---------------------------------------------------------------------------
# AttrDict


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (([("a", 1), ("b", 2)],), {}),
        (({"a": 1, "b": 2},), {}),
        ((), {"a": 1, "b": 2}),
        (([("a", 1)],), {"b": 2}),
    ],
)
def test_attrdict_built_like_dict(args, kwargs):
    d = AttrDict(*args, **kwargs)
    assert isinstance(d, dict)
    assert d == {"a": 1, "b": 2}
    assert list(d) == ["a", "b"]
    assert (d.a, d.b) == (1, 2)


def test_attrdict_attributes():
    d = AttrDict(keys="shadowed")
    assert callable(d.keys)  # dict's own attributes come first
    d.c = 3
    assert d["c"] == 3 and "c" not in vars(d)
    d["e"] = 5
    assert d.e == 5
    with pytest.raises(AttributeError, match="'missing'"):
        _ = d.missing
    assert getattr(d, "missing", None) is None
    assert not hasattr(d, "missing")
    del d.c
    assert "c" not in d
    with pytest.raises(AttributeError):
        del d.c
    assert copy.deepcopy(d) == d
    assert repr(AttrDict(a=1)) == "{'a': 1}"
    assert (AttrDict.__module__, AttrDict.__qualname__, AttrDict.__bases__) == (
        "zelto.datastructures",
        "AttrDict",
        (dict,),
    )


# ---------------------------------------------------------------------------
# A fault raised in a server method reaches an XML-RPC client


@pytest.fixture
def fault_proxy():
    """A proxy on a plain XML-RPC server whose functions raise faults."""
    server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False, allow_none=True)

    def missing_testcase():
        raise mirrask.TestcaseNotFound("T7")

    def unknown_client():
        raise mirrask.UnknownClientError("h", 4)

    def invalid_args():
        raise MissingArgError("pid")

    for f in (missing_testcase, unknown_client, invalid_args):
        server.register_function(f)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    port = server.server_address[1]
    try:
        with xmlrpc.client.ServerProxy(f"http://127.0.0.1:{port}/", allow_none=True) as client:
            yield client
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def test_faults_reach_client(fault_proxy):
    cases = [
        ("missing_testcase", 102, "Testcase with ID T7 not found"),
        ("unknown_client", 108, "Client (host: h, pid: 4) not registered with the server (or has been terminated)."),
    ]
    for method, code, text in cases:
        with pytest.raises(xmlrpc.client.Fault) as info:
            getattr(fault_proxy, method)()
        assert type(info.value) is xmlrpc.client.Fault
        assert (info.value.faultCode, info.value.faultString) == (code, text)

    with pytest.raises(xmlrpc.client.Fault) as info:
        fault_proxy.invalid_args()
    assert info.value.faultCode == 1
    assert info.value.faultString == (
        "<class 'zelto.tavrin.exceptions.fennick.MissingArgError'>:"
        "MissingArgError('pid'): Argument pid not provided"
    )
