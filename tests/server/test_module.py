"""The server module: its operation table, class layout, construction, mode and loading."""
import logging
import os
import subprocess
import sys

import pytest

from serverfixture import service_log
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Corvane
from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError

PROPERTIES = {"_port", "port", "host", "pid"}
MANAGEMENT = {"start_server", "run_server", "terminate_server", "port", "host", "pid"}
DALM = ["set_dalmextra", "set_dalm", "generate_dalm_report", "generate_dalm_results", "get_dalm_resultrecord"]


def test_class_body_follows_the_operation_table():
    names = [row[0] for row in corvane._OPERATIONS]
    body = [n for n in vars(Corvane) if n in set(names)]
    assert body == names
    order = list(vars(Corvane))
    assert [order.index(n) for n in ("_isserverstarted", "_log", "_logsdir", "Mode", names[0])] == sorted(
        order.index(n) for n in ("_isserverstarted", "_log", "_logsdir", "Mode", names[0]))
    for name, remote, logged, _optional in corvane._OPERATIONS:
        attr = vars(Corvane)[name]
        assert isinstance(attr, property) == (name in PROPERTIES)
        assert (type(attr).__name__ == "_LogItWrapper") == logged
        assert not (remote and (name.startswith("_") or name in MANAGEMENT))
    assert {"register_client", "run_server", "terminate_server"} <= {r[0] for r in corvane._OPERATIONS if r[2]}


def test_mode_and_class_attributes():
    assert (Corvane.Mode.Strict, Corvane.Mode.Lenient) == (1, 0)
    assert type(Corvane.Mode.Strict) is int and isinstance(Corvane.Mode, type)
    assert Corvane.Mode.__qualname__ == "Corvane.Mode" and Corvane.Mode.__module__ == "zelto.tavrin.corvane"
    assert (Corvane._isserverstarted, Corvane._log, Corvane._logsdir) == (False, None, None)
    assert corvane.ORPHAN_CHECK_INTERVAL == 10
    assert corvane.RequestHandler.rpc_paths == ("/RPC2",)
    assert issubclass(corvane.RequestHandler, corvane.SimpleXMLRPCRequestHandler)
    assert issubclass(corvane.OrphanFreeSimpleXMLRPCServer, corvane.SimpleXMLRPCServer)


@pytest.mark.parametrize("number, text", [(7, "007"), (-5, "-05"), (1234, "1234"), (0, "000"), ("4", "004"),
                                          (12.5, "12.5")])
def test_pad_number(number, text):
    assert corvane.pad_number(number) == text


def test_construction(server_object_factory, tmp_path, capsys):
    package = logging.getLogger("zelto.tavrin")
    handlers = len(package.handlers)
    logsdir = str(tmp_path / "a" / "b")
    server = server_object_factory("svc.log", port=4242, logsdir=logsdir)
    assert capsys.readouterr().out == ""
    assert list(vars(server)) == ["_clients", "_tavrin", "_verbose", "_logsdir", "_logfilename", "_logfile", "_log",
                                  "__port__", "_hostname", "_unittest", "_strictness", "_svr_process", "_hierarchy",
                                  "_error_msgs"]
    assert server._logfile == os.path.join(logsdir, "svc.log") and os.path.isdir(logsdir)
    assert server._port == 4242 and server._hostname == "127.0.0.1" and server._strictness == 1
    assert server._unittest is False and server._svr_process is None and not server._clients.verbose
    assert server._hierarchy == [None, corvane.TestSuite, corvane.Ambrel, corvane.TestScript, corvane.Harvel,
                                 corvane.Kelvorn, corvane.Thessik, corvane.Verrick]
    assert list(server._error_msgs) == ["invalid_stop_request", "invalid_start_request", "duplicate_id",
                                        "no_initinfo", "no_runinfo", "duplicate_infrahandler", "invalid_operation"]
    assert server._log is logging.getLogger("zelto.tavrin.corvane")
    assert server._tavrin.testsuite is not None
    assert "INFO zelto.tavrin.corvane: Corvane logger initialized" in service_log(server)
    assert package.propagate is False and package.level == logging.DEBUG
    assert len(package.handlers) == handlers + 1
    server_object_factory("second.log", True, "localhost", logsdir=logsdir)
    assert len(package.handlers) == handlers + 2
    assert capsys.readouterr().out == "%s\nStarting Corvane...\n%s\n" % ("*" * 80, "*" * 80)


def test_port_before_assignment():
    bare = Corvane.__new__(Corvane)
    with pytest.raises(AttributeError):
        _ = bare._port
    bare._port = 17
    assert bare._port == 17 and bare.__port__.value == 17


def test_construction_failure(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError):
        Corvane(str(blocker / "logs"), "svc.log")


@pytest.mark.parametrize("mode, strictness", [
    ("lenient", 0), ("LENIENT", 0), ("Lenient", 0), ("strict", 1), ("Strict", 1), (" lenient", 1), ("lenient ", 1),
    ("", 1), ("other", 1)])
def test_set_mode(server_object, mode, strictness):
    server = server_object
    server._strictness = 7
    assert server.set_mode({"mode": mode, "clienthost": "h", "pid": "1"}) is None
    assert server._strictness == strictness


@pytest.mark.parametrize("struct, kind, error", [
    ({}, MissingArgError, "Argument mode not provided"), ({"mode": 1}, TypeMismatchError, "Expecting"),
    ({"mode": None}, AttributeError, "lower"), (["mode"], TypeError, "must be a mapping")])
def test_set_mode_refusals(server_object, struct, kind, error):
    server = server_object
    server.set_mode({"mode": "lenient"})
    with pytest.raises(kind, match=error):
        server.set_mode(struct)
    assert server._strictness == 0
    assert "WARNING" not in service_log(server)


LOAD = """
import sys
for name in %r:
    sys.modules[name] = None
import io, contextlib, logging
out = io.StringIO()
with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
    from zelto.tavrin import corvane
assert out.getvalue() == "", out.getvalue()
assert logging.getLogger("zelto.tavrin").handlers == []
assert "zelto.tavrin.corvane" not in logging.Logger.manager.loggerDict or \\
    not logging.getLogger("zelto.tavrin.corvane").handlers
server = corvane.Corvane.__new__(corvane.Corvane)
refused = []
for name in %r:
    try:
        server._dispatch(name, ({},))
    except Exception as exc:
        refused.append(str(exc) == 'method "%%s" is not supported' %% name and name not in server._listMethods())
    else:
        refused.append(False)
print(hasattr(corvane, "junit_xml"), [n for n in %r if hasattr(corvane.Corvane, n)],
      hasattr(corvane, "GlobalRecord"), hasattr(corvane, "OrphanFreeSimpleXMLRPCServer"), all(refused), sep="|")
"""


@pytest.mark.parametrize("blocked, expected", [
    (["junit_xml"], "False ANY ANY True ANY"),
    (["zelto.brenmor.dalm"], "True [] False True True"),
    (["zelto.brenmor.dalm.utils"], "True [] ANY True True"),
])
def test_loading_without_optional_components(blocked, expected):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", LOAD % (blocked, DALM, DALM)], capture_output=True, text=True,
                         timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    got = out.stdout.strip().split("|")
    assert [g for g, e in zip(got, expected.split(), strict=True) if e != "ANY"] == [e for e in expected.split() if e != "ANY"]
