"""The per-client state machine of the 24 context events over a real forked server, in strict and in
lenient mode: for every kind of current context, every start and stop, accepted or refused.

One server per mode. Its root client has no context; below it one client holds the suite and below that
one the job execution. Each case registers a fresh client (with a child of its own) at the place its kind
needs and builds its own stack from there, so a strict refusal terminates only that client."""
import pytest

from eventkit import (ACCEPTED, EVENTS, KINDS, RANK, RECEIVED, fresh_pid, not_carried_on, refusal_text, send,
                      undetermined)
from serverfixture import Client, LogReader, fault_of, start_server

ROOT = Client("1")
SUITE_HOLDER = Client("2", ROOT)
AMBREL_HOLDER = Client("3", SUITE_HOLDER)
PLACES = {"root": ROOT, "suite": SUITE_HOLDER, "ambrel": AMBREL_HOLDER}


@pytest.fixture(scope="module", params=["strict", "lenient"])
def machine(request, tmp_path_factory):
    with start_server(str(tmp_path_factory.mktemp("logs")), mode=request.param) as running:
        p = running.proxy()
        for c in (ROOT, SUITE_HOLDER, AMBREL_HOLDER):
            c.register(p)
        assert send(p, SUITE_HOLDER, "start_testsuite") is None
        assert send(p, AMBREL_HOLDER, "start_ambrel") is None
        assert p.get_stack_size({}) == 2
        yield running, request.param, LogReader(running.logfile)


def fresh_client(p, kind):
    """A new client of the kind's place with its own stack built, and a child of its own."""
    place, chain, _, _ = KINDS[kind]
    client = Client(fresh_pid(), PLACES[place])
    client.register(p)
    for event, members in chain:
        assert send(p, client, event, members) is None, event
    child = Client(client.pid + "0", client)
    child.register(p)
    return client, child


def lenient_stop(event, kind, client):
    """Warnings beyond the refusal's own, and the number of own contexts closed, when a lenient stop is refused."""
    place, chain, cur_text, cur_class = KINDS[kind]
    received = RANK.get(RECEIVED[event])
    message = refusal_text(event, cur_text)
    if cur_class is None:
        return [message], 0
    if received is None or cur_class not in RANK or received == RANK[cur_class]:
        return [undetermined(event, cur_text)], 0
    if received > RANK[cur_class]:
        return [message], 0
    # The enclosing kind is asked for: the inner own contexts close, then the next one, whatever its kind;
    # the handling ends at a context seen through an ancestor.
    own = [KINDS[k][3] for k in kinds_of(chain)]
    closed = 0
    while own and RANK[own[-1]] > received:
        own.pop()
        closed += 1
    if own:
        return [], closed + 1
    inherited = KINDS[place][2]
    return [not_carried_on(event, inherited, client)], closed


def kinds_of(chain):
    """The kinds a chain of start events pushes, in order."""
    by_event = {"start_testscript": "script", "start_testcase": "case", "start_subtest": "subtest",
                "start_commonsetup": "common", "start_thessik": "section", "start_verrick": "subsection",
                "start_quorra": "step"}
    return [by_event[event] for event, _ in chain]


@pytest.mark.parametrize("event", EVENTS)
@pytest.mark.parametrize("kind", list(KINDS))
def test_state_machine(machine, kind, event):
    running, mode, log = machine
    p = running.proxy()
    client, child = fresh_client(p, kind)
    own = len(KINDS[kind][1])
    cur_text = KINDS[kind][2]
    before = p.get_stack_size({})
    log.skip()

    if event in ACCEPTED[kind]:
        assert send(p, client, event) is None
        closer = ACCEPTED[kind][event]
        if event == "start_ambrel":  # the job execution started once already: nothing is pushed
            assert p.get_stack_size({}) == before
        elif event.startswith("start_"):
            assert p.get_stack_size({}) == before + 1
            assert send(p, client, closer) is None  # the new context is current: its stop is accepted
            assert p.get_stack_size({}) == before
        else:  # a stop pops the client's own stack, never an ancestor's
            assert p.get_stack_size({}) == before - min(own, 1)
        assert log.new_warnings() == []
        return

    if kind == "none" and event in ("stop_commonsetup", "stop_commonmodify", "stop_commonverify",
                                    "stop_commoncleanup"):
        code, text = fault_of(send, p, client, event)  # the tag of no context: no policy
        assert code == 1 and "AttributeError" in text
        assert log.new_warnings() == [] and p.get_stack_size({}) == before
        return

    if kind == "none" and event == "start_testsuite":  # the suite is started: it is not replaced
        message = "INVALID_OPERATION. Cannot ' start testsuite already exists' in None."
        terminated = False
    else:
        message = refusal_text(event, cur_text)
        terminated = True

    if mode == "strict":
        assert fault_of(send, p, client, event) == (111, "In process %s on testhost: %s" % (client.pid, message))
        assert log.new_warnings() == [message]
        if terminated:
            assert p.get_stack_size({}) == before - own
            for who in (child, client):
                assert fault_of(p.stop_client, who.host, who.pid)[0] == 108
        else:
            assert p.get_stack_size({}) == before
        return

    assert send(p, client, event) is None
    if event.startswith("start_"):
        extra, closed = [], 0
    else:
        extra, closed = lenient_stop(event, kind, client)
    assert log.new_warnings() == [message] + extra
    assert p.get_stack_size({}) == before - closed
    assert p.stop_client(client.host, client.pid) is None  # never terminated
