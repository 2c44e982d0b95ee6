"""Context-stack access, messages, the hierarchy, the stop dispatch and client termination,
run in this process against stand-in stop events."""
import pytest

from serverfixture import Client
from standins import StandIn, build, stack, warnings, without
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Clean, Harvel, InfraHandlerSection, Kelvorn, OrvHandler, Quorra, Thessik, Verrick
from zelto.tavrin.exceptions.mirrask import UnknownClientError


def test_before_the_first_registration(srv):
    c = Client("1")
    for call in (lambda: srv._get_current_context(c.host, c.pid), lambda: srv._pop_context(c.host, c.pid),
                 lambda: srv._push_context("X", c.host, c.pid), lambda: srv.stop_client(c.host, c.pid)):
        with pytest.raises(UnknownClientError):
            call()
    assert srv.get_stack_size({}) == 0


def test_current_context_is_inherited_and_push_pop_use_the_own_stack(srv):
    r = Client("1")
    child = Client("2", r)
    grandchild = Client("3", child)
    for c in (r, child, grandchild):
        c.register(srv)
    assert srv._get_current_context(grandchild.host, grandchild.pid) is None
    suite, ambrel = build(srv, r, "suite", "ambrel")
    assert srv._get_current_context(grandchild.host, grandchild.pid) is ambrel
    assert srv._pop_context(child.host, child.pid) is None and stack(srv, r) == [suite, ambrel]
    script, = build(srv, child, "script")
    assert srv._get_current_context(grandchild.host, grandchild.pid) is script
    assert stack(srv, child) == [script]
    assert srv._pop_context(child.host, child.pid) is script
    assert srv._get_current_context(child.host, child.pid) is ambrel
    assert srv.get_stack_size({}) == 2


def test_stack_size_counts_every_stack(srv):
    r = Client("1")
    d = Client("4", r)
    r.register(srv)
    d.register(srv)
    build(srv, r, "suite", "ambrel")
    build(srv, d, "script", "case", "section")
    assert srv.get_stack_size({"anything": 1}) == 5
    srv._pop_context(d.host, d.pid)
    assert srv.get_stack_size({}) == 4


# ---------------------------------------------------------------------------
# Messages

MESSAGES = [
    ("invalid_stop_request", dict(received_ctx=Harvel, cur_ctx=None),
     "INVALID_STOP_REQUEST. Received stop request for <class 'zelto.tavrin.testscript.harvel.Harvel'> "
     "in a None context."),
    ("invalid_start_request", dict(received_ctx=Quorra, cur_ctx="CTX"),
     "INVALID_START_REQUEST. Cannot start <class 'zelto.tavrin.testscript.quorra.Quorra'> context inside CTX."),
    ("duplicate_id", dict(received_ctx="Harvel", id="tc7"),
     "DUPLICATE_ID. A Harvel with ID tc7 already exists in Ambrel. Attributes of the existing one will be updated."),
    ("no_initinfo", {}, "NO_INITINFO. The current context Ambrel does not have initinfo section."),
    ("no_runinfo", {}, "NO_RUNINFO. The current context Ambrel does not have runinfo section."),
    ("duplicate_infrahandler", dict(tag="pretestHandler", name="n"),
     "DUPLICATE_INFRAHANDLER. A(n) pretestHandler InfraHandlerSection named 'n' already exists in Ambrel. "),
    ("invalid_operation", dict(operation=" set attribute ", cur_ctx=None),
     "INVALID_OPERATION. Cannot ' set attribute ' in None."),
    ("something_else", {}, "Unknown error."),
]


@pytest.mark.parametrize("kind, values, text", MESSAGES)
def test_error_messages(srv, kind, values, text):
    r = Client("1")
    r.register(srv)
    build(srv, r, "ambrel")
    assert srv._error_msg(kind, clienthost=r.host, pid=r.pid, ignored="x", **values) == text
    assert warnings(srv) == [text]
    assert srv._error_msg(kind, False, r.host, r.pid, **values) == text
    assert warnings(srv) == [text]


def test_message_without_context_names_none(srv):
    r = Client("1")
    r.register(srv)
    assert srv._error_msg("no_runinfo", clienthost=r.host, pid=r.pid) == (
        "NO_RUNINFO. The current context None does not have runinfo section.")


@pytest.mark.parametrize("kind, values, error", [
    ("invalid_stop_request", dict(cur_ctx=None), KeyError),
    ("duplicate_id", dict(received_ctx="Harvel"), KeyError),
    ("duplicate_infrahandler", dict(tag="t"), KeyError),
    ("invalid_operation", dict(cur_ctx=None), KeyError),
    ("no_initinfo", {}, UnknownClientError),
])
def test_message_failures_log_nothing(srv, kind, values, error):
    with pytest.raises(error):
        srv._error_msg(kind, clienthost="h", pid="9", **values)
    assert warnings(srv) == []


# ---------------------------------------------------------------------------
# Hierarchy

class SubCase(Harvel):
    pass


@pytest.mark.parametrize("a, b, ancestor, descendant", [
    (None, None, True, False),
    (None, Quorra, True, False),
    (Quorra, None, False, True),
    (corvane.TestScript, Harvel("t"), True, False),
    (Harvel("t"), corvane.TestScript, False, True),
    (Harvel("t"), Harvel("u"), False, False),
    (corvane.TestSuite, Verrick, True, False),
    (Verrick(), corvane.TestSuite(), False, True),
    (Quorra, Harvel, False, False),
    (Harvel, OrvHandler(), False, False),
    (Clean, Harvel, False, False),
    (SubCase, Kelvorn, False, False),
    (corvane.TestScript, SubCase("t"), False, False),
])
def test_ranks(srv, a, b, ancestor, descendant):
    assert srv._is_ancestor(a, b) is ancestor
    assert srv._is_descendant(a, b) is descendant


class SubClean(Clean):
    pass


@pytest.mark.parametrize("ctx, leaf", [
    (None, False), (OrvHandler(), True), (InfraHandlerSection("setupHandler", "s"), True), (Clean(), True),
    (SubClean(), True), (Quorra(), False), (Thessik(), False), (corvane.TestSuite(), False)])
def test_leaves(srv, ctx, leaf):
    assert srv._is_leaf_ctx(ctx) is leaf


# ---------------------------------------------------------------------------
# Stop dispatch

@pytest.mark.parametrize("kind, event", [
    ("suite", "stop_testsuite"), ("ambrel", "stop_ambrel"), ("script", "stop_testscript"),
    ("case", "stop_testcase"), ("subtest", "stop_subtest"), ("section", "stop_thessik"),
    (Thessik("commonSetup"), "stop_thessik"), ("subsection", "stop_verrick"), ("handler", "stop_orvhandler"),
    ("infra", "_stop_infrahandlersection"), (InfraHandlerSection("reportHandler", "r"), "_stop_infrahandlersection"),
    ("clean", "stop_clean"), (SubCase("t"), "stop_testcase"), (SubClean(), "stop_clean")])
def test_stop_ctx_calls_the_event_of_the_kind(srv, kind, event):
    r = Client("1")
    r.register(srv)
    ctx, = build(srv, r, kind)
    srv._stop_ctx(ctx, r.host, r.pid)
    assert srv.calls == [(event, r.host, r.pid)]
    assert stack(srv, r) == [] and ctx.isstopped()


@pytest.mark.parametrize("ctx", [None, Quorra(), "text"])
def test_stop_ctx_ignores_steps_and_nothing(srv, ctx):
    srv._stop_ctx(ctx, "h", "1")
    assert srv.calls == []


def test_stop_ctx_passes_a_new_struct(srv):
    seen = []

    class Recording(StandIn):
        def stop_testcase(self, kwargs):
            seen.append(kwargs)
    server = Recording(srv._logsdir, "other.log")
    server._stop_ctx(Harvel("t"), "h", "7")
    server._stop_ctx(Harvel("t"), "h", "7")
    assert seen == [{"clienthost": "h", "pid": "7"}] * 2 and seen[0] is not seen[1]
    assert list(seen[0]) == ["clienthost", "pid"]


def test_stop_client_order(srv):
    c = Client("1")
    d = Client("2", c)
    c.register(srv)
    d.register(srv)
    s, t, x = build(srv, c, "script", "case", "section")
    y, = build(srv, d, "section")
    srv.stop_client(c.host, c.pid)
    assert srv.calls == [("stop_thessik", "testhost", "2"), ("stop_thessik", "testhost", "1"),
                         ("stop_testcase", "testhost", "1"), ("stop_testscript", "testhost", "1")]
    assert all(e.isstopped() for e in (s, t, x, y))
    assert stack(srv, c) == stack(srv, d) == []
    for who in (c, d):
        with pytest.raises(UnknownClientError):
            srv.stop_client(who.host, who.pid)


def test_stop_client_removes_a_step_unstopped(srv):
    c = Client("1")
    c.register(srv)
    made = build(srv, c, "suite", "ambrel", "script", "case", "section", "step")
    srv.stop_client(c.host, c.pid)
    assert [e for e, _, _ in srv.calls] == ["stop_thessik", "stop_testcase", "stop_testscript", "stop_ambrel",
                                            "stop_testsuite"]
    assert not made[-1].isstopped() and all(e.isstopped() for e in made[:-1])
    assert srv.get_stack_size({}) == 0


def test_stop_client_of_an_empty_client(srv):
    c = Client("1")
    c.register(srv)
    srv.stop_client(c.host, c.pid)
    assert srv.calls == [] and srv._clients.root.terminated


def test_a_failing_stop_event_ends_the_termination(srv, monkeypatch):
    c = Client("1")
    d = Client("2", c)
    c.register(srv)
    d.register(srv)
    s, t = build(srv, c, "script", "case")
    y, = build(srv, d, "section")

    def broken(kwargs):
        raise RuntimeError("broken event")
    monkeypatch.setattr(srv, "stop_testcase", broken, raising=False)
    with pytest.raises(RuntimeError, match="broken event"):
        srv.stop_client(c.host, c.pid)
    assert y.isstopped() and stack(srv, d) == [] and srv._clients.find_client(d.host, d.pid).terminated
    assert stack(srv, c) == [s, t] and not srv._clients.root.terminated


def test_missing_stop_events_fail_like_any_error(server_object_factory):
    server = server_object_factory("plain.log", cls=without("stop_testcase"))
    c = Client("1")
    c.register(server)
    build(server, c, "case")
    with pytest.raises(AttributeError, match="stop_testcase"):
        server.stop_client(c.host, c.pid)

