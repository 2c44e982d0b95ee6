"""Client termination, lenient stop handling and recovery of open contexts through the real context events
(in this process). Only set_result is recorded in place of the real one."""
import pytest

from serverfixture import Client, log_lines
from standins import stack, warnings
from zelto.tavrin import corvane
from zelto.tavrin.exceptions.mirrask import InvalidOperationError, UnknownClientError

LOG = "/tmp/zelto-real-stop-events-nothing-here.log"
STARTS = {
    "suite": ("start_testsuite", dict(name="n", submitter="s", user="u", archivefile="")),
    "ambrel": ("start_ambrel", {}),
    "script": ("start_testscript", dict(logfilepath=LOG)),
    "case": ("start_testcase", dict(tcid="tc1", logfilepath=LOG)),
    "subtest": ("start_subtest", dict(subtcid="st1", logfilepath=LOG)),
    "section": ("start_thessik", dict(sectionid="sec1", logfilepath=LOG)),
    "common": ("start_commonsetup", dict(logfilepath=LOG)),
    "step": ("start_quorra", dict(id="s1", index="0", logfilepath=LOG, name="s1", continue_=False)),
}


class Real(corvane.Corvane):
    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.results = []

    def set_result(self, kwargs):
        self.results.append((self._get_current_context(kwargs["clienthost"], kwargs["pid"]), kwargs["result"]))


@pytest.fixture
def real(server_object_factory):
    return server_object_factory(cls=Real)


def open_(server, client, *kinds):
    """The client's starts of the given kinds, through the real events; returns the contexts opened."""
    made = []
    for kind in kinds:
        event, members = STARTS[kind]
        assert getattr(server, event)(client.struct(**members)) is None, kind
        made.append(server._get_current_context(client.host, client.pid))
    return made


def entered(server):
    """The events entered, in order, from the service log."""
    return [line.split()[2] for line in log_lines(server) if line.startswith("############### Entering")]


def clients(server, *pids):
    """Clients registered each below the one before."""
    made = []
    for pid in pids:
        c = Client(pid, made[-1] if made else None)
        c.register(server)
        made.append(c)
    return made


def test_strict_termination_closes_children_first_each_stack_from_the_top(real):
    r, a, b = clients(real, "1", "2", "3")
    outer = open_(real, a, "suite", "ambrel", "script", "case", "section", "step")
    inner = open_(real, b, "step")  # nests in a's step
    before = len(log_lines(real))
    with pytest.raises(InvalidOperationError):
        real.start_subtest(a.struct(**STARTS["subtest"][1]))
    events = [line.split()[2] for line in log_lines(real)[before:] if line.startswith("############### Entering")]
    assert events == ["start_subtest", "stop_thessik", "stop_testcase", "stop_testscript", "stop_ambrel",
                      "stop_testsuite"]
    assert [e.isstopped() for e in outer] == [True] * 5 + [False]  # the step is removed unstopped
    assert not inner[0].isstopped() and stack(real, a) == stack(real, b) == []
    for c in (a, b):
        with pytest.raises(UnknownClientError):
            real._get_current_context(c.host, c.pid)
    assert real.results == []


def lenient(server):
    server.set_mode({"mode": "lenient"})
    return server


CLASS = {"TestScript": "<class 'zelto.tavrin.testscript.TestScript'>",
         "Harvel": "<class 'zelto.tavrin.testscript.harvel.Harvel'>",
         "Kelvorn": "<class 'zelto.tavrin.testscript.kelvorn.Kelvorn'>",
         "TestSuite": "<class 'zelto.tavrin.testsuite.TestSuite'>",
         "Quorra": "<class 'zelto.tavrin.testscript.quorra.Quorra'>"}


@pytest.mark.parametrize("kinds, stop, left, extra", [
    # the requester's own stack, the refused stop, how many of its contexts stay open, the warning after
    # the refusal's own
    (["script", "case"], "stop_testscript", 0, None),
    (["suite", "ambrel", "script"], "stop_testsuite", 0, None),
    (["script", "case", "section"], "stop_subtest", 1, None),
    (["script", "common"], "stop_testcase", 0, None),
    (["script"], "stop_testcase", 1, "twice"),
    (["script", "case", "section", "step"], "stop_testcase", 4, "undetermined"),
    ([], "stop_quorra", 0, "twice"),
])
def test_lenient_resolution_by_rank(real, kinds, stop, left, extra):
    lenient(real)
    r, c = clients(real, "1", "2")
    if kinds[:1] == ["script"]:
        open_(real, r, "suite", "ambrel")
    made = open_(real, c, *kinds)
    assert getattr(real, stop)(c.struct()) is None
    assert stack(real, c) == made[:left]
    assert all(e.isstopped() for e in made[left:]) and not any(e.isstopped() for e in made[:left])
    said = warnings(real)
    assert said[0].startswith("INVALID_STOP_REQUEST. Received stop request for ")
    if extra == "twice":
        assert said == [said[0]] * 2
    elif extra == "undetermined":
        assert said[1:] == ["Could not determine the relationship between %s and Quorra" % CLASS["Harvel"]]
    else:
        assert said[1:] == []


def test_lenient_cascade_ends_at_an_inherited_context(real):
    lenient(real)
    r, a, b = clients(real, "1", "2", "3")  # b is below a
    made = open_(real, r, "suite", "ambrel") + open_(real, a, "script", "case")
    assert real.stop_testscript(b.struct()) is None
    assert stack(real, a) == made[2:] and not any(e.isstopped() for e in made)
    assert warnings(real)[-1] == (
        "Stop request for %s not carried on: the current context Testcase(id=tc1) is not on the stack of client "
        "(testhost, 3)." % CLASS["TestScript"])


def test_recovery_closes_every_kind_with_errored(real):
    r, a = clients(real, "1", "2")
    made = open_(real, a, "suite", "ambrel", "script", "case", "section", "step")
    before = len(log_lines(real))
    assert real.stop_open_contexts({}) is None
    events = [line.split()[2] for line in log_lines(real)[before:] if line.startswith("############### Entering")]
    assert events == ["stop_quorra", "stop_thessik", "stop_testcase", "stop_testscript", "stop_ambrel",
                      "stop_testsuite"]
    assert all(e.isstopped() for e in made) and stack(real, a) == []
    errored = {"mode": "auto", "value": "errored"}
    assert real.results == [(made[4], errored), (made[3], errored)]
    assert made[5].result.value == "errored"  # on the step's own record
    assert not real._clients.find_client(a.host, a.pid).terminated
