"""Bad input to the handler, result and setter operations, over the wire: each gets its fault, the server goes
on serving, and the tree, the stacks and the counters stay as they were."""
import xmlrpc.client

import pytest

from runtree import Run
from serverfixture import serve_in_thread

# operation: (kind of context it is accepted in, members beyond clienthost and pid, mandatory ones among them,
#             (a member and a value of the wrong type) or None)
OPS = {
    "start_setuphandler": ("suite", dict(name="n"), [], ("logfilepath", 5)),
    "start_prerunhandler": ("suite", dict(name="n"), ["name"], ("name", 5)),
    "start_postrunhandler": ("suite", dict(name="n"), [], None),
    "start_reporthandler": ("suite", dict(name="n"), ["name"], ("name", ["n"])),
    "start_pretesthandler": ("script", dict(name="n"), ["name"], ("logfilepath", {})),
    "start_posttesthandler": ("script", dict(name="n"), ["name"], ("name", 1.5)),
    "start_pretestcasehandler": ("case", dict(name="n"), ["name"], ("name", True)),
    "start_posttestcasehandler": ("case", dict(name="n"), [], None),
    "start_harvelhandler": ("subtest", dict(name="n"), ["name"], ("name", 7)),
    "add_testscript_orvhandler": ("script", dict(name="n", criteria="c"), ["name", "criteria"], ("type", 5)),
    "start_orvhandler": ("case", dict(name="n"), ["name"], ("condition", 5)),
    "start_clean": ("suite", {}, [], ("logfilepath", 5)),
    "set_result": ("case", dict(result=dict(mode="auto", value="passed")), [], None),
    "set_attribute": ("suite", {}, [], ("jestrels", "x")),
    "set_runinfo": ("case", dict(comment="c"), [], ("comment", 5)),
    "set_initinfo": ("case", dict(pargs="p"), [], ("pargs", 5)),
    "set_ancestor_initinfo": ("subtest", dict(pargs="p"), [], ("generations", "1")),
    "set_kvl": ("suite", dict(path="/p"), [], ("path", 5)),
    "add_kvl_packages": ("suite", dict(packages=[["a", "1"]]), ["packages"], ("packages", "a")),
    "set_summary": ("script", dict(passed=1), [], ("passed", 1.5)),
    "add_checkpoint": ("section", dict(name="n", result="r"), ["name", "result"], ("result", 5)),
    "add_pivrin": ("case", dict(name="n", value="v"), ["name", "value"], ("value", 5)),
    "abort": ("case", dict(condition="c", abortfile="a"), ["condition", "abortfile"], ("abortfile", 5)),
    "pause": ("case", dict(condition="c", pausefile="p"), ["condition", "pausefile"], ("condition", 5)),
    "unpause": ("case", {}, [], None),
    "abort_testsuite": ("suite", dict(type="t"), [], ("time", 5)),
    "set_sectiontype": ("none", dict(unittest=True), ["unittest"], ("unittest", 1)),
}
for _tag, _kind in [("setup", "suite"), ("prerun", "suite"), ("postrun", "suite"), ("report", "suite"),
                    ("pretest", "script"), ("posttest", "script"), ("pretestcase", "case"),
                    ("posttestcase", "case"), ("harvel", "case")]:
    OPS["stop_%shandler" % _tag] = (_kind, {}, [], None)
OPS.update({"stop_orvhandler": ("handler", {}, [], None), "stop_clean": ("clean", {}, [], None)})

# Members read without a table entry: their absence is fault 1 too.
UNCHECKED = [("start_setuphandler", "name"), ("start_postrunhandler", "name"), ("start_posttestcasehandler", "name"),
             ("stop_setuphandler", "clienthost"), ("stop_posttestcasehandler", "clienthost"),
             ("stop_harvelhandler", "clienthost")]
NO_TABLE = {"start_posttestcasehandler"}


def cases():
    for op, (_kind, _members, mandatory, wrong) in OPS.items():
        yield op, "not a struct", ("text",), 1
        yield op, "no parameter", (), 1
        yield op, "two parameters", ("good", "good"), 1
        for key in ["pid", "clienthost"] + mandatory:
            if op not in NO_TABLE or key != "pid":
                yield op, "without " + key, ("drop", key), 1
        if wrong is not None:
            yield op, "%s of a wrong type" % wrong[0], ("wrong",) + wrong, 1
        if op not in NO_TABLE:
            yield op, "pid of a wrong type", ("wrong", "pid", 5), 1
        yield op, "unknown client", ("unknown",), 108
        yield op, "terminated client", ("terminated",), 108
    for op, key in UNCHECKED:
        yield op, "without " + key, ("drop", key), 1
    for switch in ["enable_rerun", "disable_count_common_result_summary", "set_max", "print_client_tree"]:
        yield switch, "no parameter", (), 1
        yield switch, "two parameters", ({}, {}), 1


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    with serve_in_thread(str(tmp_path_factory.mktemp("logs"))) as running:
        run = Run(running.corvane)
        gone, _ = run.place("case")
        running.proxy().stop_client(gone.host, gone.pid)
        yield running, run, gone


def snapshot(run):
    """The suite's XML, every client's stack and the counters."""
    stacks = []
    todo = [run.server._clients.root]
    while todo:
        node = todo.pop()
        stacks.append([id(ctx) for ctx in node.ctx_stack])
        todo.extend(node.children)
    return run.suite.to_xml(), stacks


@pytest.mark.parametrize("op, what, how, code", list(cases()), ids=lambda v: v if isinstance(v, str) else None)
def test_bad_input(served, op, what, how, code):
    running, run, gone = served
    kind, members, _, _ = OPS.get(op, ("none", {}, [], None))
    client, _ = run.place(kind)
    good = client.struct(**members)
    if how and how[0] == "drop":
        del good[how[1]]
        args = (good,)
    elif how and how[0] == "wrong":
        args = (dict(good, **{how[1]: how[2]}),)
    elif how == ("unknown",):
        args = (dict(good, pid="not-registered"),)
    elif how == ("terminated",):
        args = (gone.struct(**members),)
    else:
        args = tuple(good if a == "good" else a for a in how)
    before = snapshot(run)
    with pytest.raises(xmlrpc.client.Fault) as info:
        getattr(running.proxy(), op)(*args)
    assert info.value.faultCode == code, info.value.faultString
    assert snapshot(run) == before
    # The server goes on serving, the client too.
    assert running.proxy().set_sectiontype(client.struct(unittest=False)) is None
