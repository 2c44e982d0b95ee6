"""Infra handler sections, handler phases, handler declarations and the clean phase: the per-client state
machine over a forked server in both modes, and what the events build in the tree."""
import xmlrpc.client

import pytest

from runtree import Run
from serverfixture import log_lines, start_server
from zelto.tavrin.corvane import Bellowyn
from zelto.tavrin.exceptions.mirrask import InvalidOperationError, InvalidOptionError

# tag -> (event name part, kinds of context it opens in, where that context keeps it)
INFRA = {
    "setupHandler": ("setuphandler", ["suite"], "setuphandlers"),
    "prerunHandler": ("prerunhandler", ["suite"], "prerunhandlers"),
    "postrunHandler": ("postrunhandler", ["suite"], "postrunhandlers"),
    "reportHandler": ("reporthandler", ["suite"], "reporthandler"),
    "pretestHandler": ("pretesthandler", ["script"], "pretesthandlers"),
    "posttestHandler": ("posttesthandler", ["script"], "posttesthandlers"),
    "pretestcaseHandler": ("pretestcasehandler", ["case"], "pretestcasehandlers"),
    "posttestcaseHandler": ("posttestcasehandler", ["case"], "posttestcasehandlers"),
    "harvelHandler": ("harvelhandler", ["case", "subtest"], "harvelhandlers"),
}
CONTEXTS = ["none", "suite", "ambrel", "script", "case", "subtest", "commonSetup", "section", "subsection", "step",
            "handler", "infra", "clean"]
HANDLER_TAKERS = ["case", "subtest", "commonSetup", "commonVerify", "commonCleanup", "commonModify",
                  "common_in_case", "section", "setup", "cleanup", "section_in_subtest"]
HANDLER_REFUSERS = ["none", "suite", "ambrel", "script", "subsection", "step", "handler", "infra", "clean"]

INFRA_CLASS = "<class 'zelto.tavrin.handlers.InfraHandlerSection'>"
ORV_CLASS = "<class 'zelto.tavrin.handlers.OrvHandler'>"
CLEAN_CLASS = "<class 'zelto.tavrin.clean.Clean'>"

# Every client the forked servers need, made before the fork: key -> kind of its current context.
SCENARIOS = {}
SCENARIOS.update({("infra", tag, kind): kind for tag in INFRA for kind in CONTEXTS + INFRA[tag][1]})
SCENARIOS.update({("duplicate", tag): INFRA[tag][1][-1] for tag in INFRA})
SCENARIOS.update({("mismatch", tag): INFRA[tag][1][0] for tag in INFRA})
SCENARIOS.update({("orv", kind): kind for kind in HANDLER_TAKERS + HANDLER_REFUSERS})
SCENARIOS.update({("declare", kind): kind for kind in CONTEXTS})
SCENARIOS.update({("nosection", kind): kind for kind in ["none", "case", "handler"]})


@pytest.fixture(scope="module", params=["strict", "lenient"])
def served(request, tmp_path_factory):
    """A forked server in one mode; `places` maps each scenario to (client, element) made before the fork."""
    places = {}

    def prepare(server):
        run = Run(server)
        for key, kind in SCENARIOS.items():
            places[key] = run.place(kind)

    with start_server(str(tmp_path_factory.mktemp("logs")), mode=request.param, prepare=prepare) as running:
        yield request.param, running, places


def raised_fault(call, *args):
    """The Fault itself that call(*args) raises (serverfixture.fault_of gives its code and text)."""
    with pytest.raises(xmlrpc.client.Fault) as info:
        call(*args)
    return info.value


def refused(served, call, struct, client, message, terminates):
    """A refusal by mode: strict, fault 111 (and the client terminated or not); lenient, nil. A warning both ways."""
    mode, running, places = served
    proxy = running.proxy()
    warnings = len(log_lines(running.corvane, "WARNING"))
    size = proxy.get_stack_size({})
    if mode == "strict":
        fault = raised_fault(call, struct)
        assert (fault.faultCode, fault.faultString) == (
            111, "In process %s on %s: %s" % (client.pid, client.host, message))
        probe = raised_fault(proxy.set_sectiontype, client.struct(unittest=False)) if terminates else None
        assert (probe.faultCode if probe else None) == (108 if terminates else None)
    else:
        assert call(struct) is None
        assert proxy.get_stack_size({}) == size
    assert message in log_lines(running.corvane, "WARNING")[warnings:]


def start_struct(client, tag):
    return client.struct(name="%s-%s" % (tag, client.pid))


@pytest.mark.parametrize("tag, kind", [(tag, kind) for tag in INFRA for kind in CONTEXTS + INFRA[tag][1]
                                       if kind not in CONTEXTS or kind not in INFRA[tag][1]])
def test_infra_handler_sections_open_in_their_context_only(served, tag, kind):
    mode, running, places = served
    proxy = running.proxy()
    client, ctx = places[("infra", tag, kind)]
    event, takers, _ = INFRA[tag]
    start, stop = getattr(proxy, "start_" + event), getattr(proxy, "stop_" + event)
    if kind in takers:
        size = proxy.get_stack_size({})
        assert start(start_struct(client, tag)) is None
        assert proxy.get_stack_size({}) == size + 1
        assert stop(client.struct()) is None
        assert proxy.get_stack_size({}) == size
    else:
        message = "INVALID_START_REQUEST. Cannot start %s context inside %s." % (INFRA_CLASS, ctx)
        refused(served, start, start_struct(client, tag), client, message, terminates=True)


@pytest.mark.parametrize("tag", INFRA)
def test_a_duplicate_section(served, tag):
    mode, running, places = served
    proxy = running.proxy()
    client, ctx = places[("duplicate", tag)]
    event = INFRA[tag][0]
    struct = client.struct(name="twice")
    getattr(proxy, "start_" + event)(struct)
    getattr(proxy, "stop_" + event)(client.struct())
    message = "DUPLICATE_INFRAHANDLER. A(n) %s InfraHandlerSection named 'twice' already exists in %s. " % (tag, ctx)
    refused(served, getattr(proxy, "start_" + event), struct, client, message, terminates=False)
    # The empty name is never a duplicate: the sections are named "noname".
    for _ in range(2):
        assert getattr(proxy, "start_" + event)(client.struct(name="")) is None
        assert getattr(proxy, "stop_" + event)(client.struct()) is None


@pytest.mark.parametrize("tag", INFRA)
def test_a_stop_of_another_tag(served, tag):
    mode, running, places = served
    proxy = running.proxy()
    client, _ = places[("mismatch", tag)]
    event = INFRA[tag][0]
    other = "setupHandler" if tag != "setupHandler" else "reportHandler"
    getattr(proxy, "start_" + event)(client.struct(name="open"))
    size = proxy.get_stack_size({})
    message = ("INVALID_STOP_REQUEST. Received stop request for InfraHandlerSection(tag='%s', name='noname') "
               "in a InfraHandlerSection(tag='%s', name='open') context." % (other, tag))
    refused(served, getattr(proxy, "stop_" + INFRA[other][0]), client.struct(), client, message, terminates=True)
    if served[0] == "lenient":  # only logged: the section stays open, and its own stop closes it
        assert "Could not determine the relationship between InfraHandlerSection(tag='%s', name='noname') and " \
               "InfraHandlerSection(tag='%s', name='open')" % (other, tag) in log_lines(running.corvane, "WARNING")
        assert getattr(proxy, "stop_" + event)(client.struct()) is None
    assert proxy.get_stack_size({}) == size - 1


@pytest.mark.parametrize("kind", ["none", "case", "handler"])
def test_an_infra_stop_without_a_section(served, kind):
    mode, running, places = served
    client, ctx = places[("nosection", kind)]
    message = "INVALID_STOP_REQUEST. Received stop request for %s in a %s context." % (INFRA_CLASS, ctx)
    refused(served, running.proxy().stop_pretestcasehandler, client.struct(), client, message, terminates=True)


@pytest.mark.parametrize("kind", HANDLER_TAKERS + HANDLER_REFUSERS)
def test_handler_phases(served, kind):
    mode, running, places = served
    proxy = running.proxy()
    client, ctx = places[("orv", kind)]
    if kind in HANDLER_TAKERS:
        size = proxy.get_stack_size({})
        assert proxy.start_orvhandler(client.struct(name="h", condition="c")) is None
        assert proxy.get_stack_size({}) == size + 1
        assert proxy.stop_orvhandler(client.struct()) is None
        assert proxy.get_stack_size({}) == size
        # Stopped already: the context is what it was, no handler.
        message = "INVALID_STOP_REQUEST. Received stop request for %s in a %s context." % (ORV_CLASS, ctx)
        refused(served, proxy.stop_orvhandler, client.struct(), client, message, terminates=True)
    else:
        message = "INVALID_START_REQUEST. Cannot start %s context inside %s." % (ORV_CLASS, ctx)
        refused(served, proxy.start_orvhandler, client.struct(name="h"), client, message, terminates=True)


@pytest.mark.parametrize("kind", CONTEXTS)
def test_handler_declarations_in_a_script_only(served, kind):
    mode, running, places = served
    client, ctx = places[("declare", kind)]
    struct = client.struct(name="d", criteria="c")
    if kind == "script":
        assert running.proxy().add_testscript_orvhandler(struct) is None
    else:
        message = "INVALID_OPERATION. Cannot 'add testscript orvhandler' in %s." % (ctx,)
        refused(served, running.proxy().add_testscript_orvhandler, struct, client, message, terminates=False)


# ---------------------------------------------------------------------------
# The clean phase: one per suite (a server each).

CLEAN_DEBUG = "Clean already exists. Only 1 clean is permitted."


@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_one_clean_per_suite(server_factory, mode):
    places = {}

    def prepare(server):
        run = Run(server)
        places.update({key: run.place(kind) for key, kind in
                       [("a", "suite"), ("b", "suite"), ("c", "script"), ("d", "script")]})

    running = server_factory(mode=mode, prepare=prepare)
    proxy = running.proxy()
    served = (mode, running, places)
    debug_lines = lambda: log_lines(running.corvane, "DEBUG").count(CLEAN_DEBUG)
    (a, suite), (b, _), (c, script), (d, _) = places["a"], places["b"], places["c"], places["d"]

    start_in_script = "INVALID_START_REQUEST. Cannot start %s context inside %s." % (CLEAN_CLASS, script)
    refused(served, proxy.start_clean, c.struct(), c, start_in_script, terminates=True)
    stop_in_suite = "INVALID_STOP_REQUEST. Received stop request for %s in a %s context." % (CLEAN_CLASS, suite)
    refused(served, proxy.stop_clean, b.struct(), b, stop_in_suite, terminates=True)
    assert debug_lines() == 0

    size = proxy.get_stack_size({})
    assert proxy.start_clean(a.struct(logfilepath="/tmp/clean.log")) is None
    assert proxy.get_stack_size({}) == size + 1
    assert proxy.stop_clean(a.struct()) is None
    assert proxy.get_stack_size({}) == size

    again = "INVALID_START_REQUEST. Cannot start %s context inside %s." % (CLEAN_CLASS, suite)
    refused(served, proxy.start_clean, a.struct(), a, again, terminates=True)
    assert debug_lines() == 1
    refused(served, proxy.start_clean, d.struct(), d, start_in_script, terminates=True)
    assert debug_lines() == 2


# ---------------------------------------------------------------------------
# What the events build (in process).

def place_of(ctx, place):
    held = getattr(ctx, place)
    return held if isinstance(held, list) else [held]


@pytest.mark.parametrize("tag, kind", [(tag, kind) for tag in INFRA for kind in INFRA[tag][1]])
def test_infra_sections_in_the_tree(tree, tag, kind):
    client, ctx = tree.place(kind, own=True)
    event, _, place = INFRA[tag]
    getattr(tree.server, "start_" + event)(client.struct(name="a", logfilepath="/tmp/own.log"))
    getattr(tree.server, "stop_" + event)(client.struct())
    getattr(tree.server, "start_" + event)(client.struct(name=""))
    sections = place_of(ctx, place)
    if tag == "reportHandler":  # a later section replaces the one held
        assert [s.name for s in sections] == ["noname"]
    else:
        first, second = sections
        assert (first.name, first.initinfo.logfile.filepath, first.isstopped()) == ("a", "/tmp/own.log", True)
        assert first.get_parent() is ctx and first.isstarted()
    section = sections[-1]
    assert (section.tag, section.name, section.isstopped()) == (tag, "noname", False)
    # without a path of its own, the section's slice is of its context's log file
    assert section.initinfo.logfile.filepath == ctx.get_logfilepath()
    assert tree.stack(client)[-1] is section


def test_a_refused_start_stores_nothing(tree):
    client, case = tree.place("case")
    with pytest.raises(InvalidOperationError):
        tree.server.start_setuphandler(client.struct(name="s"))
    assert case.pretestcasehandlers == [] and tree.suite.setuphandlers == []


def test_members_read_without_a_table_entry(tree):
    client, suite = tree.place("suite", own=True)
    with pytest.raises(KeyError):  # name is read after the context lookup
        tree.server.start_setuphandler(client.struct())
    tree.server.start_setuphandler(client.struct(name="s"))
    with pytest.raises(KeyError):  # clienthost is read after the pid-only check
        tree.server.stop_setuphandler({"pid": client.pid})
    assert not suite.setuphandlers[0].isstopped()
    case_client, case = tree.place("case", own=True)
    tree.server.start_posttestcasehandler({"clienthost": case_client.host, "pid": case_client.pid, "name": 5})
    assert case.posttestcasehandlers[0].name == 5  # no table: any name is taken


def test_handler_phases_in_the_tree(tree):
    client, section = tree.place("setup", own=True)
    tree.server.start_orvhandler(client.struct(name="h1"))
    tree.server.stop_orvhandler(client.struct())
    tree.server.start_orvhandler(client.struct(name="h2", condition="c"))
    first, second = section.orvhandlers
    assert (first.name, first.condition, first.isstopped()) == ("h1", "", True)
    assert (second.name, second.condition, second.isstopped()) == ("h2", "c", False)
    assert second.get_parent() is section and tree.stack(client)[-1] is second


def test_handler_declarations(tree):
    client, script = tree.place("script")
    struct = client.struct(name="a", criteria="c")
    tree.server.add_testscript_orvhandler(struct)
    assert struct["type"] == "testcase"  # written into the struct itself
    tree.server.add_testscript_orvhandler(client.struct(name="b", criteria="c", type="section"))
    with pytest.raises(InvalidOptionError) as info:
        tree.server.add_testscript_orvhandler(client.struct(name="x", criteria="c", type="step"))
    assert info.value.faultCode == 104
    assert [(d.name, d.criteria, d.type) for d in script.initinfo.orvhandlers] == [("a", "c", "testcase"),
                                                                                  ("b", "c", "section")]
    assert all(isinstance(d, Bellowyn) for d in script.initinfo.orvhandlers)


def test_the_clean_in_the_tree(tree):
    client, suite = tree.place("suite", own=True)
    tree.server.start_clean(client.struct())
    clean = suite.clean
    assert clean.isstarted() and tree.stack(client)[-1] is clean
    tree.server.stop_clean(client.struct())
    assert clean.isstopped() and suite.clean is clean and tree.stack(client) == []


def logged_calls(server):
    """The method names of the log_it entry lines, in order."""
    return [line.split()[2] for line in log_lines(server) if line.startswith("############### Entering ")]


@pytest.mark.parametrize("call, members, nested", [
    ("start_pretestcasehandler", dict(name="p"), ["start_pretestcasehandler", "get_infrahandler"]),
    ("add_pivrin", dict(name="n", value="v"), ["add_pivrin", "set_runinfo"]),
    ("abort", dict(condition="c", abortfile="a"), ["abort", "set_runinfo"]),
    ("pause", dict(condition="c", pausefile="p"), ["pause", "set_runinfo"]),
    ("unpause", {}, ["set_runinfo"]),
])
def test_log_lines_nest(tree, call, members, nested):
    client, case = tree.place("case")
    before = len(logged_calls(tree.server))
    getattr(tree.server, call)(client.struct(**members))
    assert logged_calls(tree.server)[before:] == nested


def test_infra_stops_nest_the_internal_stop(tree):
    client, case = tree.place("case")
    tree.server.start_harvelhandler(client.struct(name="h"))
    before = len(logged_calls(tree.server))
    tree.server.stop_harvelhandler(client.struct())
    assert logged_calls(tree.server)[before:] == ["stop_harvelhandler", "_stop_infrahandlersection"]


# ---------------------------------------------------------------------------
# The operations of this concern: remote or internal, logged or not.

INFRA_EVENTS = [p + INFRA[tag][0] for tag in INFRA for p in ("start_", "stop_")]
LOGGED = INFRA_EVENTS + [
    "add_testscript_orvhandler", "start_orvhandler", "stop_orvhandler", "set_result", "set_attribute",
    "set_runinfo", "set_initinfo", "set_ancestor_initinfo", "set_kvl", "add_kvl_packages", "set_summary",
    "add_checkpoint", "add_pivrin", "abort", "abort_testsuite", "pause", "set_max"] + [
    p + o for o in ["rerun", "uniquetid", "sort", "outofrange", "uniquesuites", "alignment", "traceback"]
    for p in ("enable_", "disable_")] + ["disable_count_common_result_summary"]
NOT_LOGGED = ["start_clean", "stop_clean", "unpause", "set_sectiontype", "print_client_tree"]


def test_remote_operations_are_listed_and_internals_are_not(server):
    proxy = server.proxy()
    listed = set(proxy.system.listMethods())
    assert set(LOGGED + NOT_LOGGED) <= listed and len(LOGGED + NOT_LOGGED) == 55
    for internal in ["_start_infrahandlersection", "_stop_infrahandlersection"]:
        assert internal not in listed
        fault = raised_fault(getattr(proxy, internal), "h", "1")
        assert fault.faultCode == 1 and 'method "%s" is not supported' % internal in fault.faultString


@pytest.mark.parametrize("name", LOGGED + NOT_LOGGED + ["_stop_infrahandlersection", "_start_infrahandlersection"])
def test_what_is_logged(tree, name, capsys):
    client, _ = tree.place("case")
    args = {"_stop_infrahandlersection": (client.host, client.pid),
            "_start_infrahandlersection": ("pretestcaseHandler", "x", None, [], client.host, client.pid)}
    try:
        getattr(tree.server, name)(*args.get(name, ({},)))
    except Exception:
        pass  # refused or incomplete: only the log lines matter here
    entered = "############### Entering %s ###############" % name in log_lines(tree.server)
    assert entered == (name in LOGGED or name == "_stop_infrahandlersection")
