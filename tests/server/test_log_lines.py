"""The service log's lines of a run of events, word for word, against a golden copy.

The golden file holds what the server wrote for the events below, with the time stamps, object
addresses and the temporary logs directory replaced by fixed marks. Regenerate it only when a
line is meant to change:
    PYTHONPATH=build/dev/pkg python tests/server/test_log_lines.py > tests/server/golden/cycle_log.txt
"""
import logging
import os
import re
import sys
import tempfile
import xmlrpc.client

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from serverfixture import Client, start_server  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "cycle_log.txt")

_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ", re.M)
_ADDRESS = re.compile(r"0x[0-9a-f]+")
_NUMBERS = re.compile(r"\b(port|pid) \d+")


def normalised(text, logsdir):
    text = text.replace(logsdir, "<logs>")
    text = _STAMP.sub("<time> ", text)
    text = _ADDRESS.sub("0x?", text)
    return _NUMBERS.sub(r"\1 ?", text)


def comparable(text):
    """The lines, the start-up lines (two processes write them at once) in sorted order."""
    lines = text.splitlines()
    first = next(i for i, line in enumerate(lines) if "Entering register_client" in line)
    return sorted(lines[:first]) + lines[first:]


def run_events(proxy, logsdir):
    """A test-case cycle with its script around it, a nested call, a refused duplicate and a subtest."""
    root, child = Client("root"), Client("4242")
    child.parent = root
    root.register(proxy)
    child.register(proxy)
    log = os.path.join(logsdir, "script.log")
    proxy.start_testsuite(root.struct(name="suite", submitter="me", user="me", archivefile=""))
    proxy.start_ambrel(root.struct())
    proxy.start_testscript(child.struct(logfilepath=log))
    for n in range(2):
        proxy.start_testcase(child.struct(tcid="tc%d" % n, logfilepath=log, name="case"))
        proxy.set_result(child.struct(result={"mode": "auto", "value": "passed"}))
        proxy.stop_testcase(child.struct())
    # A duplicate id: refused with a fault in strict mode, its Exception line logged.
    with pytest.raises(xmlrpc.client.Fault):
        proxy.start_testcase(child.struct(tcid="tc0", logfilepath=log))
    proxy.start_testcase(child.struct(tcid="tc2", logfilepath=log, id={"name": "renamed"}))
    proxy.start_subtest(child.struct(subtcid="st", logfilepath=log))
    # The stop carries its result: set_result nests inside stop_subtest.
    proxy.stop_subtest(child.struct(result={"mode": "auto", "value": "failed"}))
    proxy.stop_testcase(child.struct())
    proxy.stop_testscript(child.struct())


def captured_lines():
    logsdir = tempfile.mkdtemp(prefix="loglines-")
    with start_server(logsdir) as running:
        with open(os.path.join(logsdir, "script.log"), "w") as f:
            f.write("x" * 100)
        run_events(running.proxy(), logsdir)
    return normalised(running.log_text(), logsdir)


def test_cycle_log_lines_match_golden():
    with open(GOLDEN, encoding="utf-8") as f:
        golden = f.read()
    assert comparable(captured_lines()) == comparable(golden)


def test_attached_handler_sees_every_record(server_factory, logsdir, tmp_path):
    """A standard handler added beside the service log's gets every record the service log gets."""
    other = str(tmp_path / "other.log")

    def prepare(corvane):
        handler = logging.FileHandler(other, encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(levelname)s %(name)s: %(message)s"))
        logging.getLogger("zelto.tavrin").addHandler(handler)

    running = server_factory(prepare=prepare)
    with open(os.path.join(logsdir, "script.log"), "w") as f:
        f.write("x" * 100)
    run_events(running.proxy(), logsdir)
    running.stop()
    with open(other, encoding="utf-8") as f:
        seen = f.read()
    ours = re.sub(r"^<time> ", "", normalised(running.log_text(), logsdir), flags=re.M)
    # The constructor's own line comes before `prepare` added the other handler.
    ours = ours.replace("INFO zelto.tavrin.corvane: Corvane logger initialized\n", "", 1)
    assert ours.count("Entering start_testcase") == 4
    assert comparable(normalised(seen, logsdir)) == comparable(ours)


if __name__ == "__main__":
    sys.stdout.write(captured_lines())
