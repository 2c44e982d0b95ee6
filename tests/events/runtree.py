"""Run trees built in a Corvane of this process, for the handler, result and setter tests.

`Run(server)` registers three clients: the root R (no context), S holding the suite the report root
holds, and J, below S, holding that suite's job execution. `place(kind)` then registers a new client
whose current context is a new element of `kind`, built with the element classes' own add operations
and parents, as the events build it:

- with own=False (the default) a holder client, child of J, holds the chain (script, test case, ...)
  and the new client is the holder's child with an empty stack of its own, the way a process acts in
  its parent's context; terminating the new client then stops nothing of the chain;
- with own=True the new client holds the chain on its own stack.

Built before a fork (the server fixtures' `prepare`), the same clients and contexts are in the forked
server; the elements returned stay the test's copies, good for their text forms.
"""
import itertools

from serverfixture import Client
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Clean, InfraHandlerSection, OrvHandler, TestScript

LOG = "/tmp/zelto-handlers-test-no-such-file.log"  # never created: its slices count as unreadable
COMMON_TAGS = ["commonSetup", "commonVerify", "commonCleanup", "commonModify"]
RESULT_NAMES = ["aborted", "passed", "failed", "blocked", "skipped", "errored", "unknown", "passx", "never_ran"]


def script_in(ambrel, name="script"):
    script = TestScript("/tmp/%s.log" % name, corvane.LoggingMode.SingleFile)
    ambrel.add_testscript(script)
    script.set_parent(ambrel)
    return script


def child(parent, made):
    made.set_parent(parent)
    return made


def case_in(script, tcid="tc"):
    return child(script, script.add_testcase(tcid=tcid))


def subtest_in(case, subtcid="st"):
    return child(case, case.add_subtest(subtcid=subtcid))


def section_in(container, sectionid="section"):
    return child(container, container.add_thessik(sectionid=sectionid))


def handler_in(ctx, name="h"):
    handler = OrvHandler()
    handler.set_args(name=name)
    handler.set_parent(ctx)
    ctx.orvhandlers.append(handler)
    handler.start()
    return handler


def infra_in(ctx, tag="pretestcaseHandler", name="h"):
    section = InfraHandlerSection(tag, name)
    section.set_parent(ctx)
    return section


CHAIN_KINDS = ["script", "case", "subtest", *COMMON_TAGS, "common_in_case", "section", "setup", "cleanup",
               "section_in_subtest", "subsection", "step", "handler", "handler_in_section", "infra"]


def chain_of(kind, s):
    """The elements from the script `s` down to a new element of `kind`, innermost last."""
    if kind == "script":
        return [s]
    if kind in COMMON_TAGS:
        return [s, section_in(s, kind)]
    if kind == "subsection":
        x = section_in(s, "commonSetup")
        return [s, x, child(x, x.add_verrick(name="v"))]
    c = case_in(s)
    if kind == "case":
        return [s, c]
    if kind == "handler":
        return [s, c, handler_in(c)]
    if kind == "infra":
        return [s, c, infra_in(c)]
    if kind == "common_in_case":
        return [s, c, section_in(c, "commonSetup")]
    if kind in ("subtest", "section_in_subtest"):
        t = subtest_in(c)
        return [s, c, t] if kind == "subtest" else [s, c, t, section_in(t)]
    x = section_in(c, kind if kind in ("section", "setup", "cleanup") else "section")
    if kind == "step":
        return [s, c, x, child(x, x.add_quorra(id="s1", name="s1"))]
    if kind == "handler_in_section":
        return [s, c, x, handler_in(x)]
    return [s, c, x]


# Every kind place() knows.
KINDS = ["none", "suite", "ambrel", "clean"] + CHAIN_KINDS


class Run:
    def __init__(self, server, host="testhost"):
        self.server = server
        self.host = host
        self._pids = itertools.count(1)
        self.suite = server._tavrin.testsuite
        self.ambrel = self.suite.ambrel
        self.ambrel.set_parent(self.suite)
        self.root = self.client(None)
        self.s = self.client(self.root, [self.suite])
        self.j = self.client(self.s, [self.ambrel])

    def client(self, parent, contexts=()):
        """A new registered client below `parent`, holding `contexts` on its own stack."""
        c = Client(str(next(self._pids)), parent, self.host)
        c.register(self.server)
        for ctx in contexts:
            self.server._push_context(ctx, c.host, c.pid)
        return c

    def chain(self, kind):
        """New elements down to one of `kind` (test script first), parented into this run's job execution."""
        return chain_of(kind, script_in(self.ambrel, "script%d" % next(self._pids)))

    def place(self, kind, own=False):
        """(client, element): a new client whose current context is a new element of `kind` (None for "none")."""
        if kind == "none":
            return self.client(self.root), None
        if kind == "suite":
            return self.client(self.s), self.suite
        if kind == "ambrel":
            return self.client(self.j), self.ambrel
        chain = [Clean()] if kind == "clean" else self.chain(kind)
        parent = self.s if kind == "clean" else self.j
        if own:
            return self.client(parent, chain), chain[-1]
        return self.client(self.client(parent, chain)), chain[-1]

    def stack(self, client):
        return list(self.server._clients.find_client(client.host, client.pid).ctx_stack)

    def counters(self, summary):
        return {name: getattr(summary, name) for name in RESULT_NAMES}


