"""Summary queries, run result and rerun information, and result look-ups, asked
in process of one run tree (query_run.py)."""
import datetime

import pytest

import query_run as q
from serverfixture import detach_package_handlers, service_log
from zelto.results import ResultCounter
from zelto.tavrin.corvane import Corvane
from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError
from zelto.tavrin.exceptions import mirrask


def counters(**values):
    counter = ResultCounter()
    for name, value in values.items():
        setattr(counter, name, value)
    return dict(counter)


# ---------------------------------------------------------------- summary queries

ZERO = counters()
SUITE = counters(passed=1, failed=2, weight=0.5)
SCRIPT = counters(passed=1, failed=2)


@pytest.mark.parametrize("pid, summary, detail", [
    (q.SUITE_CLIENT, SUITE, SUITE),
    (q.SCRIPT_CLIENT, SCRIPT, SCRIPT),
    (q.AMBREL_CLIENT, ZERO, None),
    (q.CASE_CLIENT, ZERO, None),
    (q.SECTION_CLIENT, ZERO, None),
    (q.CHILD_CLIENT, ZERO, None),     # its parent's test case
    (q.IDLE_CLIENT, ZERO, None),      # no context on its path
])
def test_summary_of_the_current_context(run, pid, summary, detail):
    server, _ = run
    assert server.get_summary(q.client(pid, extra="ignored")) == summary
    got = server.get_summary_detail(q.client(pid))
    assert got == detail
    if detail is not None:
        assert list(got) == list(summary)  # weight keeps its place in the counter's mapping


def test_detail_adds_weight_last_when_the_mapping_lacks_it(run):
    server, tree = run

    class Counter(ResultCounter):
        def keys(self):
            return ["passed", "failed"]

    script = tree["T-1"]
    saved = script.summary
    script.summary = Counter()
    script.summary.passed, script.summary.weight = 4, 0.25
    try:
        got = server.get_summary_detail(q.client(q.SCRIPT_CLIENT))
    finally:
        script.summary = saved
    assert list(got.items()) == [("passed", 4), ("failed", 0), ("weight", 0.25)]


def test_summary_of_a_child_in_its_parents_script(run):
    server, tree = run
    server.register_client(q.HOST, "child-of-script", q.HOST, q.SCRIPT_CLIENT)
    assert server.get_summary(q.client("child-of-script")) == SCRIPT


@pytest.mark.parametrize("struct, kind, error", [
    ({"clienthost": q.HOST}, MissingArgError, "Argument pid not provided"),
    ({"pid": 100, "clienthost": q.HOST}, TypeMismatchError, "Expecting"),
    (None, TypeError, "must be a mapping"),
])
def test_summary_argument_errors(run, struct, kind, error):
    server, _ = run
    for query in (server.get_summary, server.get_summary_detail):
        with pytest.raises(kind, match=error):
            query(struct)


def test_summary_of_an_unknown_client(run):
    server, _ = run
    with pytest.raises(mirrask.UnknownClientError) as info:
        server.get_summary(q.client("999"))
    assert info.value.faultCode == 108


def test_get_section(run):
    server, tree = run
    setup, tc1 = tree["setup"], tree["tc1"]
    assert server._get_section(setup) is setup.verricks
    assert server._get_section(tc1) is tc1.sections

    class Broken:
        @property
        def verricks(self):
            raise ValueError("unreadable")
    assert server._get_section(Broken()) is None
    assert server._get_section(object()) is None


# ---------------------------------------------------------------- run result information

def step(index, name, result, *children):
    return {"index": index, "name": name, "result": result, "steps": list(children)}


def section(name, result, *steps):
    return {"name": name, "result": result, "steps": list(steps)}


def entry(uid, name, description, path, module, result, *sections):
    return {"uid": uid, "name": name, "description": description, "path": path, "module": module,
            "result": result, "sections": list(sections)}


SETUP = entry("commonSetup", "commonSetup", "prepare", "", "pkg.alpha.mod", "passed",
              section("load", "failed"),  # started before "connect": sorted by start time
              section("connect", "passed", step("1", "open", "passed", step("2", "login", "passed",
                                                                          step("3", "shell", "passed")))))
VERIFY = entry("commonVerify", "commonVerify", "", "", "", "passed")
TC1 = entry("tc1", "login", "  checks login \n", "lib/run_check.py", "pkg.beta.mod", "failed",
            section("early", "passx"), section("setup", "passed"),
            section("verify", "failed", step("1", "check", "failed")))
TC1_SUBTESTS = [entry("s1", "login.ipv4", "", "", "", "passed"),
                entry("s2", "login.subtest", "", "", "", "failed")]
TC2 = entry("tc2", "testcase", "", "", "", "never_ran")
TC2_SUBTESTS = [entry("s3", ".s3", "", "", "", "blocked")]
CLEANUP = entry("commonCleanup", "commonCleanup", "", "", "", "errored")


def test_summary_test_reply(run):
    server, _ = run
    got = server.get_summary_test({"anything": 1})
    assert list(got) == ["order", "T-1", "T-3"]  # the script of task id "order" is left out
    assert got["order"] == ["T-1", "T-3"]
    assert got["T-3"] == []
    assert got["T-1"] == [SETUP, VERIFY, TC1, *TC1_SUBTESTS, TC2, *TC2_SUBTESTS, CLEANUP]
    assert [list(e) for e in got["T-1"]] == [list(SETUP)] * 8  # member order


def test_summary_test_answers_any_caller_at_any_time(server_object):
    assert server_object.get_summary_test(None) == {"order": []}
    assert server_object.get_rerun_info(None) == {"order": []}
    assert server_object.get_results(None) == {}


def test_subtest_failures_end_only_that_elements_subtests(run, monkeypatch):
    server, tree = run
    real = Corvane._summary_information

    def info(self, obj):
        if getattr(getattr(getattr(obj, "initinfo", None), "id", None), "idtypevalue", None) == "s2":
            raise RuntimeError("entry cannot be built")
        return real(self, obj)

    monkeypatch.setattr(Corvane, "_summary_information", info)
    got = server.get_summary_test({})["T-1"]
    assert [e["name"] for e in got] == ["commonSetup", "commonVerify", "login", "login.ipv4", "testcase", ".s3",
                                        "commonCleanup"]
    assert "entry cannot be built" not in service_log(server)


def test_failures_outside_the_subtest_block_end_the_call(run, monkeypatch):
    server, tree = run
    monkeypatch.delattr(tree["tc2"].result, "value")
    with pytest.raises(AttributeError):
        server.get_summary_test({})
    with pytest.raises(AttributeError):
        server.get_rerun_info({})


class Odd:
    """An element built to walk the fallback chains of the entry."""

    def __init__(self, **attrs):
        self.__dict__.update(attrs)


class Rec:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


@pytest.mark.parametrize("obj, expected", [
    # name missing: the init info's; no id: uid = name; extra unreadable: init info's description;
    # no xref: the init info's.
    (Odd(initinfo=Rec(name="from-init", description="d", xref=Rec(file="f.py")), extra=None, tag="t",
         result=Rec(value="passed")),
     {"uid": "from-init", "name": "from-init", "description": "d", "path": "f.py", "module": "",
      "result": "passed", "sections": []}),
    # name and init info missing: the tag; id without a "name" key; description from the element itself.
    (Odd(tag="t", description="own", xref=Rec(file=""), result=Rec(value="skipped")),
     {"uid": "t", "name": "t", "description": "own", "path": "", "module": "", "result": "skipped",
      "sections": []}),
])
def test_entry_fallbacks(run, obj, expected):
    server, _ = run
    assert server._summary_information(obj) == expected


def test_entry_stops_at_a_failure_it_does_not_name(run):
    server, _ = run

    class Element(Odd):
        @property
        def name(self):
            raise ValueError("broken name")

    with pytest.raises(ValueError, match="broken name"):
        server._summary_information(Element(tag="t"))


def test_sections_with_equal_start_times_keep_their_order(run):
    server, tree = run
    t = datetime.datetime(2024, 1, 1)
    sections = [Rec(name=n, starttime=t + datetime.timedelta(seconds=s), result=Rec(value="passed"), quorras=[])
                for n, s in (("c", 1), ("a", 0), ("d", 1), ("b", 0))]
    got = server._summary_information(Odd(name="x", xref=Rec(file=""), description="", result=Rec(value="passed"),
                                          sections=sections))
    assert [s["name"] for s in got["sections"]] == ["a", "b", "c", "d"]


def test_a_deep_step_chain_is_walked_without_recursion(run):
    server, tree = run
    depth = 20000
    top = Rec(index="0", name="s", result=Rec(value="passed"), quorras=[])
    node = top
    for _ in range(depth):
        child = Rec(index="0", name="s", result=Rec(value="passed"), quorras=[])
        node.quorras.append(child)
        node = child
    sec = Rec(name="deep", starttime=1, result=Rec(value="passed"), quorras=[top])
    got = server._summary_information(Odd(name="x", xref=Rec(file=""), description="",
                                          result=Rec(value="passed"), sections=[sec]))
    level, n = got["sections"][0]["steps"][0], 1
    while level["steps"]:
        level, n = level["steps"][0], n + 1
    assert n == depth + 1


# ---------------------------------------------------------------- rerun information

def test_rerun_info_reply(run):
    server, _ = run
    got = server.get_rerun_info({"ignored": True})
    assert got == {
        "order": ["T-1", "T-3"],
        "T-1": {"commonSetup": {"name": "common_setup", "result": "PASSED"},
                "testcases": [{"name": "commonVerify", "result": "PASSED"}, {"name": "login", "result": "FAILED"},
                              {"name": "testcase", "result": "NEVER_RAN"}],
                "commonCleanup": {"name": "common_cleanup", "result": "ERRORED"},
                "testscript": "lib/run_check.py"},
        "T-3": {"commonSetup": {}, "testcases": [], "commonCleanup": {}, "testscript": None},
    }
    assert list(got["T-1"]) == ["commonSetup", "testcases", "commonCleanup", "testscript"]


def script_with(server, taskid, *elements):
    """A script of `taskid` whose lists hold elements given as (list name, name, path, result)."""
    from zelto.tavrin import LoggingMode
    from zelto.tavrin.testscript import TestScript
    script = TestScript("x.log", LoggingMode.SingleFile)
    server._tavrin.testsuite.ambrel.add_testscript(script, taskid)
    for list_name, name, path, word in elements:
        if list_name == "testcases":
            element = script.add_testcase(tcid=name, name=name, logfilepath="x.log", xref={"file": path})
        else:
            element = script.add_thessik(sectionid=list_name)
            element.xref.file = path
        element.result.set_args(mode="override", value=word)
    return script


@pytest.mark.parametrize("elements, testscript", [
    ([("commonCleanup", "c", "clean.py", "passed"), ("commonSetup", "s", "", "passed"),
      ("testcases", "t", "case.py", "passed")], "clean.py"),                   # setup empty, cleanup first
    ([("testcases", "t1", "", "passed"), ("testcases", "t2", "b.py", "passed")], "b.py"),
    ([("commonSetup", "s", "", "passed"), ("testcases", "t", "", "passed")], ""),  # the last empty text
    ([], None),
])
def test_rerun_testscript_path(server_object, elements, testscript):
    script_with(server_object, "T", *elements)
    assert server_object.get_rerun_info({})["T"]["testscript"] == testscript


def test_rerun_reports_the_last_common_setup(server_object):
    script_with(server_object, "T", ("commonSetup", "s", "", "passed"), ("commonSetup", "s", "", "aborted"),
                ("commonCleanup", "c", "", "skipped"), ("commonCleanup", "c", "", "passx"))
    got = server_object.get_rerun_info({})["T"]
    assert got["commonSetup"] == {"name": "common_setup", "result": "ABORTED"}
    assert got["commonCleanup"] == {"name": "common_cleanup", "result": "PASSX"}


def test_duplicate_task_ids(server_object):
    script_with(server_object, "D", ("testcases", "a", "a.py", "passed"))
    script_with(server_object, "E", ("testcases", "e", "e.py", "passed"))
    script_with(server_object, "D", ("testcases", "b", "b.py", "failed"))
    summary = server_object.get_summary_test({})
    assert list(summary) == ["order", "D", "E"]
    assert summary["order"] == ["D", "E", "D"]
    assert [e["name"] for e in summary["D"]] == ["b"]
    rerun = server_object.get_rerun_info({})
    assert list(rerun) == ["order", "D", "E"] and rerun["order"] == ["D", "E", "D"]
    assert rerun["D"]["testcases"] == [{"name": "b", "result": "FAILED"}]
    assert server_object.get_results({}) == {"D": {"b": "failed"}, "E": {"e": "passed"}}


def test_upper_case_follows_unicode_rules(server_object):
    script_with(server_object, "T", ("testcases", "t", "", "stra\u00dfe"))
    assert server_object.get_rerun_info({})["T"]["testcases"] == [{"name": "t", "result": "STRASSE"}]


# ---------------------------------------------------------------- result look-ups

TC = ("get_tc_result", "tcid", 102, "Testcase with ID %s not found")
SUB = ("get_subtc_result", "subtcid", 103, "Subtest with ID %s not found")


@pytest.mark.parametrize("query, pid, wanted, expected", [
    (TC, q.SECTION_CLIENT, "tc1", "failed"),       # section -> test case -> script
    (TC, q.SCRIPT_CLIENT, "tc2", "never_ran"),     # the script itself
    (TC, q.CHILD_CLIENT, "tc1", "failed"),         # the parent's context
    (TC, q.CASE_CLIENT, "tc2", "never_ran"),       # another case of the same script
    (TC, q.SUITE_CLIENT, "tc1", None),
    (TC, q.AMBREL_CLIENT, "tc1", None),
    (TC, q.IDLE_CLIENT, "tc1", None),
    (TC, q.OTHER_SCRIPT_CLIENT, "tc1", None),       # a case of another script
    (TC, q.SCRIPT_CLIENT, "o1", None),
    (TC, q.SCRIPT_CLIENT, "missing", None),
    (SUB, q.SECTION_CLIENT, "s2", "failed"),
    (SUB, q.SCRIPT_CLIENT, "s3", "blocked"),
    (SUB, q.SUITE_CLIENT, "s1", None),
    (SUB, q.OTHER_SCRIPT_CLIENT, "s1", None),
    (SUB, q.SCRIPT_CLIENT, "tc1", None),
])
def test_result_look_ups(run, query, pid, wanted, expected):
    server, _ = run
    method, key, code, text = query
    struct = q.client(pid, extra="ignored", **{key: wanted})
    if expected is not None:
        assert getattr(server, method)(struct) == expected
        return
    with pytest.raises(mirrask.TavrinError) as info:
        getattr(server, method)(struct)
    assert (info.value.faultCode, info.value.faultString) == (code, text % wanted)


def test_look_ups_are_logged(run, caplog):
    server, _ = run
    caplog.set_level("DEBUG", logger="zelto.tavrin")
    server.get_tc_result(q.client(q.SCRIPT_CLIENT, tcid="tc1"))
    with pytest.raises(mirrask.SubTestNotFound):
        server.get_subtc_result(q.client(q.SUITE_CLIENT, subtcid="s1"))
    assert "Entering get_tc_result" in caplog.text and "Returning failed" in caplog.text
    assert "Entering get_subtc_result" in caplog.text and "Subtest with ID s1 not found" in caplog.text


def test_find_parent_testscript(run):
    server, tree = run
    assert server._find_parent_testscript(tree["section verify"]) is tree["T-1"]
    assert server._find_parent_testscript(tree["T-1"]) is tree["T-1"]
    for ctx in (None, tree["suite"], tree["ambrel"]):
        with pytest.raises(mirrask.TestscriptNotFound) as info:
            server._find_parent_testscript(ctx)
        assert (info.value.faultCode, info.value.faultString) == (101, "Test script not found")


def test_find_parent_testscript_ends_on_a_parent_loop(run):
    server, _ = run

    class Looping:
        def get_parent(self):
            return self

    with pytest.raises(mirrask.TestscriptNotFound) as info:
        server._find_parent_testscript(Looping())
    assert info.value.faultCode == 101


def test_get_results_and_suite_info(run):
    server, _ = run
    got = server.get_results([1, 2])
    assert got == {"T-1": {"tc1.s1": "passed", "tc1.s2": "failed", "tc1": "failed", "tc2.s3": "blocked",
                           "tc2": "never_ran"},
                   "order": {"o1": "passed"}, "T-3": {}}
    assert list(got["T-1"]) == ["tc1.s1", "tc1.s2", "tc1", "tc2.s3", "tc2"]
    assert server.get_testsuite_info("anything") == {}


# ---------------------------------------------------------------- log_file_contains

def test_log_file_contains_logged_lines(server_object_factory):
    server = server_object_factory("service.log")
    server._log.warning("INVALID_OPERATION. Cannot ' x ' in None.")
    assert server.log_file_contains({"msg": "Cannot ' x ' in None."}) is True
    assert server.log_file_contains({"msg": ""}) is True
    assert server.log_file_contains({"msg": "never logged"}) is False


@pytest.mark.parametrize("trailing", ["", "/"])
def test_log_file_contains_reads_the_same_file_with_or_without_a_separator(server_object_factory, tmp_path, trailing):
    server = server_object_factory("service.log", logsdir=str(tmp_path / "logs") + trailing)
    server._log.warning("marker-%s", len(trailing))
    assert server.log_file_contains({"msg": "marker-%d" % len(trailing)})


def test_log_file_contains_across_chunks_and_stray_bytes(server_object_factory):
    server = server_object_factory("service.log")
    with open(server._logfile, "ab") as f:
        f.write(b"\xff caf\xc3\xa9 ")
        f.write(b"x" * (2 ** 20 - 10))
        f.write(b"NEEDLE-ACROSS-THE-CHUNK-BORDER\n")
    assert server.log_file_contains({"msg": "\ufffd caf\u00e9"})
    assert server.log_file_contains({"msg": "NEEDLE-ACROSS-THE-CHUNK-BORDER"})
    assert not server.log_file_contains({"msg": "NEEDLE-ACROSS-THE-CHUNK-BORDERS"})


@pytest.mark.parametrize("struct, error", [
    ({}, KeyError),
    ({"msg": 5}, TypeError),
    ({"msg": None}, TypeError),
])
def test_log_file_contains_errors(server_object_factory, struct, error):
    server = server_object_factory("service.log")
    with pytest.raises(error):
        server.log_file_contains(struct)


def test_log_file_contains_without_the_file(server_object_factory):
    server = server_object_factory("service.log")
    detach_package_handlers()
    import os
    os.remove(server._logfile)
    with pytest.raises(FileNotFoundError):
        server.log_file_contains({"msg": "x"})
