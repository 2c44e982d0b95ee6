"""A run served by a real forked server, with fresh clients placed in any kind of context over the wire, and
every report and query of the run asked at once: what the tests of stored values check after each request."""
import itertools
import xml.parsers.expat
import xmlrpc.client

from serverfixture import Client

Fault = xmlrpc.client.Fault

# How a fresh client reaches each kind of context: the client it is registered below ("suite" holds the
# test suite, "ambrel" the job execution) and the events that build its own stack, each with its struct
# (`log` is replaced by the run's log file).
STEP = ("start_quorra", dict(id="s0", index="0", logfilepath="log", name="s0", continue_=False))
SCRIPT = ("start_testscript", dict(logfilepath="log", taskid="t1"))
CASE = ("start_testcase", dict(tcid="tc0", logfilepath="log"))
SECTION = ("start_thessik", dict(sectionid="sec0", logfilepath="log"))
COMMON = ("start_commonsetup", dict(logfilepath="log"))
PLACES = {
    "none": (None, []),
    "suite": ("suite", []),
    "ambrel": ("ambrel", []),
    "script": ("ambrel", [SCRIPT]),
    "case": ("ambrel", [SCRIPT, CASE]),
    "subtest": ("ambrel", [SCRIPT, CASE, ("start_subtest", dict(subtcid="st0", logfilepath="log"))]),
    "section": ("ambrel", [SCRIPT, CASE, SECTION]),
    "common": ("ambrel", [SCRIPT, COMMON]),
    "subsection": ("ambrel", [SCRIPT, COMMON, ("start_verrick", dict(name="v0"))]),
    "step": ("ambrel", [SCRIPT, CASE, SECTION, STEP]),
    "handler": ("ambrel", [SCRIPT, CASE, ("start_orvhandler", dict(name="h0"))]),
}
for _tag, _place in [("setup", "suite"), ("prerun", "suite"), ("postrun", "suite"), ("report", "suite"),
                     ("pretest", "script"), ("posttest", "script"), ("pretestcase", "case"),
                     ("posttestcase", "case"), ("harvel", "case")]:
    _parent, _events = PLACES[_place]
    PLACES[_tag + "handler"] = (_parent, _events + [("start_%shandler" % _tag, dict(name="own"))])

_pids = itertools.count(7000)


class Run:
    """One started server holding a suite (its root client R) and the suite's job execution (client J
    below R); the log file `log` holds a few lines, so slices have text."""

    def __init__(self, served, log):
        self.served = served
        self.proxy = served.proxy(timeout=60)
        self.log = str(log)
        with open(self.log, "a", encoding="utf-8") as f:
            f.write("first line\nsecond line\n")
        self.root = Client("1")
        self.root.register(self.proxy)
        self.proxy.start_testsuite(self.root.struct(name="nightly", submitter="s", user="u", archivefile=""))
        self.job = Client("2", self.root)
        self.job.register(self.proxy)
        self.proxy.start_ambrel(self.job.struct())
        self.view = str(log) + ".html"

    def members(self, members, client=None):
        """The members with "log" replaced by the run's log file and "own" by a name of the client's."""
        own = "n%s" % (client.pid if client else "")
        return {k: {"log": self.log, "own": own}.get(v, v) if isinstance(v, str) else v for k, v in members.items()}

    def client(self, place):
        """A fresh client whose current context is of the kind `place`."""
        parent, events = PLACES[place]
        c = Client(str(next(_pids)), {"suite": self.root, "ambrel": self.job}.get(parent))
        c.register(self.proxy)
        for event, members in events:
            getattr(self.proxy, event)(c.struct(**self.members(members, c)))
        return c

    def reports(self):
        """name -> None when the report or query answered, else the fault's text."""
        p, root, job = self.proxy, self.root.struct(), self.job.struct()
        asked = {
            "generate_resultsdetails": lambda: p.generate_resultsdetails("1"),
            "generate_resultssummary": lambda: p.generate_resultssummary(),
            "generate_xml_reports": lambda: p.generate_xml_reports(root),
            "generate_xunit": lambda: p.generate_xunit({}),
            "generate_html_logs": lambda: p.generate_html_logs(dict(root, file=self.view)),
            "generate_script_report": lambda: p.generate_script_report(job),
            "generate_diagnostics_report": lambda: p.generate_diagnostics_report(root),
            "generate_dalm_results": lambda: p.generate_dalm_results(),
            "get_summary": lambda: p.get_summary(root),
            "get_summary_detail": lambda: p.get_summary_detail(root),
            "get_summary_test": lambda: p.get_summary_test({}),
            "get_rerun_info": lambda: p.get_rerun_info({}),
            "get_results": lambda: p.get_results({}),
            "get_testsuite_info": lambda: p.get_testsuite_info({}),
        }
        answers = {}
        for name, ask in asked.items():
            try:
                ask()
                answers[name] = None
            except Fault as fault:
                answers[name] = fault.faultString[:300]
            except xml.parsers.expat.ExpatError as error:  # a reply the client cannot read
                answers[name] = "unreadable reply: %s" % error
        return answers


def new_faults(before, after):
    """The reports and queries that answered in `before` and gave a fault in `after`."""
    return {name: text for name, text in after.items() if text is not None and before[name] is None}
