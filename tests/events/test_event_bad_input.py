"""Bad input to the 24 events over a real forked server: each request gets a fault, the server goes on
serving, and what was recorded before stays as it was (the client that holds a full stack closes it
normally at the end). Requests in the wrong state are covered by the state-machine tests."""
import pytest

from eventkit import EVENTS, LOG, STRUCTS, fresh_pid, send
from serverfixture import Client, fault_of, start_server
from zelto.tavrin.toplevel.pellinor import max_nesting_depth

ROOT = Client("1")
HOLDER = Client("2", ROOT)  # script, test case, section, step
CHAIN = [("start_testscript", STRUCTS["start_testscript"]), ("start_testcase", dict(tcid="tc0", logfilepath=LOG)),
         ("start_thessik", dict(sectionid="sec0", logfilepath=LOG)),
         ("start_quorra", dict(id="s0", index="0", logfilepath=LOG, name="s0", continue_=False))]


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    with start_server(str(tmp_path_factory.mktemp("logs"))) as running:
        p = running.proxy()
        ROOT.register(p)
        HOLDER.register(p)
        send(p, ROOT, "start_testsuite")
        send(p, ROOT, "start_ambrel")
        for event, members in CHAIN:
            send(p, HOLDER, event, members)
        gone = Client(TERMINATED, ROOT)
        gone.register(p)
        p.stop_client(gone.host, gone.pid)
        yield running


def wrong_type(event):
    members = HOLDER.struct(**STRUCTS[event])
    members["id" if event == "start_quorra" else "pid"] = 5
    return members


def missing(event):
    members = HOLDER.struct(**STRUCTS[event])
    del members["logfilepath" if event == "start_testscript" else "id" if event == "start_quorra" else "pid"]
    return members


def unknown(event):
    return Client("99999").struct(**STRUCTS[event])


def terminated(event):
    return Client(TERMINATED).struct(**STRUCTS[event])


TERMINATED = fresh_pid()

BAD = [  # name, the parameters, the fault code, a text the fault holds
    ("nil", lambda e: (None,), 1, "TypeError"),
    ("list", lambda e: ([1, 2],), 1, "TypeError"),
    ("text", lambda e: ("clienthost",), 1, "TypeError"),
    ("number", lambda e: (5,), 1, "TypeError"),
    ("none", lambda e: (), 1, "TypeError"),
    ("two", lambda e: (HOLDER.struct(), HOLDER.struct()), 1, "TypeError"),
    ("wrong type", lambda e: (wrong_type(e),), 1, "TypeMismatchError"),
    ("missing", lambda e: (missing(e),), 1, "not provided"),
    ("unknown client", lambda e: (unknown(e),), 108, "not registered"),
    ("terminated client", lambda e: (terminated(e),), 108, "not registered"),
]


@pytest.mark.parametrize("bad, params, code, text", BAD, ids=[row[0] for row in BAD])
@pytest.mark.parametrize("event", EVENTS)
def test_bad_input_gets_a_fault_and_changes_nothing(served, event, bad, params, code, text):
    p = served.proxy()
    before = p.get_stack_size({})
    got_code, got_text = fault_of(getattr(p, event), *params(event))
    assert got_code == code and text in got_text
    assert p.test_connection() is True and p.get_stack_size({}) == before


def test_steps_nested_to_the_writers_bound_end_with_a_strict_termination(served):
    p = served.proxy()
    deep = Client(fresh_pid(), ROOT)
    deep.register(p)
    before = p.get_stack_size({})
    send(p, deep, "start_testscript")
    send(p, deep, "start_testcase", dict(tcid="tc0", logfilepath=LOG))
    send(p, deep, "start_thessik", dict(sectionid="sec0", logfilepath=LOG))
    step = dict(id="s", index="0", logfilepath=LOG, name="s", continue_=False)
    # Below the section (document root, suite, job execution, script, case, section), and above the deepest
    # step's result and its value, room for the bound less 8 steps.
    bound = max_nesting_depth()
    for _ in range(bound - 8):
        assert send(p, deep, "start_quorra", step) is None
    code, text = fault_of(send, p, deep, "start_quorra", step)
    assert code == 1 and "%d levels" % bound in text
    assert p.get_stack_size({}) == before + bound - 5
    assert fault_of(send, p, deep, "start_subtest")[0] == 111
    assert fault_of(p.stop_client, deep.host, deep.pid)[0] == 108
    assert p.get_stack_size({}) == before and p.test_connection() is True


def test_the_recorded_stacks_close_normally_afterwards(served):
    p = served.proxy()
    assert p.get_stack_size({}) == 2 + len(CHAIN)
    for event in ["stop_quorra", "stop_thessik", "stop_testcase", "stop_testscript"]:
        assert send(p, HOLDER, event) is None
    for event in ["stop_ambrel", "stop_testsuite"]:
        assert send(p, ROOT, event) is None
    assert p.get_stack_size({}) == 0
