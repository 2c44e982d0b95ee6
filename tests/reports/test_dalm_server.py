"""The test-management operations of the server: settings, result records, the records of the run and the
export, over loopback (a forked server, or one served from a thread where the test reads its state)."""
import datetime
import json
import os
import subprocess
import sys
import textwrap
import xmlrpc.client

import pytest

from serverfixture import Client, held_server_object, start_server
from zelto.brenmor.dalm import GlobalRecord, ResultRecord, SummaryRecord
from zelto.tavrin import LoggingMode, corvane
from zelto.tavrin.clean import Clean
from zelto.tavrin.dalm.gavrel import DalmAttribute
from zelto.tavrin.testscript import TestScript as Script

T0 = datetime.datetime(2024, 3, 5, 13, 2, 1, 250000)
ARCHIVE = "/archive/nightly.tgz"
DALM_OPERATIONS = ["set_dalmextra", "set_dalm", "generate_dalm_report", "generate_dalm_results",
                   "get_dalm_resultrecord"]
RECORD_FIELDS = ["descr", "id", "starttime", "stoptime", "logfile", "name", "pargs", "result", "script",
                 "script_version", "swversion", "hwversion", "fwversion", "tstversion", "diag"]


def at(seconds):
    return T0 + datetime.timedelta(seconds=seconds)


def timed(element, start, stop):
    element.starttime, element.stoptime = at(start), at(stop)
    return element


def diag(node, *lines):
    node.runinfo.diags.items.extend(lines)
    return node


def build_run(server, stopped=True):
    """On server._tavrin: suite "nightly" with one script holding tc1 (subtests st1, st2 with variance alpha;
    sections S and S2 with nested steps) and tc2. Returns the elements by name."""
    suite = server._tavrin.testsuite
    suite.archivefile = ARCHIVE
    suite.start()
    suite.initinfo.set_args(name="nightly", jobid="job-7", submitter="ann", user="ann")
    suite.initinfo.testbed = "bed-1"
    suite.initinfo.kvl.version = "9.1"
    suite.initinfo.params.cli = "run --all"
    suite.dalm.set_args(dnsname="dalmdb")
    suite.starttime = at(0)
    ambrel = suite.ambrel
    ambrel.set_parent(suite)
    ambrel.start()
    script = Script("/logs/s.log", LoggingMode.SingleFile)
    ambrel.add_testscript(script, "T-1")
    script.set_parent(ambrel)
    script.initinfo.script.path, script.initinfo.script.version = "/scripts/s.py", "1.2"

    tc1 = script.add_testcase(tcid="tc1", name="first", description="the first", logfilepath="/logs/s.log",
                              clienthost="h", pid="1")
    tc1.set_parent(script)
    tc1.initinfo.id.variance = "v9"  # never appended to a test case's identifier
    tc1.initinfo.pargs = "-x 1"
    tc1.initinfo.swversion = "sw3"
    tc1.result.value = "failed"
    diag(tc1, "own")  # the test's own diagnostics are not part of its lines
    s = tc1.add_thessik(sectionid="S", logfilepath="/logs/s.log", clienthost="h", pid="1")
    s.set_parent(tc1)
    a = s.add_quorra(id="A", name="A")
    a.set_parent(s)
    for name in ("A1", "A2"):
        diag(a.add_quorra(id=name, name=name), name).set_parent(a)
    diag(a, "A")
    b = diag(s.add_quorra(id="B", name="B"), "B")
    b.set_parent(s)
    diag(s, "s")
    s2 = diag(tc1.add_thessik(sectionid="S2", logfilepath="/logs/s.log", clienthost="h", pid="1"), "t")
    s2.set_parent(tc1)
    c = diag(s2.add_quorra(id="C", name="C"), "C")
    c.set_parent(s2)

    st1 = tc1.add_subtest(subtcid="st1", logfilepath="/logs/s.log", clienthost="h", pid="1")
    st1.set_parent(tc1)
    st1.initinfo.pargs = ""
    sub_section = diag(st1.add_thessik(sectionid="SS", logfilepath="/logs/s.log", clienthost="h", pid="1"), "sub")
    sub_section.set_parent(st1)
    st2 = tc1.add_subtest(subtcid="st2", logfilepath="/logs/s.log", clienthost="h", pid="1")
    st2.set_parent(tc1)
    st2.initinfo.id.variance = "alpha"
    tc2 = script.add_testcase(tcid="tc2", logfilepath="/logs/s.log", clienthost="h", pid="1")
    tc2.set_parent(script)
    tc2.result.value = "passx"
    for element in (st1, st2, tc1, tc2, s, s2, a, b, c, script, ambrel):
        element.stop()
    for i, test in enumerate((st1, st2, tc1, tc2)):
        timed(test, 10 * i, 10 * i + 5)
        test.initinfo.logfile.filepath = "/logs/s.log"
    summary = suite.summary
    summary.passed, summary.passx, summary.failed, summary.blocked = 3, 1, 2, 1
    summary.errored, summary.never_ran = 1, 5
    if stopped:
        suite.stop()
        suite.stoptime = at(3600)
    return dict(suite=suite, ambrel=ambrel, script=script, tc1=tc1, tc2=tc2, st1=st1, st2=st2, S=s, A=a, A1=a.quorras[0])


# ---------------------------------------------------------------- records, in process


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    with held_server_object(str(tmp_path_factory.mktemp("logs"))) as server:
        elements = build_run(server)
        elements["tc1"].set_dalmextra(owner="qa", result="skip")
        yield server, elements


def test_result_record_of_a_test_case(records):
    server, e = records
    record = server.get_dalm_resultrecord(e["tc1"])
    assert isinstance(record, ResultRecord)
    assert list(record.fields.items()) == [
        ("descr", "the first"), ("id", "tc1"), ("starttime", "2024-03-05 13:02:21"),
        ("stoptime", "2024-03-05 13:02:26"), ("logfile", "/logs/s.log"), ("name", "first"),
        ("pargs", "-x 1"), ("result", "SKIP"), ("script", "/scripts/s.py"), ("script_version", "1.2"),
        ("swversion", "sw3"), ("hwversion", e["tc1"].initinfo.hwversion),
        ("fwversion", e["tc1"].initinfo.fwversion), ("tstversion", e["tc1"].initinfo.tstversion),
        ("diag", "A1\nA2\nA\nB\ns\nC\nt"), ("owner", "QA"),
    ]


@pytest.mark.parametrize(
    "name, id, pargs, result, diag",
    [
        ("st1", "tc1.st1", "", "UNKNOWN", "sub"),
        ("st2", "tc1.st2(alpha)", "", "UNKNOWN", ""),
        ("tc2", "tc2", "", "PASSX", ""),
    ],
)
def test_result_record_fields(records, name, id, pargs, result, diag):
    server, e = records
    fields = server.get_dalm_resultrecord(e[name]).fields
    assert list(fields) == RECORD_FIELDS
    assert (fields["id"], fields["pargs"], fields["result"], fields["diag"]) == (id, pargs, result, diag)
    assert fields["script"] == "/scripts/s.py"  # a subtest's script is its test case's


@pytest.mark.parametrize("element", ["S", "A", "suite", "script"])
def test_result_record_of_anything_else_fails(records, element):
    server, e = records
    with pytest.raises(TypeError, match="test case or a subtest"):
        server.get_dalm_resultrecord(e[element])


def test_diagnostic_walk_is_bounded_by_nothing_but_the_tree(records):
    # A chain of nested steps far deeper than the interpreter's recursion limit.
    server, e = records
    tc = e["script"].add_testcase(tcid="deep", logfilepath="/l", clienthost="h", pid="1")
    depth = sys.getrecursionlimit() * 3
    try:
        tc.set_parent(e["script"])
        timed(tc, 0, 1)
        node = tc.add_thessik(sectionid="D", logfilepath="/l", clienthost="h", pid="1")
        for i in range(depth):
            node = diag(node.add_quorra(id=str(i), name=str(i)), str(i))
        fields = server.get_dalm_resultrecord(tc).fields
    finally:
        e["script"].testcases.remove(tc)
    assert fields["diag"] == "\n".join(str(i) for i in reversed(range(depth)))


def test_non_text_diagnostic_fails(records):
    server, e = records
    items = e["A"].quorras[1].runinfo.diags.items
    items.append(7)
    try:
        with pytest.raises(TypeError):
            server.get_dalm_resultrecord(e["tc1"])
    finally:
        items.pop()


def test_records_of_the_run(records):
    server, e = records
    g, results, s = server.generate_dalm_results()
    assert isinstance(g, GlobalRecord) and isinstance(s, SummaryRecord)
    assert g.fields == {"test_suite": "nightly", "custom_attr_c": {"archive_file": ARCHIVE}}
    assert [r["id"] for r in results] == ["tc1.st1", "tc1.st2(alpha)", "tc1", "tc2"]
    assert list(s.fields.items()) == [
        ("kvl_user", "ann"), ("kvl_version", "9.1"), ("cli_arguments", "run --all"), ("test_bed", "bed-1"),
        ("suite_file_name", "job-7"), ("submitter", "ann"), ("test_host", os.uname().nodename),
        ("arch_file", ARCHIVE), ("start_time", "Mar-05-24 13:02:01"), ("num_scripts", 8),
        ("num_successes", 4), ("num_failures", 2), ("num_aborted", 0), ("num_never_ran", 1),
        ("num_crashes", 1), ("num_pauses", 0), ("num_reloads", 0), ("num_skipped", 0),
        ("end_time", "Mar-05-24 14:02:01"),
    ]


def attribute(name, value):
    a = DalmAttribute()
    a.attrs["name"], a.value = name, value
    return a


@pytest.mark.parametrize(
    "attributes, expected",
    [
        ([("a", "1"), ("b", "2"), ("a", "3")],
         [("test_suite", "nightly"), ("a", "3"), ("b", "2"), ("custom_attr_c", {"archive_file": ARCHIVE})]),
        ([("test_suite", "renamed"), ("custom_attr_c", {"owner": "qa"})],
         [("test_suite", "renamed"), ("custom_attr_c", {"owner": "qa", "archive_file": ARCHIVE})]),
        ([("custom_attr_c", {"archive_file": "mine"}), ("z", "9")],
         [("test_suite", "nightly"), ("custom_attr_c", {"archive_file": "mine"}), ("z", "9")]),
    ],
)
def test_global_record_attributes(records, attributes, expected):
    server, e = records
    held = e["suite"].dalm.attributes
    held[:] = [attribute(n, v) for n, v in attributes]
    try:
        g, _, _ = server.generate_dalm_results()
    finally:
        held[:] = []
    assert list(g.fields.items()) == expected


def test_custom_attr_c_given_as_text_fails(records):
    server, e = records
    e["suite"].dalm.attributes[:] = [attribute("custom_attr_c", "text")]
    try:
        with pytest.raises(AttributeError):
            server.generate_dalm_results()
    finally:
        e["suite"].dalm.attributes[:] = []


@pytest.mark.parametrize("passed, outcome", [("3", 8), (" 3 ", 8), ("three", ValueError), (3.9, 8)])
def test_counters_are_summed_as_integers(records, passed, outcome):
    server, e = records
    summary = e["suite"].summary
    summary.passed = passed
    try:
        if outcome is ValueError:
            with pytest.raises(ValueError):
                server.generate_dalm_results()
        else:
            assert server.generate_dalm_results()[2]["num_scripts"] == outcome
    finally:
        summary.passed = 3


def test_suite_without_scripts(server_object):
    server = server_object
    suite = server._tavrin.testsuite
    suite.start()
    suite.stop()
    g, results, s = server.generate_dalm_results()
    assert results == [] and s["num_scripts"] == 0
    assert g.fields == {"test_suite": "", "custom_attr_c": {"archive_file": ""}}


# ---------------------------------------------------------------- settings, over the wire


class Contexts:
    """Clients of a served Corvane, each with its own context stack, under a root client without one."""

    def __init__(self, server, elements):
        self.server = server
        self.root = Client("100")
        self.root.register(server)
        self.clients = {}
        stacks = dict(
            tc=["suite", "ambrel", "script", "tc1"], st=["suite", "ambrel", "script", "tc1", "st2"],
            section=["suite", "ambrel", "script", "tc1", "S"], script=["suite", "ambrel", "script"],
            suite=["suite"], step=["suite", "ambrel", "script", "tc1", "S", "A", "A1"], clean=["clean"],
            none=[],
        )
        clean = Clean()
        for i, (name, path) in enumerate(stacks.items()):
            c = Client(str(200 + i), self.root)
            c.register(server)
            for ctx in path:
                server._push_context(clean if ctx == "clean" else elements[ctx], c.host, c.pid)
            self.clients[name] = c
        self.clean = clean


@pytest.fixture
def served(threaded_server, server_object):
    server = server_object
    elements = build_run(server)
    running = threaded_server(server)
    return running, running.proxy(), elements, Contexts(server, elements)


def test_set_dalmextra_on_a_test_case(served):
    _, proxy, e, ctx = served
    tc = ctx.clients["tc"]
    assert proxy.set_dalmextra(tc.struct()) is None
    assert e["tc1"].dalmextra == {}
    proxy.set_dalmextra(tc.struct(input_a="value_a"))
    assert e["tc1"].dalmextra == {"input_a": "VALUE_A"}
    proxy.set_dalmextra(tc.struct(input_a="x", input_b="y\u00e9"))
    assert list(e["tc1"].dalmextra.items()) == [("input_a", "X"), ("input_b", "Y\u00c9")]
    assert proxy.set_dalmextra(ctx.clients["st"].struct(owner="qa")) is None
    assert e["st2"].dalmextra == {"owner": "QA"}


def test_set_dalmextra_non_text_value_keeps_earlier_members(served):
    _, proxy, e, ctx = served
    with pytest.raises(xmlrpc.client.Fault) as info:
        proxy.set_dalmextra(ctx.clients["tc"].struct(a="x", b=5, c="y"))
    assert info.value.faultCode == 1
    assert e["tc1"].dalmextra == {"a": "X"}


@pytest.mark.parametrize(
    "where, shown",
    [("section", "Thessik(tag='section', name='S')"), ("script", None), ("suite", None)],
)
@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_set_dalmextra_outside_a_test(served, where, shown, mode):
    running, proxy, e, ctx = served
    proxy.set_mode({"mode": mode})
    client = ctx.clients[where]
    current = running.corvane._get_current_context(client.host, client.pid)
    message = "INVALID_OPERATION. Cannot ' set custom dalm attributes ' in %s." % current
    if shown:
        assert str(current) == shown
    if mode == "strict":
        with pytest.raises(xmlrpc.client.Fault) as info:
            proxy.set_dalmextra(client.struct(a="x"))
        assert info.value.faultCode == 111
        assert info.value.faultString == "In process %s on %s: %s" % (client.pid, client.host, message)
    else:
        assert proxy.set_dalmextra(client.struct(a="x")) is None
    assert message in running.log_text()
    assert [e[name].dalmextra for name in ("tc1", "tc2", "st1", "st2")] == [None] * 4


SETTINGS = dict(dnsname="db.example", post={"status": "queued", "cmd": "upload"}, bgPost=True,
                attributes=[{"name": "a", "value": "1"}, {"name": "b", "value": "\u00e9"}])


@pytest.mark.parametrize("where", ["suite", "step"])
def test_set_dalm_reaches_the_suite(served, where):
    _, proxy, e, ctx = served
    assert proxy.set_dalm(ctx.clients[where].struct(**SETTINGS)) is None
    dalm = e["suite"].dalm
    assert dalm.dnsname == "db.example" and dalm.bgPost is True
    assert (dalm.post.status, dalm.post.cmd) == ("queued", "upload")
    assert [(a.attrs["name"], a.value) for a in dalm.attributes] == [("a", "1"), ("b", "\u00e9")]


@pytest.mark.parametrize("where", ["clean", "none"])
@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_set_dalm_without_a_suite_on_the_path(served, where, mode):
    running, proxy, e, ctx = served
    proxy.set_mode({"mode": mode})
    client = ctx.clients[where]
    shown = str(ctx.clean) if where == "clean" else "None"
    message = "INVALID_OPERATION. Cannot ' set dalm ' in %s." % shown
    if mode == "strict":
        with pytest.raises(xmlrpc.client.Fault) as info:
            proxy.set_dalm(client.struct(dnsname="x"))
        assert (info.value.faultCode, info.value.faultString) == (
            111, "In process %s on %s: %s" % (client.pid, client.host, message))
    else:
        assert proxy.set_dalm(client.struct(dnsname="x")) is None
    assert message in running.log_text()
    assert e["suite"].dalm.dnsname == "dalmdb"


@pytest.mark.parametrize(
    "op, struct, code",
    [
        ("set_dalm", dict(clienthost="testhost"), 1),  # no pid
        ("set_dalmextra", dict(clienthost="testhost", pid=7), 1),  # pid not text
        ("set_dalm", dict(clienthost="testhost", pid="999"), 108),  # not registered
        ("set_dalm", dict(clienthost="testhost", pid="204", attributes="not a list"), 1),  # the record refuses
    ],
)
def test_settings_refusals(served, op, struct, code):
    _, proxy, e, ctx = served
    assert ctx.clients["suite"].pid == "204"
    with pytest.raises(xmlrpc.client.Fault) as info:
        getattr(proxy, op)(struct)
    assert info.value.faultCode == code
    assert e["suite"].dalm.dnsname == "dalmdb"


def test_records_travel_as_their_instance_dictionaries(served):
    _, proxy, e, ctx = served
    g, results, s = proxy.generate_dalm_results()
    assert g == {"fields": {"test_suite": "nightly", "custom_attr_c": {"archive_file": ARCHIVE}}}
    assert [r["fields"]["id"] for r in results] == ["tc1.st1", "tc1.st2(alpha)", "tc1", "tc2"]
    assert s["fields"]["num_scripts"] == 8
    with pytest.raises(xmlrpc.client.Fault) as info:
        proxy.get_dalm_resultrecord({"id": "tc1"})
    assert info.value.faultCode == 1


# ---------------------------------------------------------------- the export, over a forked server


SUITE_CLIENT = Client("300")


def prepare_export(server):
    """The run, and a client whose context is the suite (for set_dalm over the wire)."""
    elements = build_run(server)
    SUITE_CLIENT.register(server)
    server._push_context(elements["suite"], SUITE_CLIENT.host, SUITE_CLIENT.pid)


@pytest.fixture(scope="module")
def exporter(tmp_path_factory):
    logsdir = str(tmp_path_factory.mktemp("export") / "logs")
    with start_server(logsdir, prepare=prepare_export) as running:
        yield running, logsdir


def import_log(logsdir, prefix):
    path = os.path.join(logsdir, prefix + ".results.import.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


@pytest.mark.parametrize(
    "struct, prefix, reply, imported",
    [
        (None, "dalm", None, None),
        ({"filename": "run7"}, "run7", None, None),
        ({"filename": "p1", "post": True, "clienthost": "h", "pid": "1"}, "p1", True,
         dict(database="dalmdb", user="ann", kex_commands_file=None, folder=None, config_id=None,
              importer_options=None, named={})),
        ({"filename": "p2", "post": 1, "dns": "", "dalm_user": "", "folder": "f", "config_id": 4,
          "kex_commands_file": "k", "importer_options": ["-q"], "project": "proj", "clienthost": "h", "pid": "1"},
         "p2", True, dict(database="dalmdb", user="ann", kex_commands_file="k", folder="f", config_id=4,
                          importer_options=["-q"], named={"project": "proj"})),
        ({"filename": "p3", "post": True, "dns": "other", "dalm_user": "bob", "path": "/x", "user": "u"}, "p3",
         True, dict(database="other", user="bob", kex_commands_file=None, folder=None, config_id=None,
                    importer_options=None, named={"path": "/x", "user": "u"})),
        ({"filename": "n0", "post": 0, "project": "proj"}, "n0", None, None),
        ({"filename": "n1", "post": False}, "n1", None, None),
        ({"filename": "n2", "post": ""}, "n2", None, None),
        ({"filename": "n3", "post": [], "dns": "x"}, "n3", None, None),
        ({"filename": ".", "post": False}, ".", None, None),
        ({"filename": "..", "post": False}, "..", None, None),
    ],
    ids=["no-struct", "run7", "post", "fallbacks-and-members", "named", "post-0", "post-false", "post-empty",
         "post-empty-array", "dot", "dotdot"],
)
def test_export_requests(exporter, struct, prefix, reply, imported):
    running, logsdir = exporter
    proxy = running.proxy()
    result = proxy.generate_dalm_report() if struct is None else proxy.generate_dalm_report(struct)
    assert result is reply
    with open(os.path.join(logsdir, prefix + ".results"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[0] == "# dalm results 1" and lines[1].startswith("global\t{\"test_suite\": \"nightly\"")
    assert [json.loads(line.split("\t")[1])["id"] for line in lines[2:6]] == ["tc1.st1", "tc1.st2(alpha)", "tc1",
                                                                            "tc2"]
    log = import_log(logsdir, prefix)
    if imported is None:
        assert log == []
    else:
        (entry,) = log
        assert entry["results_file"] == logsdir + "/" + prefix + ".results"
        assert entry["outcome"] == "accepted"
        assert {k: entry[k] for k in imported} == imported
        assert "Uploading results to DALM. Might take some time..." in running.log_text()


def test_export_importer_refuses(exporter):
    running, logsdir = exporter
    proxy = running.proxy()
    proxy.set_dalm(SUITE_CLIENT.struct(dnsname=""))
    try:
        assert proxy.generate_dalm_report({"filename": "r1", "post": True, "project": "p"}) is False
    finally:
        proxy.set_dalm(SUITE_CLIENT.struct(dnsname="dalmdb"))
    assert os.path.exists(os.path.join(logsdir, "r1.results"))
    (entry,) = import_log(logsdir, "r1")
    assert (entry["database"], entry["outcome"]) == ("", "refused: no database name given")
    log = running.log_text()
    assert "Uploading results to DALM. Might take some time..." in log
    assert "no database name" not in log  # the failed upload is logged nowhere


def test_export_path_is_a_plain_join(server_factory, tmp_path):
    logsdir = str(tmp_path / "logs") + "/"
    running = server_factory(prepare=build_run, logsdir=logsdir)
    assert running.proxy().generate_dalm_report({"post": True}) is True
    running.stop()
    (entry,) = import_log(logsdir, "dalm")
    assert entry["results_file"] == str(tmp_path / "logs") + "//dalm.results"
    assert os.path.exists(entry["results_file"])


def test_export_of_a_suite_never_stopped(server_factory, logsdir):
    running = server_factory(prepare=lambda server: build_run(server, stopped=False))
    with pytest.raises(xmlrpc.client.Fault) as info:
        running.proxy().generate_dalm_report({"post": True})
    assert info.value.faultCode == 1
    assert "Exception" in running.log_text()  # log_it's record of the failure
    running.stop()
    assert sorted(os.listdir(logsdir)) == ["tavrin.log"]


def test_export_refuses_nul_in_prefix(records):
    server, e = records
    before = sorted(os.listdir(server._logsdir))
    with pytest.raises(ValueError, match="plain file name"):
        server.generate_dalm_report({"filename": "x\0y", "post": True})
    assert sorted(os.listdir(server._logsdir)) == before


@pytest.mark.parametrize("prefix", ["a/b", "../x", "/abs", "x/"])
def test_export_refuses_prefixes_that_are_paths(exporter, prefix, tmp_path):
    running, logsdir = exporter
    before = {d: sorted(os.listdir(d)) for d in (logsdir, os.path.dirname(logsdir))}
    with pytest.raises(xmlrpc.client.Fault) as info:
        running.proxy().generate_dalm_report({"filename": prefix, "post": True})
    assert info.value.faultCode == 1
    assert "ValueError" in info.value.faultString and repr(prefix) in info.value.faultString
    assert {d: sorted(os.listdir(d)) for d in before} == before


# ---------------------------------------------------------------- without the package

WITHOUT_PACKAGE = textwrap.dedent(
    """
    import json, sys, tempfile, xmlrpc.client
    sys.modules[{blocked!r}] = None
    sys.path.insert(0, {tests!r})
    from serverfixture import ThreadedServer, new_server_object
    from zelto.tavrin import corvane
    names = {names!r}
    served = ThreadedServer(new_server_object(tempfile.mkdtemp()))
    try:
        proxy = served.proxy()
        faults = []
        for name in names:
            try:
                getattr(proxy, name)({{}})
            except xmlrpc.client.Fault as fault:
                faults.append(fault.faultCode)
        listed = proxy.system.listMethods()
        print(json.dumps(dict(
            attrs=[hasattr(corvane.Corvane, name) for name in names],
            listed=[name for name in names if name in listed],
            faults=faults,
            others=[proxy.test_connection(), proxy.get_stack_size({{}}), "set_mode" in listed],
            table=[row[0] for row in corvane._OPERATIONS if row[0] in names],
        )))
    finally:
        served.stop()
    """
)


@pytest.mark.parametrize("blocked", ["zelto.brenmor.dalm", "zelto.brenmor.dalm.utils"])
def test_server_without_the_package(blocked):
    code = WITHOUT_PACKAGE.format(blocked=blocked, tests=os.path.dirname(os.path.dirname(__file__)),
                                  names=DALM_OPERATIONS)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout.splitlines()[-1])
    assert result == dict(attrs=[False] * 5, listed=[], faults=[1] * 5, others=[True, 0, True], table=[])


def test_server_with_the_package_lists_the_operations():
    assert all(hasattr(corvane.Corvane, name) for name in DALM_OPERATIONS)
    assert [row for row in corvane._OPERATIONS if row[0] in DALM_OPERATIONS] == [
        ("set_dalmextra", True, False, True), ("set_dalm", True, False, True),
        ("generate_dalm_report", True, True, True), ("generate_dalm_results", True, False, True),
        ("get_dalm_resultrecord", True, False, True)]
    assert corvane.write_dalm_file.__module__ == "zelto.brenmor.dalm.utils"


def test_a_run_reported_by_events_is_exported(server_factory, tmp_path):
    running = server_factory()
    proxy = running.proxy()
    client = Client("400")
    client.register(proxy)
    log = str(tmp_path / "s.log")

    def event(op, **members):
        assert getattr(proxy, op)(client.struct(**members)) is None

    event("start_testsuite", name="nightly", submitter="ann", user="ann", archivefile="/a.tgz")
    event("set_dalm", dnsname="dalmdb", attributes=[{"name": "owner", "value": "qa"}])
    event("start_ambrel")
    event("start_testscript", logfilepath=log, taskid="T-1")
    event("start_testcase", tcid="tc1", logfilepath=log)
    event("set_dalmextra", owner="qa")
    event("start_subtest", subtcid="st1", logfilepath=log)
    event("set_dalmextra", area="net")
    event("start_thessik", sectionid="S", logfilepath=log)
    event("start_quorra", id="A", index="0", logfilepath=log, name="A", continue_=False)
    event("set_dalm", bgPost=True)  # from a step deep in the run
    for stop in ("stop_quorra", "stop_thessik", "stop_subtest", "stop_testcase", "stop_testscript", "stop_ambrel",
                 "stop_testsuite"):
        event(stop)
    assert proxy.generate_dalm_report(client.struct(post=True)) is True

    with open(os.path.join(running.corvane._logsdir, "dalm.results"), encoding="utf-8") as f:
        lines = [line.split("\t", 1) for line in f.read().split("\n")[1:-1]]
    records = [(kind, json.loads(text)) for kind, text in lines]
    assert records[0] == ("global", {"test_suite": "nightly", "owner": "qa",
                                     "custom_attr_c": {"archive_file": "/a.tgz"}})
    assert [(kind, r["id"], r.get("owner"), r.get("area")) for kind, r in records[1:3]] == [
        ("result", "tc1.st1", None, "NET"), ("result", "tc1", "QA", None)]
    assert records[3][0] == "summary" and records[3][1]["kvl_user"] == "ann"
    (entry,) = import_log(running.corvane._logsdir, "dalm")
    assert (entry["database"], entry["user"], entry["named"]) == ("dalmdb", "ann", {})


# Members whose names say they hold secrets, each with a value found nowhere else.
SECRETS = {"password": "=pw1=", "API_Key": "=k2=", "session_token": "=t3=", "Credentials": ["=c4="],
           "db passwd": "=p5=", "x-api key": "=k6=", "clientSecret": "=s7="}


def test_export_secrets_reach_the_importer_but_no_log(server_factory, tmp_path, monkeypatch):
    received = tmp_path / "received.json"
    real = corvane.call_importer

    def importer(*values, **named):  # runs in the forked server
        received.write_text(json.dumps([values[6], named]))
        return real(*values, **named)

    monkeypatch.setattr(corvane, "call_importer", importer)
    running = server_factory(prepare=build_run)
    logsdir = running.corvane._logsdir
    options = {"apikey": "=o8=", "retries": [{"Token": "=o9=", "n": 2}]}
    struct = dict(SECRETS, filename="sec", post=True, project="proj", importer_options=options)
    assert running.proxy().generate_dalm_report(struct) is True
    assert json.loads(received.read_text()) == [options, dict(SECRETS, project="proj")]
    (entry,) = import_log(logsdir, "sec")
    assert entry["named"] == dict(dict.fromkeys(SECRETS, "***"), project="proj")
    assert entry["importer_options"] == {"apikey": "***", "retries": [{"Token": "***", "n": 2}]}
    log = running.log_text()
    (arguments,) = [line for line in log.splitlines() if "Arguments are: " in line and "'sec'" in line]
    assert "'password': ***" in arguments and "'project': 'proj'" in arguments
    with open(os.path.join(logsdir, "sec.results.import.log"), encoding="utf-8") as f:
        record = f.read()
    for secret in ["=pw1=", "=k2=", "=t3=", "=c4=", "=p5=", "=k6=", "=s7=", "=o8=", "=o9="]:
        assert secret not in log and secret not in record
