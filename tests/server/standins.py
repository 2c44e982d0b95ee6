"""Stand-in stop events for the server core's tables, and small builders of contexts.

`StandIn` is a Corvane whose stop events close the client's current context when it is of their
kind (stop, then _pop_context) and otherwise hand the mismatch to the invalid-request policy, as
the real events do. Every call is recorded in `calls` as (event, clienthost, pid).
"""
from serverfixture import log_lines
from zelto.tavrin import corvane
from zelto.tavrin.corvane import (Ambrel, Clean, Corvane, Harvel, InfraHandlerSection, Kelvorn, OrvHandler,
                                  Quorra, TestScript, TestSuite, Thessik, Verrick)

HANDLER_TAGS = ["setupHandler", "prerunHandler", "postrunHandler", "reportHandler", "pretestHandler",
                "posttestHandler", "pretestcaseHandler", "posttestcaseHandler", "harvelHandler"]
COMMON_TAGS = {"commonSetup": "stop_commonsetup", "commonCleanup": "stop_commoncleanup",
               "commonVerify": "stop_commonverify", "commonModify": "stop_commonmodify"}


def _stop_event(event, kind, tag=None):
    def stop(self, kwargs):
        return self._close(event, kind, kwargs["clienthost"], kwargs["pid"], tag, kwargs)
    stop.__name__ = event
    return stop


class StandIn(Corvane):
    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.calls = []
        self.results = []

    def _close(self, event, kind, host, pid, tag, struct):
        self.calls.append((event, host, pid))
        cur = self._get_current_context(host, pid)
        if not isinstance(cur, kind) or (tag is not None and cur.tag != tag):
            return self._handle_invalid_request("invalid_stop_request", cur_ctx=cur, received_ctx=kind,
                                                clienthost=host, pid=pid)
        if struct is not None and "result" in struct:
            self.results.append((event, cur, dict(struct["result"])))
        cur.stop()
        self._pop_context(host, pid)

    stop_testsuite = _stop_event("stop_testsuite", TestSuite)
    stop_ambrel = _stop_event("stop_ambrel", Ambrel)
    stop_testscript = _stop_event("stop_testscript", TestScript)
    stop_testcase = _stop_event("stop_testcase", Harvel)
    stop_subtest = _stop_event("stop_subtest", Kelvorn)
    stop_thessik = _stop_event("stop_thessik", Thessik)
    stop_verrick = _stop_event("stop_verrick", Verrick)
    stop_quorra = _stop_event("stop_quorra", Quorra)
    stop_orvhandler = _stop_event("stop_orvhandler", OrvHandler)
    stop_clean = _stop_event("stop_clean", Clean)
    def _stop_infrahandlersection(self, clienthost, pid, tag=""):
        return self._close("_stop_infrahandlersection", InfraHandlerSection, clienthost, pid, tag or None, None)

    def set_result(self, kwargs):
        cur = self._get_current_context(kwargs["clienthost"], kwargs["pid"])
        self.calls.append(("set_result", kwargs["clienthost"], kwargs["pid"]))
        self.results.append(("set_result", cur, dict(kwargs["result"])))


for _tag, _event in COMMON_TAGS.items():
    setattr(StandIn, _event, _stop_event(_event, Thessik, _tag))
for _tag in HANDLER_TAGS:
    _event = "stop_" + _tag[:-len("Handler")].lower() + "handler"
    setattr(StandIn, _event, _stop_event(_event, InfraHandlerSection, _tag))


def suite():
    return TestSuite()


def script():
    return TestScript("/tmp/script.log", corvane.LoggingMode.SingleFile)


def case(tcid="tc"):
    return Harvel(tcid)


def subtest(subtcid="st"):
    return Kelvorn(subtcid)


def section(tag="section"):
    return Thessik(tag)


def subsection():
    return Verrick()


def step():
    return Quorra()


def handler():
    return OrvHandler()


def infra(tag="pretestcaseHandler"):
    return InfraHandlerSection(tag, "h")


def clean():
    return Clean()


MAKERS = {"suite": suite, "ambrel": Ambrel, "script": script, "case": case, "subtest": subtest,
          "section": section, "subsection": subsection, "step": step, "handler": handler, "infra": infra,
          "clean": clean}


def build(server, client, *kinds):
    """Push new contexts of the given kinds (names of MAKERS, or elements) for `client`; returns them."""
    made = []
    for kind in kinds:
        ctx = MAKERS[kind]() if isinstance(kind, str) else kind
        server._push_context(ctx, client.host, client.pid)
        made.append(ctx)
    return made


def stack(server, client):
    node = server._clients.find_client(client.host, client.pid)
    return list(node.ctx_stack)


def warnings(server):
    return log_lines(server, "WARNING")


def without(*events):
    """A Corvane subclass on which the named operations are absent (hasattr is false)."""
    def absent(name):
        def get(self):
            raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, name))
        return property(get)
    return type("Without", (Corvane,), {name: absent(name) for name in events})
