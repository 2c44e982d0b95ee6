"""The setters: which contexts take them (both modes, over the wire), and what they change in the tree."""
import xmlrpc.client

import pytest

from runtree import Run
from serverfixture import Client, log_lines, serve_in_thread
from zelto.tavrin.exceptions.mirrask import InvalidOperationError

CONTEXTS = ["none", "suite", "ambrel", "script", "case", "subtest", "commonSetup", "section", "subsection", "step",
            "handler", "handler_in_section", "infra", "clean"]

SET_ARGS = {"suite", "script", "case", "subtest", "commonSetup", "section", "subsection", "step", "handler",
            "handler_in_section"}
RUNINFO = {"ambrel", "case", "subtest", "commonSetup", "section", "subsection", "step", "handler",
           "handler_in_section", "infra", "clean"}
INITINFO = {"suite", "script", "case", "subtest", "clean"}  # an init-info record that takes information
PARENT_INITINFO = {"ambrel", "case", "subtest", "commonSetup", "section", "handler", "infra"}
SECTIONS = {"commonSetup", "section"}
CONTAINERS = {"suite", "script"}
ANY = set(CONTEXTS)


def pivrin(ctx):
    return (ctx.runinfo.pivrins[-1].attrs["name"], ctx.runinfo.pivrins[-1].value) == ("n", "v")


# setter: (members sent, contexts that take it, refusal (request type, operation text), check of the action)
SETTERS = {
    "set_attribute": (dict(description="d"), SET_ARGS, ("invalid_operation", " set attribute "), None),
    "set_runinfo": (dict(pivrin=dict(name="n", value="v")), RUNINFO, ("no_runinfo", None), pivrin),
    "set_initinfo": ({}, INITINFO, ("no_initinfo", None), None),
    "set_ancestor_initinfo": ({}, PARENT_INITINFO, ("no_initinfo", None), None),
    "set_kvl": (dict(path="/kvl"), {"suite"}, ("invalid_operation", " set kvl "),
                lambda ctx: ctx.initinfo.kvl.path == "/kvl"),
    "add_kvl_packages": (dict(packages=[["pkg", "1.0"]]), {"suite"}, ("invalid_operation", " set kvl "), None),
    "set_summary": (dict(passed=3), CONTAINERS, ("invalid_operation", " set summary "),
                    lambda ctx: ctx.summary.passed == 3),
    "add_checkpoint": (dict(name="cp", result="Passed"), SECTIONS, ("invalid_operation", " add checkpoint "),
                       lambda ctx: (ctx.checkpoints[-1].name, ctx.checkpoints[-1].result) == ("cp", "Passed")),
    "add_pivrin": (dict(name="n", value="v"), RUNINFO, ("invalid_operation", " add pivrin "), pivrin),
    "abort": (dict(condition="c", abortfile="a"), RUNINFO, ("invalid_operation", " abort "),
              lambda ctx: (ctx.runinfo.abort.condition, ctx.runinfo.abort.abortfile) == ("c", "a")),
    "pause": (dict(condition="c", pausefile="p"), RUNINFO, ("invalid_operation", " pause "),
              lambda ctx: (ctx.runinfo.pauses[-1].condition, ctx.runinfo.pauses[-1].pausefile) == ("c", "p")),
    "unpause": ({}, RUNINFO, ("invalid_operation", " unpause "), lambda ctx: ctx.runinfo is not None),
    "abort_testsuite": (dict(time="t", type="x"), {"suite"}, ("invalid_operation", " abort testsuite "),
                        lambda ctx: (ctx.abort.time, ctx.abort.type) == ("t", "x")),
    "set_sectiontype": (dict(unittest=False), ANY, None, None),
}

TEMPLATES = {"invalid_operation": "INVALID_OPERATION. Cannot '%s' in %s.",
             "no_runinfo": "NO_RUNINFO. The current context %s does not have runinfo section.",
             "no_initinfo": "NO_INITINFO. The current context %s does not have initinfo section."}


@pytest.fixture(scope="module", params=["strict", "lenient"])
def served(request, tmp_path_factory):
    """A server object served from a thread, in one mode, with its run; its state is read directly."""
    with serve_in_thread(str(tmp_path_factory.mktemp("logs")), mode=request.param) as running:
        yield request.param, running, Run(running.corvane)


def refusal_text(refusal, ctx):
    request_type, operation = refusal
    values = (operation, ctx) if operation is not None else (ctx,)
    return TEMPLATES[request_type] % values


@pytest.mark.parametrize("context", CONTEXTS)
@pytest.mark.parametrize("setter", list(SETTERS))
def test_acceptance(served, setter, context):
    mode, running, tree = served
    members, takers, refusal, action = SETTERS[setter]
    client, ctx = tree.place(context)
    proxy = running.proxy()
    warnings = len(log_lines(tree.server, "WARNING"))
    size = proxy.get_stack_size({})
    call = getattr(proxy, setter)
    if setter == "set_ancestor_initinfo" and context == "none":
        with pytest.raises(xmlrpc.client.Fault) as info:
            call(client.struct(**members))
        assert info.value.faultCode == 1
        assert info.value.faultString == ("<class 'StopIteration'>:Object: None doesn't have parent on this level,"
                                          " max level reached: 0")
    elif context in takers:
        assert call(client.struct(**members)) is None
        assert action is None or action(ctx)
        assert len(log_lines(tree.server, "WARNING")) == warnings
    else:
        message = refusal_text(refusal, ctx)
        if mode == "strict":
            with pytest.raises(xmlrpc.client.Fault) as info:
                call(client.struct(**members))
            assert info.value.faultCode == 111
            assert info.value.faultString == "In process %s on %s: %s" % (client.pid, client.host, message)
        else:
            assert call(client.struct(**members)) is None
        assert log_lines(tree.server, "WARNING")[warnings:] == [message]
    # No setter terminates its client or changes a stack.
    assert proxy.set_sectiontype(client.struct(unittest=False)) is None
    assert proxy.get_stack_size({}) == size


# ---------------------------------------------------------------------------
# What the setters change in the tree (in process).

def test_attributes_of_the_suite(tree):
    client, suite = tree.place("suite")
    tree.server.set_attribute(client.struct(jestrels=["/a.tgz", "/b.tgz"], archivefile="/arch.zip"))
    assert [j.location for j in suite.jestrels] == ["/a.tgz", "/b.tgz"] and suite.archivefile == "/arch.zip"


@pytest.mark.parametrize("kind", ["handler", "handler_in_section"])
def test_a_handler_keeps_one_run_information_record(tree, kind):
    client, handler = tree.place(kind)
    assert handler.runinfo is None
    tree.server.add_pivrin(client.struct(name="n1", value="v1"))
    record = handler.runinfo
    tree.server.add_pivrin(client.struct(name="n2", value="v2"))
    tree.server.pause(client.struct(condition="c", pausefile="p"))
    tree.server.unpause(client.struct())
    tree.server.set_runinfo(client.struct(comment="done"))
    assert handler.runinfo is record
    assert [p.value for p in record.pivrins] == ["v1", "v2"]
    assert [(p.condition, p.isstopped()) for p in record.pauses] == [("c", True)]


def test_user_values_aborts_and_pauses_reach_the_run_information(tree):
    client, case = tree.place("case")
    tree.server.add_pivrin(client.struct(name="n", value="v"))
    tree.server.abort(client.struct(condition="c", abortfile="a"))
    tree.server.pause(client.struct(condition="pc", pausefile="pf"))
    assert not case.runinfo.pauses[0].isstopped()
    tree.server.unpause(client.struct())
    assert [(p.attrs["name"], p.value) for p in case.runinfo.pivrins] == [("n", "v")]
    assert (case.runinfo.abort.condition, case.runinfo.abort.abortfile) == ("c", "a")
    assert case.runinfo.pauses[0].isstopped()


def test_init_information_of_the_clean(tree):
    client, clean = tree.place("clean")
    tree.server.set_initinfo(client.struct(script="aScript", pargs="pargs"))
    tree.server.set_runinfo(client.struct(comment="aComment"))
    assert (clean.initinfo.script, clean.initinfo.pargs) == ("aScript", "pargs")


def test_init_information_of_a_test_case(tree):
    """The thirteen members the job runner sends for its test case."""
    client, case = tree.place("case")
    tree.server.set_initinfo(client.struct(
        name="initinfo_name", description="initinfo_description", fwversion="initinfo_fwversion",
        hwversion="initinfo_hwversion", swversion="initinfo_swversion", tstversion="initinfo_tstversion",
        interface="initinfo_interface", platform="platform", pargs="initinfo_pargs", jov="initinfo_jov",
        logfile=dict(begin="55", size="10"), xref=dict(file="/init/info/file", line=30),
        id=dict(variance="id_variance", testplan="id_testplan")))
    info = case.initinfo
    assert (info.name, info.description, info.fwversion, info.hwversion, info.swversion, info.tstversion,
            info.platform, info.pargs) == ("initinfo_name", "initinfo_description", "initinfo_fwversion",
                                           "initinfo_hwversion", "initinfo_swversion", "initinfo_tstversion",
                                           "platform", "initinfo_pargs")
    assert (info.xref.file, info.xref.line) == ("/init/info/file", 30)
    assert (info.logfile.attrs["begin"], info.logfile.attrs["size"]) == ("55", "10")


@pytest.mark.parametrize("generations, reached", [(0, "case"), (1, "script"), (2, None), (3, "suite")])
def test_ancestor_init_information(tree, generations, reached):
    client, case = tree.place("case")
    script = case.get_parent()
    target = {"case": case, "script": script, "suite": tree.suite}.get(reached)
    struct = client.struct(generations=generations, pargs="-x", user="u")
    if target is None:  # the job execution holds no init info
        with pytest.raises(InvalidOperationError, match="NO_INITINFO. The current context Testcase"):
            tree.server.set_ancestor_initinfo(struct)
    else:
        tree.server.set_ancestor_initinfo(struct)
        assert (target.initinfo.user == "u") if reached == "suite" else (target.initinfo.pargs == "-x")
    assert "generations" not in struct  # removed before anything is passed on


@pytest.mark.parametrize("kind, generations, text", [
    ("none", 1, "Object: None doesn't have parent on this level, max level reached: 0"),
    ("suite", 2, "Object: testsuite doesn't have parent on this level, max level reached: 1"),
])
def test_ancestor_beyond_the_top(tree, kind, generations, text):
    client, _ = tree.place(kind)
    with pytest.raises(StopIteration) as info:
        tree.server.set_ancestor_initinfo(client.struct(generations=generations))
    assert str(info.value) == text


def test_kvl_of_the_suite(tree):
    client, suite = tree.place("suite")
    tree.server.add_kvl_packages(client.struct(packages=[["aLinkPackage", "1.1"], ["quennic", "1.2"]]))
    tree.server.set_kvl(client.struct(path="/aPath/", version="5.3.0", packages=[["aPackage", "1.0"]]))
    kvl = suite.initinfo.kvl
    assert (kvl.path, kvl.version) == ("/aPath/", "5.3.0")
    assert [(p.name, p.version) for p in kvl.packages] == [("aLinkPackage", "1.1"), ("quennic", "1.2"),
                                                           ("aPackage", "1.0")]


@pytest.mark.parametrize("kind", ["suite", "script"])
def test_summary_counters_are_stored_as_given(tree, kind):
    client, ctx = tree.place(kind)
    tree.server.set_summary(client.struct(passed=1, failed="4", skipped=1))
    assert (ctx.summary.passed, ctx.summary.failed, ctx.summary.skipped) == (1, "4", 1)


def test_two_checkpoints_of_one_name(tree):
    client, section = tree.place("section")
    tree.server.add_checkpoint(client.struct(name="cp", result="Pass"))
    tree.server.add_checkpoint(client.struct(name="cp", result="Fail"))
    assert [(c.name, c.result) for c in section.checkpoints] == [("cp", "Pass"), ("cp", "Fail")]


def test_an_empty_suite_abort(tree):
    client, suite = tree.place("suite")
    tree.server.abort_testsuite(client.struct())
    assert (suite.abort.time, suite.abort.type) == ("", "")


def test_the_section_type_is_one_flag_for_every_client(tree):
    setter, _ = tree.place("none")
    client, section = tree.place("section")
    script = tree.stack(client.parent)[0]
    tree.server.set_sectiontype(setter.struct(unittest=True))
    tree.server.set_result(client.struct(result=dict(mode="auto", value="passed")))
    tree.server.set_sectiontype(setter.struct(unittest=False))
    tree.server.set_result(client.struct(result=dict(mode="auto", value="passed")))
    assert script.summary.passed == 1 and tree.suite.summary.passed == 1


def test_print_client_tree(server_object, capsys):
    server = server_object
    assert server.print_client_tree({}) is None
    assert capsys.readouterr().out == "Empty ClientsTree\n"
    tree = Run(server)
    client, _ = tree.place("case")
    server.print_client_tree(None)
    out = capsys.readouterr().out
    assert out.startswith("Client (testhost, 1, stack [])\n\tClient (testhost, 2, stack [TestSuite])\n")
    assert out.endswith("\t\t\t\tClient (testhost, %s, stack [])\n\n" % client.pid)  # the dump, then a line end


# ---------------------------------------------------------------------------
# Switches and limits of the held suite.

SWITCHES = [
    ("rerun", "rerun"), ("uniquetid", "uniquetid"), ("sort", "report.sort"), ("outofrange", "report.outofrange"),
    ("uniquesuites", "report.uniquesuites"), ("alignment", "report.qav.alignment"),
    ("traceback", "report.qav.traceback")]


def option(server, path):
    value = server._tavrin.testsuite.initinfo.params
    for name in path.split("."):
        value = getattr(value, name)
    return value


@pytest.mark.parametrize("parameter", [{}, None, 7, "x", [1]])
@pytest.mark.parametrize("name, path", SWITCHES)
def test_switches_take_one_parameter_of_any_kind(served, name, path, parameter):
    mode, running, tree = served
    proxy = running.proxy()  # the caller never registered
    assert getattr(proxy, "enable_" + name)(parameter) is None
    assert option(tree.server, path) is True
    assert getattr(proxy, "disable_" + name)(parameter) is None
    assert option(tree.server, path) is False


def test_count_common_result_summary_has_a_disable_switch_only(served):
    mode, running, tree = served
    proxy = running.proxy()
    assert proxy.disable_count_common_result_summary({}) is None
    assert option(tree.server, "report.count_common_result_summary") is False
    assert "enable_count_common_result_summary" not in proxy.system.listMethods()
    tree.suite.initinfo.params.report.count_common_result_summary = True


@pytest.mark.parametrize("params", [(), ({}, {})])
def test_a_switch_with_another_number_of_parameters(served, params):
    mode, running, tree = served
    with pytest.raises(xmlrpc.client.Fault) as info:
        running.proxy().enable_sort(*params)
    assert info.value.faultCode == 1


def test_qav_writes_a_switched_off_option(server_object):
    server = server_object
    server.enable_alignment({})
    server.disable_alignment({})
    qav = server._tavrin.testsuite.initinfo.params.report.qav
    assert (qav.alignment, qav.traceback) == (False, None)
    xml = qav.to_xml()
    assert "<alignment>0</alignment>" in xml and "traceback" not in xml


@pytest.mark.parametrize("struct, errors, jobs", [
    ({}, 10, -1), ({"errors": 0}, 0, -1), ({"errors": None, "jobs": 3}, None, 3), ({"jobs": True}, 10, True),
    ({"errors": 5, "clienthost": "h", "pid": "1"}, 5, -1)])
def test_set_max(server_object, struct, errors, jobs):
    server = server_object
    assert server.set_max(struct) is None
    limits = server._tavrin.testsuite.initinfo.params.max
    assert (limits.errors, limits.jobs) == (errors, jobs)


@pytest.mark.parametrize("parameter", [{"errors": 5, "jobs": "4"}, {"errors": "5"}, None, 3, "errors"])
def test_set_max_refusals_change_nothing(served, parameter):
    mode, running, tree = served
    limits = tree.suite.initinfo.params.max
    before = (limits.errors, limits.jobs)
    with pytest.raises(xmlrpc.client.Fault) as info:
        running.proxy().set_max(parameter)
    assert info.value.faultCode == 1 and (limits.errors, limits.jobs) == before


def test_options_set_before_the_suite_starts_are_lost(threaded_server):
    running = threaded_server()
    proxy = running.proxy()
    proxy.enable_sort({})
    proxy.set_max({"errors": 3})
    params = lambda: running.corvane._tavrin.testsuite.initinfo.params
    assert (params().report.sort, params().max.errors) == (True, 3)
    runner = Client("1")
    runner.register(proxy)
    proxy.start_testsuite(runner.struct(name="job", submitter="sub", user="usr", archivefile=""))
    assert (params().report.sort, params().max.errors) == (False, 10)
    proxy.enable_sort(None)
    assert params().report.sort is True
