"""The log-view request over a real server on loopback."""
import os

import pytest

from sample_runs import patch_clock, sample_run
from serverfixture import Client, fault_of
from zelto.tavrin.logview import wendrel

R = Client("100")
A = Client("200", R)
B = Client("300", R)


@pytest.fixture
def suite(tmp_path, monkeypatch):
    """The sample run's suite: R's context; B's own stack holds the job execution."""
    (tmp_path / "run").mkdir()
    root, suite = sample_run(tmp_path / "run", patch_clock(monkeypatch))
    return suite


@pytest.fixture
def served(server_factory, suite):
    def prepare(server):
        for client in (R, A, B):
            client.register(server)
        server._push_context(suite, R.host, R.pid)
        server._push_context(suite.ambrel, B.host, B.pid)

    return server_factory(prepare=prepare)


def test_a_child_with_an_empty_stack_gets_its_parents_suite(served, suite, tmp_path):
    page = tmp_path / "view.html"
    page.write_text("x" * 200_000)  # an older, longer view is replaced whole
    assert served.proxy().generate_html_logs(A.struct(file=str(page))) is None
    assert page.read_text(encoding="utf-8") == wendrel.generate_html(suite)
    assert "Entering generate_html_logs" in served.log_text()


def test_relative_path_is_taken_from_the_servers_directory(server_factory, suite, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)

    def prepare(server):
        R.register(server)
        server._push_context(suite, R.host, R.pid)

    served = server_factory(prepare=prepare)
    assert served.proxy().generate_html_logs(R.struct(file="view.html")) is None
    assert (tmp_path / "view.html").read_text(encoding="utf-8") == wendrel.generate_html(suite)


def test_no_context_on_the_path_gives_nil_and_no_file(server_factory, tmp_path):
    served = server_factory(prepare=lambda server: (R.register(server), A.register(server)))
    page = tmp_path / "view.html"
    assert served.proxy().generate_html_logs(A.struct(file=str(page))) is None
    assert not page.exists()


@pytest.mark.parametrize(
    "client, members, code",
    [
        (B, {}, 1),  # the current context is the job execution, not a suite
        (Client("999"), {}, 108),  # never registered
        (A, {"file": 5}, 1),
        (A, {"file": None}, 1),
    ],
)
def test_failures_leave_the_file_as_it_was(served, tmp_path, client, members, code):
    page = tmp_path / "view.html"
    page.write_text("previous view")
    struct = client.struct(**{"file": str(page), **members})
    assert fault_of(served.proxy().generate_html_logs, struct)[0] == code
    assert page.read_text() == "previous view"
    assert sorted(os.listdir(tmp_path)) == ["logs", "run", "view.html"]  # no temporary file left


@pytest.mark.parametrize("drop", ["pid", "clienthost", "file"])
def test_each_member_is_mandatory(served, tmp_path, drop):
    struct = A.struct(file=str(tmp_path / "view.html"))
    del struct[drop]
    code, text = fault_of(served.proxy().generate_html_logs, struct)
    assert code == 1 and "Argument %s not provided" % drop in text


def test_unwritable_path_is_a_fault_after_rendering(served, tmp_path):
    code, text = fault_of(served.proxy().generate_html_logs, A.struct(file=str(tmp_path / "no" / "view.html")))
    assert code == 1 and "No such file or directory" in text


def test_unreadable_section_log_is_a_fault(served, suite, tmp_path):
    (tmp_path / "run" / "bgp.log").unlink()  # the forked server reads the same files
    page = tmp_path / "view.html"
    code, text = fault_of(served.proxy().generate_html_logs, A.struct(file=str(page)))
    assert code == 1 and "bgp.log" in text
    assert not page.exists()
