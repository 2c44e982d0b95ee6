"""What a user sees when a program is started wrongly: one error line naming the
program, exit status 2, no traceback. The client programs show their usage first;
a failure inside a step keeps the interpreter's report."""
import os
import socket

import pytest

from programs_support import run_program
from zelto.tavrin.corvane import Corvane

CLIENTS = ["gastrel", "dunvale", "orbask", "ferrow"]
SERVER_CHECKS = {
    "port": "Port is not provided. Use -p or --port <value>",
    "logsdir": "Logs directory path not provided. Use -d or --logsdir <value>",
    "logfile": "Log file name not provided. Use -f or --logfilename <value>",
}

# (program, command line, the one error line); {file} is an existing file, {dir} an existing
# directory holding the directory "sub".
TABLE = [
    ("corvane", [], "tavrin-server: error: " + SERVER_CHECKS["port"]),
    ("corvane", ["-p", "0", "-d", "{dir}", "-f", "t.log"], "tavrin-server: error: " + SERVER_CHECKS["port"]),
    ("corvane", ["-p", "abc", "-d", "{dir}", "-f", "t.log"], "tavrin-server: error: --port: 'abc' is not a whole number"),
    ("corvane", ["--port", "8.5"], "tavrin-server: error: --port: '8.5' is not a whole number"),
    ("corvane", ["-p", "5000", "-f", "t.log"], "tavrin-server: error: " + SERVER_CHECKS["logsdir"]),
    ("corvane", ["-p", "5000", "-d", "{dir}", "-f", ""], "tavrin-server: error: " + SERVER_CHECKS["logfile"]),
    ("corvane", ["-p", "5000", "-d", "{file}", "-f", "t.log"], "tavrin-server: error: File exists: '{file}'"),
    ("corvane", ["-p", "5000", "-d", "{file}/logs", "-f", "t.log"],
     "tavrin-server: error: Not a directory: '{file}/logs'"),
    ("corvane", ["-p", "5000", "-d", "{dir}", "-f", "sub"], "tavrin-server: error: Is a directory: '{dir}/sub'"),
    ("gastrel", [], "gastrel: error: the following arguments are required: --port, --servername"),
    ("gastrel", ["--port", "", "--servername", "127.0.0.1"], "gastrel: error: no value given for --port"),
    ("dunvale", ["--tcid", "tc1", "--port", "4000", "&"],
     "dunvale: error: the following arguments are required: --servername"),
    ("dunvale", ["--port", "4000", "--servername", ""], "dunvale: error: no value given for --servername"),
    ("orbask", ["--subtcid", "st", "--servername", "127.0.0.1"],
     "orbask: error: the following arguments are required: --port"),
    ("ferrow", ["-sid", "s1", "&"], "ferrow: error: the following arguments are required: --port, --servername"),
    ("ferrow", ["--port", "", "--servername", ""], "ferrow: error: no value given for --port"),
]


@pytest.fixture
def places(tmp_path):
    (tmp_path / "a-file").write_text("not a directory\n")
    (tmp_path / "logs" / "sub").mkdir(parents=True)
    return {"file": str(tmp_path / "a-file"), "dir": str(tmp_path / "logs")}


def launcher(name):
    return os.path.join(Corvane._serverlocation, name + ".py")


@pytest.mark.parametrize("name, argv, line", TABLE)
def test_user_error_is_one_line_with_status_2(name, argv, line, places, tmp_path):
    argv = [a.format(**places) for a in argv]
    status, out, err = run_program([launcher(name), *argv], cwd=str(tmp_path), timeout=60)
    lines = err.splitlines()
    assert (status, lines[-1:]) == (2, [line.format(**places)]), err
    assert "Traceback" not in err and out == ""
    if name == "corvane":
        assert len(lines) == 1
        assert not any(p.name == "process.log" for p in tmp_path.rglob("*"))
    else:  # the usage first, naming the server's options
        assert lines[0].startswith(f"usage: {name} [-h]") and "--port PORT --servername SERVERNAME" in err


@pytest.mark.parametrize("name", CLIENTS)
def test_help_names_the_server_options(name, tmp_path):
    status, out, err = run_program([launcher(name), "--help"], cwd=str(tmp_path), timeout=60)
    assert (status, err) == (0, "")
    assert "--port PORT" in out and "--servername SERVERNAME" in out
    assert "port of the report server" in out and "host name or address of the report server" in out


def free_port():
    with socket.socket() as s:  # a port on which nothing listens once the socket is closed
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("name", CLIENTS)
def test_no_server_at_the_port_is_one_line_with_status_1(name, tmp_path):
    port = free_port()
    status, out, err = run_program([launcher(name), "--port", str(port), "--servername", "127.0.0.1", "&"],
                                   cwd=str(tmp_path), timeout=60)
    assert (status, out) == (1, "")
    (line,) = err.splitlines()
    assert line.startswith(f"{name}: cannot reach the report server on host 127.0.0.1, port {port}: ")
    assert "Connection refused" in line


def test_failure_inside_a_step_keeps_the_interpreters_report(server, tmp_path):
    # A real server with no test suite open: the script's first step is refused.
    status, out, err = run_program([launcher("gastrel"), "--port", str(server.port), "--servername", server.host],
                                   cwd=str(tmp_path), timeout=60)
    assert status == 1
    assert err.startswith("Traceback (most recent call last):")
    assert "Cannot start <class 'zelto.tavrin.testscript.TestScript'>" in err
    assert err.splitlines()[-1].startswith("xmlrpc.client.Fault: <Fault 111:")


@pytest.mark.parametrize("name", CLIENTS)
def test_help_says_in_one_line_what_the_program_does(name, tmp_path):
    status, out, err = run_program([launcher(name), "--help"], cwd=str(tmp_path), timeout=60)
    assert (status, err) == (0, "")
    described = out.split("\n\n")[1]
    assert described == " ".join(described.split())  # one line, as wide as the terminal allows
    assert described.startswith("Simulated ") and described.endswith(".")
