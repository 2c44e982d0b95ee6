"""The service log's writing: every line of an answered request is in the file when the reply arrives, and a
log file that cannot be written is reported once, not once per record."""
import errno
import logging
import os
import signal
import sys

import pytest

from serverfixture import Client

from zelto.log import TaskLogHandler


def test_a_killed_server_keeps_every_line_of_an_answered_request(server):
    proxy = server.proxy()
    Client("root").register(proxy)
    proxy.start_testsuite(Client("root").struct(name="s", submitter="me", user="me", archivefile=""))
    os.kill(server.pid, signal.SIGKILL)
    server.corvane._svr_process.join(10)
    lines = server.log_text().splitlines()
    assert lines[-4].endswith("Entering start_testsuite ###############")
    assert lines[-1].endswith("Exiting start_testsuite  ###############")


def test_a_full_disk_is_reported_once_by_the_server(server_factory, capfd):
    running = server_factory(logfilename="/dev/full")
    proxy = running.proxy()
    me = Client("root")
    me.register(proxy)
    for _ in range(50):
        proxy.get_stack_size(me.struct())
        me.register(proxy)
    running.stop()
    err = capfd.readouterr().err
    assert "--- Logging error ---" not in err
    failures = [line for line in err.splitlines() if "cannot write the log file /dev/full" in line]
    # The constructor's line fails first; the forked server inherits the handler's state and stays quiet.
    assert len(failures) == 1, err
    assert "No space left on device" in failures[0]


class FlakyStream:
    """A stream whose writes and flushes fail with ENOSPC while `full` is set."""

    def __init__(self):
        self.full = False
        self.text = []

    def write(self, text):
        if self.full:
            raise OSError(errno.ENOSPC, "No space left on device")
        self.text.append(text)

    def flush(self):
        if self.full:
            raise OSError(errno.ENOSPC, "No space left on device")

    def close(self):
        pass


# The handler's own formatter takes its fast route where the interpreter allows it; another formatter
# always takes the standard route.
@pytest.mark.parametrize("formatter", [None, logging.Formatter("%(levelname)s %(message)s")], ids=["own", "other"])
def test_failure_and_recovery_are_each_reported_once(tmp_path, capsys, formatter):
    handler = TaskLogHandler(str(tmp_path / "svc.log"))
    if formatter:
        handler.setFormatter(formatter)
    stream = handler.stream = FlakyStream()
    logger = logging.getLogger("zelto.tavrin.test_log_writing")
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    try:
        logger.debug("before %s", 1)
        stream.full = True
        for n in range(5):
            logger.debug("lost %s", n)
        logger.error("lost too", exc_info=ValueError("x"))  # the standard route fails the same way
        assert capsys.readouterr().err.count("\n") == 1
        stream.full = False
        logger.debug("after %s", 2)
        logger.debug("after %s", 3)
    finally:
        logger.removeHandler(handler)
        handler.close()
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and "works again" in err[0] and "6 records" in err[0]
    written = "".join(stream.text)
    assert "before 1" in written and "after 2" in written and "after 3" in written and "lost" not in written


def test_other_errors_keep_the_standard_report(tmp_path, capsys):
    handler = TaskLogHandler(str(tmp_path / "svc.log"))
    record = logging.LogRecord("zelto.tavrin", logging.DEBUG, __file__, 1, "%d", ("not a number",), None)
    handler.handle(record)
    handler.close()
    assert "--- Logging error ---" in capsys.readouterr().err


@pytest.mark.skipif(sys.version_info < (3, 12), reason="before Python 3.12 every record takes the standard route, "
                    "which flushes it at once: the fast route, which holds flushes, needs type version tags")
def test_records_reach_the_file_at_once_outside_a_held_stretch(tmp_path):
    import zelto.log

    path = tmp_path / "svc.log"
    handler = TaskLogHandler(str(path))
    logger = logging.getLogger("zelto.tavrin.test_log_writing.flush")
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    try:
        logger.debug("first")
        assert path.read_text().endswith("first\n")
        held = zelto.log._hold_flush()
        assert held and not zelto.log._hold_flush()  # one stretch at a time
        try:
            logger.debug("second")
            logger.debug("third")
            assert "second" not in path.read_text()  # written once, when the stretch ends
        finally:
            zelto.log._release_flush(held)
        assert [line.rsplit(" ", 1)[-1] for line in path.read_text().splitlines()] == ["first", "second", "third"]
        logger.debug("fourth")
        assert path.read_text().endswith("fourth\n")
    finally:
        logger.removeHandler(handler)
        handler.close()
