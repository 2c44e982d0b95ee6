"""The server program: main(argv), its command line, the launcher and the console script."""
import os
import shutil
import signal
import sys

import pytest

from serverfixture import ServerProgram, detach_package_handlers, launcher_command, make_proxy
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Corvane

ERROR = "tavrin-server: error: "
PORT = ERROR + "Port is not provided. Use -p or --port <value>"
LOGSDIR = ERROR + "Logs directory path not provided. Use -d or --logsdir <value>"
LOGFILE = ERROR + "Log file name not provided. Use -f or --logfilename <value>"


@pytest.mark.parametrize("argv, message", [
    ([], PORT),
    (["-p", "0", "-d", "logs", "-f", "t.log"], PORT),
    (["--port", "", "-d", "logs", "-f", "t.log"], PORT),
    (["-p", "5000", "-f", "t.log"], LOGSDIR),
    (["-p", "5000", "-d", "", "-f", "t.log"], LOGSDIR),
    (["-p", "5000", "-d", "logs"], LOGFILE),
    (["-p", "5000", "--logsdir", "logs", "--logfilename", ""], LOGFILE),
    (["-p", "word", "-d", "logs", "-f", "t.log"], ERROR + "--port: 'word' is not a whole number"),
    (["-p", "word"], ERROR + "--port: 'word' is not a whole number"),
])
def test_command_line_errors(argv, message, capsys, monkeypatch):
    monkeypatch.setattr(corvane, "setup_logger", lambda *a: pytest.fail("logging set up"))
    with pytest.raises(SystemExit) as info:
        corvane.main(argv)
    assert info.value.code not in (0, None)
    out = capsys.readouterr()
    assert out.err == message + "\n" and out.out == ""


def test_argv_defaults_to_the_process_arguments(capsys, monkeypatch):
    monkeypatch.setattr(sys, "argv", ["tavrin-server", "-p", "7", "-d", "logs"])
    with pytest.raises(SystemExit):
        corvane.main()
    assert capsys.readouterr().err == LOGFILE + "\n"


def test_main_builds_the_server_from_the_options(monkeypatch, tmp_path):
    seen = {}

    class Recorder(Corvane):
        def run_server(self):
            seen.update(vars(self))
    monkeypatch.setattr(corvane, "Corvane", Recorder)
    monkeypatch.setattr(corvane, "setup_logger", lambda logsdir: seen.setdefault("setup", logsdir))
    try:
        corvane.main(["--unknown", "x", "-v", "-p", "0042", "-d", str(tmp_path), "-f", "t.log", "plain"])
    finally:
        detach_package_handlers()
    assert seen["setup"] == str(tmp_path)
    assert (seen["_verbose"], seen["__port__"].value) == (True, 42)
    assert (seen["_logsdir"], seen["_logfilename"], seen["_hostname"]) == (str(tmp_path), "t.log", "127.0.0.1")


def launchers():
    yield pytest.param(launcher_command(), id="launcher")
    script = shutil.which("tavrin-server", path=os.path.dirname(sys.executable))
    yield pytest.param([script], id="console-script",
                       marks=pytest.mark.skipif(script is None, reason="the package is not installed"))


def test_launcher_directory():
    assert Corvane._serverlocation.endswith(os.sep)
    assert os.path.basename(os.path.dirname(Corvane._serverlocation)) == "launchers"
    assert "corvane.py" in os.listdir(Corvane._serverlocation)


@pytest.mark.parametrize("command", list(launchers()))
def test_program_serves_on_the_port_of_its_ready_line(command, server_program):
    program = server_program(command, "--colour", "blue", "extra", "-v")
    process, port, logsdir = program.process, program.port, program.logsdir
    try:
        assert port is not None, process.stderr.read() if process.poll() is not None else "no ready line"
        proxy = make_proxy(port)
        assert proxy.test_connection() is True
        proxy.register_client("h", "1", "", "")
        assert proxy.get_stack_size({}) == 0
    finally:
        out, err = program.stop(signal.SIGTERM)
    assert out.startswith("*" * 80 + "\nStarting Corvane...\n" + "*" * 80 + "\n")
    assert "Traceback" not in err
    # The served port is on the terminal too, and nothing was written to the process log.
    assert f"INFO Tavrin server (port {port}) ready to receive requests" in err
    assert sorted(p.name for p in logsdir.iterdir()) == ["svc.log"]


def test_ctrl_c_ends_the_program_with_one_line_and_status_130(logsdir, tmp_path):
    program = ServerProgram(launcher_command(), logsdir, tmp_path)
    try:
        assert program.port is not None, "no ready line"
        out, err = program.stop(signal.SIGINT)
    finally:
        program.stop(signal.SIGKILL)
        detach_package_handlers()
    assert program.process.returncode == 130, err
    assert "Traceback" not in err and "KeyboardInterrupt" not in err
    assert err.splitlines()[-1] == "tavrin-server: stopped"
