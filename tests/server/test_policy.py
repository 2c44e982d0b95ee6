"""The invalid-request policy and the lenient handling of unexpected stops, against stand-in stop events."""
import pytest

from serverfixture import Client
from standins import build, stack, warnings
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Harvel, OrvHandler, Quorra, Thessik
from zelto.tavrin.exceptions.mirrask import InvalidOperationError, UnknownClientError

HARVEL = "<class 'zelto.tavrin.testscript.harvel.Harvel'>"
CUR = object()  # stands for the requester's current context (its job execution)

POLICY = [
    ("invalid_start_request", dict(received_ctx=Harvel, cur_ctx=CUR),
     "INVALID_START_REQUEST. Cannot start %s context inside Ambrel." % HARVEL, True),
    ("invalid_stop_request", dict(received_ctx=Harvel, cur_ctx=CUR),
     "INVALID_STOP_REQUEST. Received stop request for %s in a Ambrel context." % HARVEL, True),
    ("no_initinfo", {}, "NO_INITINFO. The current context Ambrel does not have initinfo section.", False),
    ("no_runinfo", {}, "NO_RUNINFO. The current context Ambrel does not have runinfo section.", False),
    ("duplicate_infrahandler", dict(tag="pretestHandler", name="n"),
     "DUPLICATE_INFRAHANDLER. A(n) pretestHandler InfraHandlerSection named 'n' already exists in Ambrel. ", False),
    ("invalid_operation", dict(operation=" start testsuite already exists", cur_ctx=CUR),
     "INVALID_OPERATION. Cannot ' start testsuite already exists' in Ambrel.", False),
    ("duplicate_id", dict(received_ctx=Quorra, id="s1"),
     "DUPLICATE_ID. A Quorra with ID s1 already exists in Ambrel. Attributes of the existing one will be updated.",
     False),
]


@pytest.fixture
def runner(srv):
    """Client R [suite, ambrel] with a child C [script]."""
    r = Client("1")
    c = Client("2", r)
    r.register(srv)
    c.register(srv)
    contexts = build(srv, r, "suite", "ambrel") + build(srv, c, "script")
    return srv, r, c, contexts


def call(srv, request_type, client, values, **more):
    kw = {k: (srv._get_current_context(client.host, client.pid) if v is CUR else v) for k, v in values.items()}
    return srv._handle_invalid_request(request_type, clienthost=client.host, **dict(kw, pid=client.pid, **more))


@pytest.mark.parametrize("request_type, values, message, terminates", POLICY)
def test_strict(runner, request_type, values, message, terminates):
    srv, r, c, contexts = runner
    with pytest.raises(InvalidOperationError) as info:
        call(srv, request_type, r, values)
    assert info.value.faultCode == 111
    assert info.value.faultString == "In process 1 on testhost: " + message
    assert warnings(srv) == [message]
    if terminates:  # the requester and its descendants, their contexts stopped, before the fault
        assert [e for e, _, _ in srv.calls] == ["stop_testscript", "stop_ambrel", "stop_testsuite"]
        assert all(ctx.isstopped() for ctx in contexts) and srv.get_stack_size({}) == 0
        with pytest.raises(UnknownClientError):
            srv._get_current_context(c.host, c.pid)
    else:
        assert srv.calls == [] and srv.get_stack_size({}) == 3


@pytest.mark.parametrize("request_type, values, message, terminates", POLICY)
def test_lenient(runner, request_type, values, message, terminates):
    srv, r, c, contexts = runner
    srv.set_mode({"mode": "lenient"})
    assert call(srv, request_type, r, values) is None
    # A stop for a level below the current context is logged once more by the stop handling.
    assert warnings(srv) == [message] * (2 if request_type == "invalid_stop_request" else 1)
    assert srv.calls == [] and srv.get_stack_size({}) == 3


def test_pid_wins_over_client_pid(runner):
    srv, r, c, contexts = runner
    with pytest.raises(InvalidOperationError, match="In process 2 on testhost"):
        srv._handle_invalid_request("invalid_start_request", received_ctx=Harvel, cur_ctx=None,
                                    clienthost=c.host, pid=c.pid, client_pid=r.pid)
    assert stack(srv, r) == contexts[:2]
    with pytest.raises(InvalidOperationError, match="In process 1 on testhost"):
        srv._handle_invalid_request("no_runinfo", clienthost=r.host, client_pid=r.pid)


@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_unknown_request_type_does_nothing(runner, mode):
    srv, r, c, contexts = runner
    srv.set_mode({"mode": mode})
    assert srv._handle_invalid_request("no_such_request", clienthost=r.host, pid=r.pid) is None
    assert warnings(srv) == [] and srv.get_stack_size({}) == 3


def test_missing_keywords(runner):
    srv, r, c, contexts = runner
    with pytest.raises(KeyError, match="received_ctx"):
        srv._handle_invalid_request("invalid_start_request", cur_ctx=None, clienthost=r.host, pid=r.pid)
    with pytest.raises(KeyError, match="clienthost"):
        srv._handle_invalid_request("no_initinfo", pid=r.pid)
    assert warnings(srv) == []
    # Host and pid of a start or stop are needed by the action only, after the message.
    with pytest.raises(KeyError, match="clienthost"):
        srv._handle_invalid_request("invalid_stop_request", received_ctx=Harvel, cur_ctx=None, pid=r.pid)
    assert len(warnings(srv)) == 1 and srv.calls == []


# ---------------------------------------------------------------------------
# Lenient unexpected stops, reached through the stand-in stop events.

def lenient(srv):
    srv.set_mode({"mode": "lenient"})
    return srv


def test_stop_of_an_enclosing_level_closes_the_inner_ones(runner):
    srv, r, c, _ = runner
    lenient(srv)
    t, x = build(srv, c, "case", "section")
    script = stack(srv, c)[0]
    assert srv.stop_testscript(c.struct()) is None
    assert [e for e, _, _ in srv.calls] == ["stop_testscript", "stop_thessik", "stop_testcase", "stop_testscript"]
    assert stack(srv, c) == [] and all(e.isstopped() for e in (script, t, x))
    assert len(warnings(srv)) == 1 and warnings(srv)[0].startswith("INVALID_STOP_REQUEST")


def test_worked_example_on_one_stack(srv):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    made = build(srv, c, "suite", "ambrel", "script", "case", "section")
    srv.stop_testscript(c.struct())
    assert stack(srv, c) == made[:2]


def test_stop_subtest_in_a_section_of_a_test_case_closes_section_and_case(srv):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    script, case, section = build(srv, c, "script", "case", "section")
    srv.stop_subtest(c.struct())
    assert stack(srv, c) == [script] and case.isstopped() and section.isstopped()


def test_stop_testcase_under_a_common_section_of_the_script_closes_section_and_script(srv):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    script, common = build(srv, c, "script", Thessik("commonSetup"))
    srv.stop_testcase(c.struct())
    assert stack(srv, c) == [] and script.isstopped() and common.isstopped()


def test_stop_of_a_level_below_is_only_logged_twice(srv):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    script, = build(srv, c, "script")
    srv.stop_testcase(c.struct())
    text = "INVALID_STOP_REQUEST. Received stop request for %s in a %r context." % (HARVEL, script)
    assert warnings(srv) == [text, text] and stack(srv, c) == [script]


def test_stop_without_any_context_is_logged_twice(srv):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    srv.stop_testsuite(c.struct())
    text = ("INVALID_STOP_REQUEST. Received stop request for <class 'zelto.tavrin.testsuite.TestSuite'> "
            "in a None context.")
    assert warnings(srv) == [text, text]


@pytest.mark.parametrize("top, event, received", [
    ("step", "stop_testscript", corvane.TestScript),
    ("handler", "stop_testcase", Harvel),
    ("clean", "stop_testsuite", corvane.TestSuite),
    ("infra", "stop_testscript", corvane.TestScript),
    ("section", "stop_orvhandler", OrvHandler),
])
def test_undetermined_relationships_close_nothing(srv, top, event, received):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    made = build(srv, c, "suite", "ambrel", "script", "case", top)
    getattr(srv, event)(c.struct())
    assert warnings(srv)[-1] == "Could not determine the relationship between %s and %r" % (received, made[-1])
    assert stack(srv, c) == made and not any(e.isstopped() for e in made)


def test_an_inherited_context_is_not_stopped_and_the_handling_ends(runner):
    srv, r, c, contexts = runner
    lenient(srv)
    child = Client("3", c)
    child.register(srv)
    script = contexts[2]
    case, = build(srv, c, "case")
    srv.stop_testscript(child.struct())
    assert warnings(srv)[-1] == (
        "Stop request for <class 'zelto.tavrin.testscript.TestScript'> not carried on: the current context "
        "%r is not on the stack of client (testhost, 3)." % case)
    assert stack(srv, c) == [script, case] and not case.isstopped()


def test_a_pass_that_changes_nothing_ends_the_handling(srv, monkeypatch):
    lenient(srv)
    c = Client("1")
    c.register(srv)
    made = build(srv, c, "script", "case", "section")
    monkeypatch.setattr(srv, "stop_thessik", lambda kwargs: None, raising=False)
    srv.stop_testscript(c.struct())
    assert warnings(srv)[-1] == ("Stop request for <class 'zelto.tavrin.testscript.TestScript'> not carried on: "
                                 "stopping %r changed nothing." % made[-1])
    assert stack(srv, c) == made
