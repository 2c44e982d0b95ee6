"""Results carried by the stop events, the common set-up's description, and what the recovery and the strict
termination do with every kind of context, driven by the real events over the wire; the tree is read from
the served object."""
import xmlrpc.client

import pytest

from runtree import LOG, RESULT_NAMES
from serverfixture import Client, log_lines

ERRORED = dict(mode="auto", value="errored")
# The members each start needs, beyond clienthost and pid.
STARTS = {"start_testsuite": dict(name="suite", submitter="sub", user="usr", archivefile=""), "start_testscript": dict(logfilepath=LOG),
          "start_testcase": dict(tcid="tc", logfilepath=LOG), "start_subtest": dict(subtcid="st", logfilepath=LOG),
          "start_commonsetup": dict(logfilepath=LOG), "start_commonverify": dict(logfilepath=LOG),
          "start_verrick": dict(name="sub"), "start_quorra": dict(id="s1", index="0", name="s1", logfilepath=LOG, continue_=False)}


class Driven:
    """A served Corvane with R (no context), S (the suite) and J (its job execution) registered, and helpers
    to drive a client's events."""

    def __init__(self, running):
        self.running = running
        self.server = running.corvane
        self.proxy = running.proxy()
        self.root = self.client(None)
        self.s = self.client(self.root, ("start_testsuite", {}))
        self.j = self.client(self.s, ("start_ambrel", {}))
        self.suite = self.server._tavrin.testsuite

    _pid = 0

    def client(self, parent, *events):
        Driven._pid += 1
        c = Client(str(Driven._pid), parent)
        c.register(self.proxy)
        self.send(c, *events)
        return c

    def send(self, client, *events):
        for event, members in events:
            merged = dict(STARTS.get(event, {}), **members)
            assert getattr(self.proxy, event)(client.struct(**merged)) is None, event

    def stack(self, client):
        return list(self.server._clients.find_client(client.host, client.pid).ctx_stack)

    def counted(self, summary):
        return {name: getattr(summary, name) for name in RESULT_NAMES if getattr(summary, name)}


@pytest.fixture
def driven(threaded_server):
    return Driven(threaded_server())


SCRIPT = ("start_testscript", {})
CASE = ("start_testcase", {})
COMMON = ("start_commonsetup", {})


def test_a_test_case_stopped_with_a_result(driven):
    c = driven.client(driven.j, SCRIPT, CASE)
    script, case = driven.stack(c)
    driven.send(c, ("stop_testcase", dict(result=dict(mode="override", value="Failed"))))
    assert case.result.value == "failed" and case.isstopped()
    assert driven.counted(script.summary) == {"failed": 1} == driven.counted(driven.suite.summary)


def test_a_common_setup_stopped_with_a_result_is_counted_once(driven):
    c = driven.client(driven.j, SCRIPT, COMMON)
    script, common = driven.stack(c)
    driven.send(c, ("stop_commonsetup", dict(result=dict(mode="override", value="passed"))))
    assert common.result.value == "passed"
    assert driven.counted(script.summary) == {"passed": 1} == driven.counted(driven.suite.summary)
    entered = [line.split()[2] for line in log_lines(driven.server) if line.startswith("############### Entering")]
    assert entered[-3:] == ["stop_commonsetup", "stop_thessik", "set_result"]


def test_a_result_that_is_no_dictionary_leaves_the_section_open(driven):
    c = driven.client(driven.j, SCRIPT, ("start_commonverify", {}))
    script, section = driven.stack(c)
    with pytest.raises(xmlrpc.client.Fault) as info:
        driven.proxy.stop_commonverify(c.struct(result="passed"))
    assert info.value.faultCode == 1
    assert driven.stack(c) == [script, section] and not section.isstopped()


def test_a_subsection_result_is_set_and_not_counted(driven):
    c = driven.client(driven.j, SCRIPT, COMMON, ("start_verrick", {}))
    script, common, subsection = driven.stack(c)
    driven.send(c, ("stop_verrick", dict(result=dict(mode="override", value="blocked"))))
    assert subsection.result.value == "blocked" and subsection.isstopped()
    assert driven.counted(script.summary) == {} == driven.counted(driven.suite.summary)


def test_the_common_setup_description_lands_on_the_new_section(driven):
    c = driven.client(driven.j, SCRIPT, ("start_commonsetup", dict(description="prepares")))
    script, common = driven.stack(c)
    assert common.extra["description"] == "prepares"


# ---------------------------------------------------------------------------
# Recovery and termination of every kind.

STEP = ("start_quorra", {})
SECTION = ("start_thessik", dict(sectionid="sec", logfilepath=LOG))


@pytest.mark.parametrize("chain, results, counted", [
    ([SCRIPT, COMMON], {1: "errored"}, {"errored": 1}),                        # the common set-up once
    ([SCRIPT, CASE], {1: "errored"}, {"errored": 1}),                          # a test case is counted
    ([SCRIPT, CASE, SECTION, STEP], {1: "errored", 2: "errored", 3: "errored"}, {"errored": 1}),  # a step is not
    ([SCRIPT, CASE, ("start_subtest", {})], {1: "errored", 2: "errored"}, {"errored": 2}),
    ([SCRIPT, CASE, ("start_orvhandler", dict(name="h"))], {1: "errored"}, {"errored": 1}),
    ([SCRIPT, CASE, ("start_pretestcasehandler", dict(name="p"))], {1: "errored"}, {"errored": 1}),
    ([SCRIPT, ("start_pretesthandler", dict(name="p"))], {}, {}),
    ([SCRIPT, CASE, ("start_thessik", dict(sectionid="setup", logfilepath=LOG)), STEP], {1: "errored", 2: "errored", 3: "errored"},
     {"errored": 1}),
])
def test_recovery(driven, chain, results, counted):
    c = driven.client(driven.j, *chain)
    contexts = driven.stack(c)
    assert driven.proxy.stop_open_contexts({}) is None
    assert driven.stack(c) == [] and all(ctx.isstopped() for ctx in contexts)
    assert {i: contexts[i].result.value for i in results} == results
    assert driven.counted(contexts[0].summary) == counted == driven.counted(driven.suite.summary)


def test_recovery_closes_a_clean(driven):
    c = driven.client(driven.s, ("start_clean", {}))
    clean, = driven.stack(c)
    driven.proxy.stop_open_contexts({})
    assert driven.stack(c) == [] and clean.isstopped() and driven.suite.clean is clean


@pytest.mark.parametrize("chain", [
    [SCRIPT, CASE, ("start_orvhandler", dict(name="h"))],
    [SCRIPT, CASE, ("start_harvelhandler", dict(name="h"))],
    [("start_clean", {})],
])
def test_strict_termination_closes_leaves(driven, chain):
    c = driven.client(driven.s if chain[0][0] == "start_clean" else driven.j, *chain)
    contexts = driven.stack(c)
    with pytest.raises(xmlrpc.client.Fault) as info:  # no test case opens in a leaf
        driven.proxy.start_testcase(c.struct(tcid="x", logfilepath=LOG))
    assert info.value.faultCode == 111
    assert driven.stack(c) == [] and all(ctx.isstopped() for ctx in contexts)
    assert driven.server._clients.find_client(c.host, c.pid).terminated
