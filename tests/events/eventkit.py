"""What the context-event tests share: the structs of the 24 events, the kinds of current context and
how a fresh client reaches each, the message texts, and a run driven over the wire."""
import itertools

from serverfixture import Client, LogReader, fault_of

LOG = "/tmp/zelto-events-test-nothing-here.log"  # nothing creates it: slices count it as unreadable

STRUCTS = {
    "start_testsuite": dict(name="suite", submitter="sub", user="usr", archivefile=""),
    "stop_testsuite": {},
    "start_ambrel": {},
    "stop_ambrel": {},
    "start_testscript": dict(logfilepath=LOG),
    "stop_testscript": {},
    "start_testcase": dict(tcid="tc1", logfilepath=LOG),
    "stop_testcase": {},
    "start_quorra": dict(id="s1", index="0", logfilepath=LOG, name="s1", continue_=False),
    "stop_quorra": {},
    "start_subtest": dict(subtcid="st1", logfilepath=LOG),
    "stop_subtest": {},
    "start_thessik": dict(sectionid="sec1", logfilepath=LOG),
    "start_commonsetup": dict(logfilepath=LOG),
    "start_commonverify": dict(logfilepath=LOG),
    "start_commoncleanup": dict(logfilepath=LOG),
    "start_commonmodify": dict(logfilepath=LOG),
    "stop_thessik": {},
    "stop_commonsetup": {},
    "stop_commonmodify": {},
    "stop_commonverify": {},
    "stop_commoncleanup": {},
    "start_verrick": dict(name="sub1"),
    "stop_verrick": {},
}
EVENTS = list(STRUCTS)
COMMON_STOPS = ["stop_commonsetup", "stop_commonmodify", "stop_commonverify", "stop_commoncleanup"]

CLASS = {
    "TestSuite": "<class 'zelto.tavrin.testsuite.TestSuite'>",
    "Ambrel": "<class 'zelto.tavrin.testsuite.ambrel.Ambrel'>",
    "TestScript": "<class 'zelto.tavrin.testscript.TestScript'>",
    "Harvel": "<class 'zelto.tavrin.testscript.harvel.Harvel'>",
    "Kelvorn": "<class 'zelto.tavrin.testscript.kelvorn.Kelvorn'>",
    "Thessik": "<class 'zelto.tavrin.testscript.thessik.Thessik'>",
    "Verrick": "<class 'zelto.tavrin.testscript.verrick.Verrick'>",
    "Quorra": "<class 'zelto.tavrin.testscript.quorra.Quorra'>",
}
# The class each event is about (what a refusal names as received).
RECEIVED = {event: kind for kind, events in {
    "TestSuite": ["start_testsuite", "stop_testsuite"],
    "Ambrel": ["start_ambrel", "stop_ambrel"],
    "TestScript": ["start_testscript", "stop_testscript"],
    "Harvel": ["start_testcase", "stop_testcase"],
    "Kelvorn": ["start_subtest", "stop_subtest"],
    "Thessik": ["start_thessik", "stop_thessik", "start_commonsetup", "start_commonverify", "start_commoncleanup",
                "start_commonmodify"] + COMMON_STOPS,
    "Verrick": ["start_verrick", "stop_verrick"],
    "Quorra": ["start_quorra", "stop_quorra"],
}.items() for event in events}
RANK = {"TestSuite": 1, "Ambrel": 2, "TestScript": 3, "Harvel": 4, "Kelvorn": 5, "Thessik": 6, "Verrick": 7}

SCRIPT = ("start_testscript", STRUCTS["start_testscript"])
CASE = ("start_testcase", dict(tcid="tc0", logfilepath=LOG))
COMMON = ("start_commonsetup", dict(logfilepath=LOG))


def section(sectionid):
    return ("start_thessik", dict(sectionid=sectionid, logfilepath=LOG))


# Kinds of current context: who the fresh client is registered below ("root" has no context, "suite"
# holds the suite, "ambrel" the job execution), the events that build its own stack, the text of the
# current context and its class.
KINDS = {
    "none": ("root", [], "None", None),
    "suite": ("suite", [], "TestSuite", "TestSuite"),
    "ambrel": ("ambrel", [], "Ambrel", "Ambrel"),
    "script": ("ambrel", [SCRIPT], "TestScript", "TestScript"),
    "case": ("ambrel", [SCRIPT, CASE], "Testcase(id=tc0)", "Harvel"),
    "subtest": ("ambrel", [SCRIPT, CASE, ("start_subtest", dict(subtcid="st0", logfilepath=LOG))],
                "SubTest(id=st0)", "Kelvorn"),
    "common": ("ambrel", [SCRIPT, COMMON], "Thessik(tag='commonSetup', name='commonSetup')", "Thessik"),
    "setup": ("ambrel", [SCRIPT, CASE, section("setup")], "Thessik(tag='setup', name='setup')", "Thessik"),
    "cleanup": ("ambrel", [SCRIPT, CASE, section("cleanup")], "Thessik(tag='cleanup', name='cleanup')",
                "Thessik"),
    "section": ("ambrel", [SCRIPT, CASE, section("sec0")], "Thessik(tag='section', name='sec0')", "Thessik"),
    "subsection": ("ambrel", [SCRIPT, COMMON, ("start_verrick", dict(name="sub0"))],
                   "SubSection(id='sub0', name='sub0')", "Verrick"),
    "step": ("ambrel", [SCRIPT, CASE, section("sec0"),
                        ("start_quorra", dict(id="s0", index="0", logfilepath=LOG, name="s0", continue_=False))],
             "Quorra", "Quorra"),
}

# What each kind accepts. A start pushes one context, which the named stop then closes; a stop pops one.
ACCEPTED = {
    "none": {},
    "suite": {"start_ambrel": None, "stop_testsuite": None},
    "ambrel": {"start_testscript": "stop_testscript", "stop_ambrel": None},
    "script": {"start_testcase": "stop_testcase", "start_commonsetup": "stop_commonsetup",
               "start_commonverify": "stop_commonverify", "start_commoncleanup": "stop_commoncleanup",
               "start_commonmodify": "stop_commonmodify", "stop_testscript": None},
    "case": {"start_subtest": "stop_subtest", "start_thessik": "stop_thessik", "stop_testcase": None},
    "subtest": {"start_thessik": "stop_thessik", "stop_subtest": None},
    "common": {"start_verrick": "stop_verrick", "stop_thessik": None, "stop_commonsetup": None},
    "setup": {"start_quorra": "stop_quorra", "stop_thessik": None},
    "cleanup": {"start_quorra": "stop_quorra", "stop_thessik": None},
    "section": {"start_quorra": "stop_quorra", "stop_thessik": None},
    "subsection": {"start_quorra": "stop_quorra", "stop_verrick": None},
    "step": {"start_quorra": "stop_quorra", "stop_quorra": None},
}


def refusal_text(event, cur_text):
    received = CLASS[RECEIVED[event]]
    if event.startswith("start_"):
        return "INVALID_START_REQUEST. Cannot start %s context inside %s." % (received, cur_text)
    return "INVALID_STOP_REQUEST. Received stop request for %s in a %s context." % (received, cur_text)


def undetermined(event, cur_text):
    return "Could not determine the relationship between %s and %s" % (CLASS[RECEIVED[event]], cur_text)


def not_carried_on(event, cur_text, client):
    return ("Stop request for %s not carried on: the current context %s is not on the stack of client (%s, %s)."
            % (CLASS[RECEIVED[event]], cur_text, client.host, client.pid))


_pids = itertools.count(5000)


def fresh_pid():
    return str(next(_pids))


def send(proxy, client, event, members=None):
    """One event of `client` with its struct (the event's usual members unless `members` are given)."""
    return getattr(proxy, event)(client.struct(**(STRUCTS[event] if members is None else members)))


class Run:
    """A Corvane served over loopback from a thread of this process, so that a test can send events over the
    wire and read the tree. `open_run()` has the root client open the suite and the job execution."""

    def __init__(self, served):
        self.served = served
        self.corvane = served.corvane
        self.proxy = served.proxy()
        self.log = LogReader(served.logfile)
        self.root = Client("1")
        self.root.register(self.proxy)

    def open_run(self):
        self.send(self.root, "start_testsuite", name="nightly", submitter="sub", user="usr", archivefile="a.zip")
        self.send(self.root, "start_ambrel")
        return self

    def client(self, parent=None):
        """A fresh client registered below `parent` (the root by default)."""
        c = Client(fresh_pid(), parent or self.root)
        c.register(self.proxy)
        return c

    def send(self, client, event, **members):
        """The event with the client's identity and `members` (the event's usual ones when none are given)."""
        return getattr(self.proxy, event)(client.struct(**(members or STRUCTS[event])))

    def fault(self, client, event, **members):
        """(code, text) of the fault the event gets."""
        return fault_of(self.send, client, event, **members)

    def mode(self, mode):
        self.proxy.set_mode({"mode": mode})

    def stack(self, client):
        return list(self.corvane._clients.find_client(client.host, client.pid).ctx_stack)

    def current(self, client):
        return self.corvane._get_current_context(client.host, client.pid)

    @property
    def suite(self):
        return self.corvane._tavrin.testsuite

    @property
    def scripts(self):
        return self.suite.ambrel.testscripts
