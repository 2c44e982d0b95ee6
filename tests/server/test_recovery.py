"""Recovery of open contexts (stop_open_contexts) against stand-in stop events."""
import types

import pytest

from serverfixture import Client, log_lines
from standins import InfraHandlerSection, Thessik, build, stack, without

ERRORED = {"mode": "auto", "value": "errored"}


@pytest.fixture
def run(srv):
    """Root R [suite, ambrel] with children A and B (registered in that order); B has the child D."""
    r = Client("1")
    a, b = Client("2", r), Client("3", r)
    d = Client("4", b)
    for c in (r, a, b, d):
        c.register(srv)
    root_contexts = build(srv, r, "suite", "ambrel")
    return srv, r, a, b, d, root_contexts


def events(srv):
    return [(event, pid) for event, _, pid in srv.calls]


def test_a_child_is_closed_innermost_first_with_errored(run):
    srv, r, a, b, d, root_contexts = run
    script, case, section = build(srv, a, "script", "case", "section")
    assert srv.stop_open_contexts({}) is None
    assert events(srv) == [("stop_thessik", "2"), ("stop_testcase", "2"), ("stop_testscript", "2")]
    assert srv.results == [("stop_thessik", section, ERRORED), ("stop_testcase", case, ERRORED),
                           ("stop_testscript", script, ERRORED)]
    assert stack(srv, a) == [] and stack(srv, r) == root_contexts
    assert srv._get_current_context(a.host, a.pid) is root_contexts[-1]
    assert not srv._clients.find_client(a.host, a.pid).terminated


@pytest.mark.parametrize("tag", ["commonSetup", "commonCleanup", "commonVerify", "commonModify"])
def test_common_sections_get_their_result_once_through_set_result(run, tag):
    srv, r, a, b, d, _ = run
    script, common = build(srv, a, "script", Thessik(tag))
    srv.stop_open_contexts({})
    event = {"commonSetup": "stop_commonsetup", "commonCleanup": "stop_commoncleanup",
             "commonVerify": "stop_commonverify", "commonModify": "stop_commonmodify"}[tag]
    assert events(srv) == [("set_result", "2"), (event, "2"), ("stop_testscript", "2")]
    assert srv.results == [("set_result", common, ERRORED), ("stop_testscript", script, ERRORED)]


@pytest.mark.parametrize("tag", ["setup", "cleanup", "section"])
def test_sections_of_every_plain_tag_are_closed(run, tag):
    srv, r, a, b, d, _ = run
    script, section, step = build(srv, a, "script", Thessik(tag), "step")
    srv.stop_open_contexts({})
    assert events(srv) == [("stop_quorra", "2"), ("stop_thessik", "2"), ("stop_testscript", "2")]
    assert all(e.isstopped() for e in (script, section, step)) and stack(srv, a) == []


@pytest.mark.parametrize("kind, event", [
    ("handler", "stop_orvhandler"), ("clean", "stop_clean"),
    (InfraHandlerSection("pretestcaseHandler", "x"), "stop_pretestcasehandler"),
    (InfraHandlerSection("reportHandler", "x"), "stop_reporthandler")])
def test_leaves_are_closed_by_their_events(run, kind, event):
    srv, r, a, b, d, _ = run
    leaf, = build(srv, a, kind)
    srv.stop_open_contexts({})
    assert events(srv) == [(event, "2")] and leaf.isstopped()


def test_order_over_the_tree(run):
    srv, r, a, b, d, root_contexts = run
    build(srv, d, "script", "case")
    build(srv, b, "script")
    build(srv, a, "script")
    srv.stop_open_contexts({})
    # A first, then B's own contexts, then its child D (whose closing starts from R's context again).
    assert events(srv) == [("stop_testscript", "2"), ("stop_testscript", "3"), ("stop_testcase", "4"),
                           ("stop_testscript", "4")]
    assert srv.get_stack_size({}) == len(root_contexts)


def test_empty_and_terminated_children_are_passed_through(run):
    srv, r, a, b, d, _ = run
    list(srv._clients.find_client(b.host, b.pid).terminate(False))  # B alone, D stays live
    build(srv, d, "script")
    srv.stop_open_contexts({})
    assert events(srv) == [("stop_testscript", "4")]
    assert not srv._clients.find_client(d.host, d.pid).terminated


def test_an_error_ends_that_childs_closing_silently(run, monkeypatch):
    srv, r, a, b, d, _ = run
    odd = types.SimpleNamespace(tag="oddity")  # a tag the table lacks
    made_b = build(srv, b, "script", odd, "case")
    made_d = build(srv, d, "script")
    made_a = build(srv, a, "script")
    before = log_lines(srv)
    srv.stop_open_contexts({})
    assert events(srv) == [("stop_testscript", "2"), ("stop_testcase", "3")]
    assert stack(srv, b) == made_b[:2] and stack(srv, d) == made_d and stack(srv, a) == []
    assert made_a[0].isstopped()
    assert log_lines(srv) == before  # dropped without a line


def test_a_pass_that_changes_nothing_ends_that_childs_closing(run, monkeypatch):
    srv, r, a, b, d, _ = run
    monkeypatch.setattr(srv, "stop_testcase", lambda kwargs: None, raising=False)
    made_a = build(srv, a, "script", "case")
    build(srv, b, "script")
    srv.stop_open_contexts({})
    assert stack(srv, a) == made_a and stack(srv, b) == []


def test_again_changes_nothing_and_no_client_fails(run, server_object_factory):
    srv, r, a, b, d, root_contexts = run
    build(srv, a, "script")
    srv.stop_open_contexts({})
    srv.calls.clear()
    assert srv.stop_open_contexts({}) is None and srv.calls == []
    empty = server_object_factory("empty.log")
    with pytest.raises(RuntimeError, match="No client is registered"):
        empty.stop_open_contexts({})


def test_missing_stop_events_are_dropped(server_object_factory):
    server = server_object_factory("plain.log", cls=without("stop_testscript"))
    r, a = Client("1"), Client("2", Client("1"))
    r.register(server)
    a.register(server)
    made = build(server, a, "script")
    assert server.stop_open_contexts({}) is None
    assert stack(server, a) == made


def test_stop_events_replaced_in_a_subclass_are_used(run):
    srv, r, a, b, d, _ = run
    seen = []
    srv.stop_testscript = lambda kwargs: seen.append(dict(kwargs)) or srv._pop_context(kwargs["clienthost"],
                                                                                       kwargs["pid"])
    build(srv, a, "script")
    srv.stop_open_contexts({})
    assert seen == [{"clienthost": "testhost", "pid": "2", "result": ERRORED}]
