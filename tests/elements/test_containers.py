"""Package containers: the test suite, the test script and the result record.

The container classes are imported under short names so that pytest does not take
them for test classes."""
import datetime
import types
import xml.etree.ElementTree as ET

import pytest

import zelto.tavrin.testscript as testscript_pkg
import zelto.tavrin.testsuite as testsuite_pkg
from zelto.tavrin import LoggingMode
from zelto.tavrin.clean import Clean
from zelto.tavrin.dalm import DalmInfo
from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError
from zelto.tavrin.infra import XRef
from zelto.tavrin.initinfo.id import Id
from zelto.tavrin.results.summary import Summary
from zelto.tavrin.testscript import TestScript as Script
from zelto.tavrin.testscript.harvel import Harvel
from zelto.tavrin.testscript.result import Result
from zelto.tavrin.testscript.thessik import Thessik
from zelto.tavrin.testscriptinitinfo import TestScriptInitInfo as ScriptInitInfo
from zelto.tavrin.testsuite import TestSuite as Suite
from zelto.tavrin.testsuite.ambrel import Ambrel
from zelto.tavrin.testsuite.fulmek import Fulmek
from zelto.tavrin.testsuite.jestrel import Jestrel
from zelto.tavrin.toplevel import pellinor
from zelto.tavrin.toplevel.korrin import Tavrin
from zelto.tavrin.tsinitinfo import TestSuiteInitInfo as SuiteInitInfo

from clock import Clock
from helpers import written

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 400000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 0, 400009)
T2 = datetime.datetime(2024, 5, 1, 10, 0, 7, 900000)

SUITE_TAGS = {"setupHandler": "setuphandlers", "prerunHandler": "prerunhandlers",
              "postrunHandler": "postrunhandlers"}
COMMON = ["commonSetup", "commonVerify", "commonModify", "commonCleanup"]


def top_tags(element):
    parent = ET.Element("p")
    element.generate_dom(parent)
    (node,) = list(parent)
    return node.tag, [c.tag for c in node]


def named(*names):
    return [types.SimpleNamespace(name=n, no=i) for i, n in enumerate(names)]


@pytest.fixture
def clock(set_clock):
    """Every clock reading returns the next of T0, T1, T2; readings past the end repeat T2."""
    return set_clock(Clock(T0, T1, T2), testsuite_pkg, testscript_pkg, pellinor).times


# --- test suite -----------------------------------------------------------------------


def test_new_suite_state():
    s = Suite()
    assert s.tag == "testsuite" and s.attrs is None and s.get_parent() is None
    assert isinstance(s.initinfo, SuiteInitInfo) and not s.initinfo.name
    assert isinstance(s.ambrel, Ambrel) and s.ambrel.isstarted() is False
    assert isinstance(s.summary, Summary) and isinstance(s.dalm, DalmInfo)
    assert s.clean is False and s.reporthandler is None and s.archivefile == ""
    assert s.setuphandlers == s.prerunhandlers == s.postrunhandlers == s.jestrels == []
    assert len({id(s.setuphandlers), id(s.prerunhandlers), id(s.postrunhandlers)}) == 3
    assert isinstance(s.starttime, datetime.datetime) and (s.stoptime, s.runtime) == (None, None)
    assert s.get_logfilepath() == ""
    assert isinstance(Tavrin().testsuite, Suite)


@pytest.mark.parametrize("tag", list(SUITE_TAGS) + ["reportHandler", "pretestHandler", "setuphandler", ""])
@pytest.mark.parametrize("name", ["noname", ""])
def test_new_suite_has_no_handler_sections(tag, name):
    assert not Suite().get_infrahandler(tag, name)


@pytest.mark.parametrize("tag", list(SUITE_TAGS))
def test_suite_handler_lookup_returns_first_match_of_its_own_list(tag):
    s = Suite()
    for listed in SUITE_TAGS.values():
        getattr(s, listed).extend(named("a", "n", "n"))
    assert s.get_infrahandler(tag, "n") is getattr(s, SUITE_TAGS[tag])[1]
    assert s.get_infrahandler(tag, "b") is None


def test_suite_report_handler_is_found_by_name():
    s = Suite()
    s.reporthandler = types.SimpleNamespace(name="r1")
    assert s.get_infrahandler("reportHandler", "r1") is s.reporthandler
    assert s.get_infrahandler("reportHandler", "r2") is None
    assert s.get_infrahandler("setupHandler", "r1") is None


def test_suite_set_args_whole_struct():
    s = Suite()
    s.set_args(jestrels=["a.txt", "b.log"], archivefile="/x/run.tgz", xref={"file": "suite.py"},
               id={"name": "S-1"}, description="nightly", clienthost="h", pid="9", other=object())
    s.set_args(jestrels=["c.png"])
    assert [type(j) for j in s.jestrels] == [Jestrel] * 3
    assert [j.location for j in s.jestrels] == ["a.txt", "b.log", "c.png"]
    assert s.archivefile == "/x/run.tgz" and s.description == "nightly"
    assert isinstance(s.xref, XRef) and s.xref.file == "suite.py"
    assert isinstance(s.id, Id) and s.id.attrs["name"] == "S-1"
    assert s.abort is None


def test_suite_abort_struct_goes_to_one_abort_record():
    s = Suite()
    s.set_args(abort={"time": "10:00", "type": "15", "clienthost": "h", "pid": "1"}, clienthost="h", pid="1")
    first = s.abort
    s.set_args(abort={"type": "9"})
    assert isinstance(first, Fulmek) and s.abort is first and (first.time, first.type) == ("10:00", "9")


@pytest.mark.parametrize("kw", [{"jestrels": "a.txt"}, {"archivefile": 1}, {"xref": "x"}, {"id": []},
                                {"description": 2}, {"abort": "now"}])
def test_suite_set_args_validates_first(kw):
    s = Suite()
    before = dict(vars(s))
    with pytest.raises(TypeMismatchError):
        s.set_args(**{"jestrels": ["a.txt"], "description": "d", **kw})
    assert vars(s) == before and s.jestrels == []


@pytest.mark.parametrize("key", ["xref", "id", "abort"])
def test_suite_record_members_must_be_named_by_text(key):
    s = Suite()
    with pytest.raises(TypeError):
        s.set_args(**{key: {1: "x"}})
    assert getattr(s, key) is None


@pytest.mark.parametrize("key, refused, accepted", [("abort", {"type": 15}, {"type": "15"}),
                                                    ("xref", {"line": "30"}, {"file": "suite.py"}),
                                                    ("id", {"name": 3}, {"name": "S-1"})])
def test_suite_keeps_no_record_that_refused_its_struct(key, refused, accepted):
    # a refused abort must not leave an (empty) abort record in the report
    s = Suite()
    with pytest.raises(TypeMismatchError):
        s.set_args(**{key: refused})
    assert getattr(s, key) is None and key not in top_tags(s)[1]
    s.set_args(**{key: accepted})
    held = getattr(s, key)
    before = written(held)
    with pytest.raises(TypeMismatchError):
        s.set_args(**{key: refused})
    assert getattr(s, key) is held and written(held) == before


def test_suite_start_and_stop_stamp_times(clock):
    s = Suite()
    assert s.starttime == T0
    s.start()
    assert s.starttime == T1.replace(microsecond=0)
    s.stop()
    assert s.stoptime == T2 and s.runtime == datetime.timedelta(seconds=7)


def test_new_suite_layout_leaks_nothing_internal():
    s = Suite()
    assert top_tags(s) == ("testsuite", ["starttime", "initinfo", "archivefile", "dalm", "ambrel", "summary"])


def test_suite_writes_what_it_holds_in_a_fixed_order():
    s = Suite()
    s.set_args(jestrels=["a"], xref={"file": "f"}, id={"name": "i"}, description="d", abort={"type": "2"})
    s.setuphandlers.append(Thessik("su"))
    s.prerunhandlers.append(Thessik("pre"))
    s.postrunhandlers.append(Thessik("post"))
    s.reporthandler = Thessik("rep")
    s.clean = Thessik("cln")
    s.stop()
    parent = ET.Element("p")
    s.generate_dom(parent)
    names = [c.findtext("name") if c.tag == "section" else c.tag for c in parent[0]]
    assert names == ["starttime", "initinfo", "description", "xref", "id", "archivefile", "jestrel", "dalm",
                     "su", "pre", "ambrel", "post", "rep", "cln", "abort", "summary", "stoptime", "runtime"]


def test_suite_xml_text_and_root():
    s = Suite()
    text = s.xml()
    assert isinstance(text, str) and text.lstrip().startswith("<testsuite>")
    assert ET.fromstring(text).tag == "testsuite"


# --- test script ------------------------------------------------------------------------


def test_new_script_state(clock):
    t = Script("/logs/s1.log", LoggingMode.FilePerTestcase)
    assert t.tag == "testscript" and t._logging is LoggingMode.FilePerTestcase
    assert (t.starttime, t.stoptime, t.runtime) == (T0, T1, T1 - T0)
    assert isinstance(t.initinfo, ScriptInitInfo) and t.initinfo.logfile.filepath == "/logs/s1.log"
    assert t.get_logfilepath() == "/logs/s1.log" and t.get_logging_mode() is LoggingMode.FilePerTestcase
    assert isinstance(t.summary, Summary)
    lists = ["testcases", *COMMON, "pretesthandlers", "posttesthandlers"]
    assert all(getattr(t, n) == [] for n in lists) and len({id(getattr(t, n)) for n in lists}) == len(lists)
    assert not t.isstarted()
    t.stop()
    assert t.stoptime == T2 and t.runtime == datetime.timedelta(seconds=7) and t.isstopped()


@pytest.mark.parametrize("args", [(), ("a.log",), ("a.log", LoggingMode.SingleFile, 3)])
def test_script_needs_path_and_mode(args):
    with pytest.raises(TypeError):
        Script(*args)


def test_script_mode_reaches_its_results():
    t = Script("a.log", LoggingMode.FilePerTestcase)
    tc = t.add_testcase(tcid="tc")
    assert tc.get_logging_mode() is LoggingMode.SingleFile
    tc.set_parent(t)
    st = tc.add_subtest(subtcid="st")
    st.set_parent(tc)
    assert st.get_logging_mode() is LoggingMode.FilePerTestcase


def test_script_layout_leaks_nothing_internal():
    t = Script("a.log", LoggingMode.FilePerTestcase)
    t.set_args(taskid="7")
    assert top_tags(t) == ("testscript", ["starttime", "initinfo", "summary", "stoptime", "runtime"])


def test_script_writes_lists_in_a_fixed_order():
    t = Script("a.log", LoggingMode.SingleFile)
    for name in ["commonCleanup", "commonModify", "commonVerify", "commonSetup"]:
        t.add_thessik(sectionid=name)
    t.add_testcase(tcid="tc")
    t.pretesthandlers.append(Thessik("pre"))
    t.posttesthandlers.append(Thessik("post"))
    parent = ET.Element("p")
    t.generate_dom(parent)
    names = [c.findtext("name") or c.tag for c in parent[0]]
    assert names == ["starttime", "initinfo", "pre", *COMMON[:3], "testcase", "commonCleanup", "post",
                     "summary", "stoptime", "runtime"]


def test_script_task_id_lives_in_its_init_info():
    t = Script("a.log", LoggingMode.SingleFile)
    t.set_args(taskid="T-3", clienthost="h", pid="1", name="ignored")
    assert t.initinfo.taskid == t.taskid == "T-3"
    t.taskid = "T-4"
    assert t.initinfo.taskid == "T-4" and "taskid" not in vars(t)
    t.set_args(clienthost="h")
    assert t.taskid == "T-4"
    with pytest.raises(TypeMismatchError):
        t.set_args(taskid=4)


def test_script_adds_and_finds_test_cases():
    t = Script("a.log", LoggingMode.SingleFile)
    assert not t.get_testcase("tc")
    first = t.add_testcase(tcid="tc", name="one", logfilepath="x.log", clienthost="h", pid="1")
    second = t.add_testcase(tcid="tc", name="two")
    other = t.add_testcase(tcid="tc2")
    assert isinstance(first, Harvel) and t.testcases == [first, second, other]
    assert first.name == "one" and first.initinfo.id.attrs["name"] == "tc"
    assert t.get_testcase("tc") is first and t.get_testcase("tc2") is other and not t.get_testcase("x")


def test_script_records_the_script_name_its_test_cases_carry():
    t = Script("a.log", LoggingMode.SingleFile)
    t.add_testcase(tcid="tc", scriptname="suite/s1.py")
    assert t.initinfo.script.name == "suite/s1.py"


@pytest.mark.parametrize("kw, error", [({}, MissingArgError), ({"tcid": 5}, TypeMismatchError),
                                       ({"tcid": "t", "name": 5}, TypeMismatchError)])
def test_script_add_testcase_errors_leave_the_list(kw, error):
    t = Script("a.log", LoggingMode.SingleFile)
    with pytest.raises(error):
        t.add_testcase(**kw)
    assert t.testcases == []


def test_script_finds_subtests_across_test_cases():
    t = Script("a.log", LoggingMode.SingleFile)
    a, b = t.add_testcase(tcid="a"), t.add_testcase(tcid="b")
    b_st = b.add_subtest(subtcid="st")
    a_st = a.add_subtest(subtcid="st")
    only_b = b.add_subtest(subtcid="st2")
    assert t.get_subtest("st") is a_st and t.get_subtest("st2") is only_b and not t.get_subtest("x")
    assert b_st in b.subtests


@pytest.mark.parametrize("sectionid", COMMON)
def test_script_takes_the_four_common_sections(sectionid):
    t = Script("a.log", LoggingMode.SingleFile)
    assert not t.get_thessik(sectionid)
    section = t.add_thessik(sectionid=sectionid, description="d", clienthost="h", pid="1")
    assert isinstance(section, Thessik) and section.tag == section.name == sectionid
    assert section.description == "d"
    assert getattr(t, sectionid) == [section]
    assert t.get_thessik(sectionid) is section
    assert sum(len(getattr(t, n)) for n in COMMON) == 1


@pytest.mark.parametrize("sectionid", ["setup", "section", "cleanup", "commonsetup", "tc"])
def test_script_refuses_other_sections(sectionid):
    t = Script("a.log", LoggingMode.SingleFile)
    assert not t.add_thessik(sectionid=sectionid)
    assert all(getattr(t, n) == [] for n in COMMON)


def test_script_add_thessik_needs_a_section_id():
    with pytest.raises(MissingArgError):
        Script("a.log", LoggingMode.SingleFile).add_thessik(name="x")


def test_script_section_lookup_returns_first_match():
    t = Script("a.log", LoggingMode.SingleFile)
    first = t.add_thessik(sectionid="commonVerify")
    t.add_thessik(sectionid="commonVerify")
    assert t.get_thessik("commonVerify") is first


@pytest.mark.parametrize("tag, listed", [("pretestHandler", "pretesthandlers"),
                                         ("posttestHandler", "posttesthandlers")])
def test_script_handler_lookup(tag, listed):
    t = Script("a.log", LoggingMode.SingleFile)
    assert not t.get_infrahandler(tag, "n")
    t.pretesthandlers.extend(named("n", "n"))
    t.posttesthandlers.extend(named("m", "n"))
    assert t.get_infrahandler(tag, "n") is next(x for x in getattr(t, listed) if x.name == "n")
    assert not t.get_infrahandler("setupHandler", "n") and not t.get_infrahandler(tag, "zz")


# --- result record ----------------------------------------------------------------------

ORDER = ["unknown", "never_ran", "skipped", "passed", "blocked", "failed", "errored", "aborted"]


def test_new_result():
    r = Result()
    assert (r.tag, r.value, list(vars(r))) == ("result", "unknown", ["tag", "value"])
    assert top_tags(r) == ("result", ["value"])
    parent = ET.Element("p")
    r.generate_dom(parent)
    assert ET.tostring(parent[0]) == b"<result><value>unknown</value></result>"


@pytest.mark.parametrize(
    "start, mode, new, expected",
    [
        *[(a, "auto", b, a if ORDER.index(a) > ORDER.index(b) else b) for a in ORDER for b in ORDER],
        ("passed", "auto", "passx", "passx"),
        ("passx", "auto", "passed", "passed"),
        ("passx", "auto", "skipped", "passx"),
        ("failed", "auto", "passx", "failed"),
        ("failed", "override", "passed", "passed"),
        ("aborted", "override", "unknown", "unknown"),
        ("passed", "override", "Pass", "Pass"),
        ("unknown", "auto", "pass", "pass"),
        ("pass", "auto", "never_ran", "never_ran"),
        ("skipped", "auto", "pass", "skipped"),
        ("unknown", "auto", 3, 3),
        ("passed", "auto", "FAILED", "FAILED"),
        ("passed", "AUTO", "failed", "failed"),
        ("failed", None, "passed", "failed"),
    ],
)
@pytest.mark.parametrize("form", ["pair", "struct"])
def test_result_modes(start, mode, new, expected, form):
    r = Result()
    r.value = start
    pair = {"value": new} if mode is None else {"mode": mode, "value": new}
    if form == "pair":
        r.set_args(**pair)
    else:
        r.set_args(result=pair, clienthost="h", pid="1", mode="override", value="ignored")
    assert r.value == expected


@pytest.mark.parametrize("kw", [{}, {"mode": "override"}, {"mode": "override", "value": None},
                                {"result": {"mode": "override"}}, {"clienthost": "h", "pid": "1"}])
def test_result_without_a_value_keeps_its_own(kw):
    r = Result()
    r.value = "failed"
    r.set_args(**kw)
    assert r.value == "failed"


@pytest.mark.parametrize("kw, error", [({"result": "passed"}, TypeMismatchError),
                                       ({"mode": 1, "value": "passed"}, TypeMismatchError),
                                       ({"result": {"mode": 1, "value": "passed"}}, TypeMismatchError),
                                       ({"mode": "replace", "value": "passed"}, ValueError)])
def test_result_refuses_bad_input(kw, error):
    r = Result()
    with pytest.raises(error):
        r.set_args(**kw)
    assert r.value == "unknown"


# --- the structs the simulated job runner and clients send --------------------------------

CALLER = {"clienthost": "host1", "pid": "4242"}


def test_containers_take_the_structs_of_a_simulated_run():
    """Each container receives the struct the server hands it during the simulated run,
    with clienthost, pid and members meant for other records."""
    suite = Suite()
    suite.initinfo.set_args(name="job1", jobid="job1", submitter="aSubmitter", user="aUser")
    suite.initinfo.kvl.add_packages([["aLinkPackage", "1.1"], ["quennic", "1.2"]])
    suite.set_args(abort={**CALLER}, **CALLER)
    clean = Clean()
    clean.initinfo.set_args(script="aScript", pargs="pargs", **CALLER)
    clean.runinfo.set_args(comment="aComment", **CALLER)
    suite.initinfo.kvl.set_args(path="/aPath/", version="5.3.0", packages=[["aPackage", "1.0"]], **CALLER)
    script = Script("/tmp/logfile.log", LoggingMode.SingleFile)
    Ambrel().add_testscript(script, "T1")
    script.initinfo.set_args(script={"version": "1.1"}, **CALLER)
    setup = script.add_thessik(sectionid="commonSetup", logfilepath="/tmp/logfile.log", **CALLER)
    script.set_args(description="d", **CALLER)
    case = script.add_testcase(tcid="some_tc_id1", logfilepath="/tmp/logfile.log",
                               comment="starting our beautiful testcase2", name="some_tc_id1", **CALLER)
    # the job runner's init-info struct; its xref is left out: the cross reference refuses a text line
    case.initinfo.set_args(name="initinfo_name", description="initinfo_description", pargs="initinfo_pargs",
                           swversion="sw", interface="initinfo_interface", jov="initinfo_jov",
                           logfile={"begin": "55", "size": "10"},
                           id={"variance": "id_variance", "testplan": "id_testplan"}, **CALLER)
    case.result.set_args(mode="override", value="passed")
    case.runinfo.set_args(pivrin={"name": "aPivrinName", "value": "aSuperValue", **CALLER}, **CALLER)
    sub = case.add_subtest(subtcid="subtest2", logfilepath="/tmp/logfile.log", variance="MyVariance",
                           id={"name": "aName", "md5": "123123"}, name="aName", **CALLER)

    assert (suite.initinfo.name, suite.initinfo.jobid, suite.initinfo.user) == ("job1", "job1", "aUser")
    assert [(p.name, p.version) for p in suite.initinfo.kvl.packages] == [
        ("aLinkPackage", "1.1"), ("quennic", "1.2"), ("aPackage", "1.0")]
    assert (suite.initinfo.kvl.path, suite.initinfo.kvl.version) == ("/aPath/", "5.3.0")
    assert isinstance(suite.abort, Fulmek) and (suite.abort.time, suite.abort.type) == ("", "")
    assert (clean.initinfo.script, clean.initinfo.pargs, clean.runinfo.comments.items) == (
        "aScript", "pargs", ["aComment"])
    assert (script.taskid, script.initinfo.script.version) == ("T1", "1.1")
    assert script.commonSetup == [setup] and script.testcases == [case]
    assert case.runinfo.comments.items == ["starting our beautiful testcase2"]
    assert (case.initinfo.name, case.initinfo.id.variance, case.initinfo.logfile.attrs) == (
        "initinfo_name", "id_variance", {"begin": "55", "size": "10"})
    assert case.result.value == "passed"
    assert [(p.attrs["name"], p.value) for p in case.runinfo.pivrins] == [("aPivrinName", "aSuperValue")]
    assert sub.initinfo.id.attrs["name"] == "aName" and sub.initinfo.id.idtypevalue == "subtest2"
    assert sub.initinfo.id.variance == "MyVariance"


@pytest.mark.parametrize(
    "given, variance",
    [
        ({}, False),
        ({"variance": "v1"}, "v1"),
        ({"variance": "v1", "id": {"name": "n"}}, "v1"),
        ({"variance": "v1", "id": {"variance": "v2"}}, "v2"),
    ],
)
def test_variance_beside_the_identifier_goes_to_the_id_record_nested_wins(given, variance):
    case = Harvel("tc1", **given, **CALLER)
    sub = case.add_subtest(subtcid="st1", **given, **CALLER)
    assert (case.initinfo.id.variance, sub.initinfo.id.variance) == (variance, variance)
    assert (case.initinfo.id.idtypevalue, sub.initinfo.id.idtypevalue) == ("tc1", "st1")
