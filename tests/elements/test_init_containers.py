"""Init-info containers of a test suite and of a test script, with the records they hold.

The container classes are imported under short names so that pytest does not take
them for test classes."""

import pytest

from zelto.tavrin.exceptions.fennick import TypeMismatchError
from zelto.tavrin.infra import LogFile
from zelto.tavrin.testscriptinitinfo import TestScriptInitInfo as ScriptInitInfo
from zelto.tavrin.testscriptinitinfo.bellowyn import Bellowyn
from zelto.tavrin.testscriptinitinfo.script import ScriptInfo
from zelto.tavrin.testscriptinitinfo.script.kov import KOV
from zelto.tavrin.toplevel.nadrel import Nadrel
from zelto.tavrin.toplevel.pellinor import Pellinor
from zelto.tavrin.tsinitinfo import TestSuiteInitInfo as SuiteInitInfo
from zelto.tavrin.tsinitinfo.kvltree import KvlTree
from zelto.tavrin.tsinitinfo.kvltree.bruvel import Bruvel
from zelto.tavrin.tsinitinfo.params import TestSuiteParams as SuiteParams
from zelto.tavrin.tsinitinfo.params.davrik import Davrik
from zelto.tavrin.tsinitinfo.params.report import ReportParams
from zelto.tavrin.tsinitinfo.params.report.qav import QAV

from helpers import after, written

CONTAINERS = [SuiteInitInfo, SuiteParams, ReportParams, KvlTree, ScriptInitInfo, ScriptInfo]
NOISE = {"clienthost": "host1", "pid": "42", "logfilepath": "/tmp/x.log", "unknown": object()}


REPORT = (
    "<report><sort>0</sort><outofrange>0</outofrange><uniquesuites>0</uniquesuites>"
    "<count_common_result_summary>1</count_common_result_summary><qav /></report>"
)
MAX = "<max><errors>10</errors><jobs>-1</jobs></max>"
PARAMS = f"<params><cli /><rerun>0</rerun><uniquetid>0</uniquetid>{REPORT}{MAX}</params>"
KVL = "<kvl><path /><version /></kvl>"
TEXTS = "<name /><jobid /><submitter /><user /><testbed /><release /><image />"
SCRIPT = "<script><name /><path /><version /><kov><root /><repository /></kov></script>"
LOGFILE = '<logfile begin="0" size="-1" />'


@pytest.mark.parametrize(
    "build, xml",
    [
        (SuiteInitInfo, f"<initinfo>{TEXTS}{PARAMS}{KVL}</initinfo>"),
        (
            lambda: after(
                SuiteInitInfo,
                name="job1", jobid="job1", submitter="sub", user="u", testbed="tb", release="r1", image="img",
                host="aHost", **NOISE,
            ),
            "<initinfo><name>job1</name><jobid>job1</jobid><submitter>sub</submitter><user>u</user>"
            "<testbed>tb</testbed><release>r1</release><image>img</image><host>aHost</host>"
            f"{PARAMS}{KVL}</initinfo>",
        ),
        (SuiteParams, PARAMS),
        (
            lambda: after(
                SuiteParams, cli="-x 1", rerun=True, uniquetid=None,
                report={"sort": True, "qav": {"traceback": False}}, max={"jobs": 4}, **NOISE,
            ),
            "<params><cli>-x 1</cli><rerun>1</rerun><report><sort>1</sort><outofrange>0</outofrange>"
            "<uniquesuites>0</uniquesuites><count_common_result_summary>1</count_common_result_summary>"
            "<qav><traceback>0</traceback></qav></report><max><errors>10</errors><jobs>4</jobs></max></params>",
        ),
        (ReportParams, REPORT),
        (
            lambda: after(
                ReportParams, outofrange=True, uniquesuites=True, count_common_result_summary=False,
                qav={"alignment": True}, **NOISE,
            ),
            "<report><sort>0</sort><outofrange>1</outofrange><uniquesuites>1</uniquesuites>"
            "<count_common_result_summary>0</count_common_result_summary>"
            "<qav><alignment>1</alignment></qav></report>",
        ),
        (KvlTree, KVL),
        (
            lambda: after(KvlTree, path="/aPath/", version="5.3.0", packages=[["aPackage", "1.0"]], **NOISE),
            "<kvl><path>/aPath/</path><version>5.3.0</version>"
            "<package><name>aPackage</name><version>1.0</version></package></kvl>",
        ),
        (ScriptInitInfo, f"<initinfo><taskid />{SCRIPT}<pargs />{LOGFILE}</initinfo>"),
        (
            lambda: after(
                ScriptInitInfo, taskid="t7", pargs="-v",
                script={"name": "s.py", "path": "/x/s.py", "version": "1.1", "kov": {"root": "/cvs"}}, **NOISE,
            ),
            "<initinfo><taskid>t7</taskid><script><name>s.py</name><path>/x/s.py</path><version>1.1</version>"
            f"<kov><root>/cvs</root><repository /></kov></script><pargs>-v</pargs>{LOGFILE}</initinfo>",
        ),
        (
            lambda: after(ScriptInitInfo, script="aScript", pargs="pargs"),
            "<initinfo><taskid /><script><name>aScript</name><path /><version /><kov><root /><repository /></kov>"
            f"</script><pargs>pargs</pargs>{LOGFILE}</initinfo>",
        ),
        (ScriptInfo, SCRIPT),
        (
            lambda: after(ScriptInfo, version="2", path=None, kov={"repository": "r"}, **NOISE),
            "<script><name /><version>2</version><kov><root /><repository>r</repository></kov></script>",
        ),
    ],
)
def test_layout(build, xml):
    assert written(build()) == xml


def test_new_suite_init_info_holds_its_records():
    info = SuiteInitInfo()
    assert not info.name
    assert isinstance(info.hosts, Nadrel) and info.hosts.tag == "host" and len(info.hosts) == 0
    assert isinstance(info.params, SuiteParams) and isinstance(info.kvl, KvlTree)
    report = info.params.report
    assert isinstance(report, ReportParams) and report.count_common_result_summary is True
    assert isinstance(report.qav, QAV) and (report.qav.alignment, report.qav.traceback) == (None, None)
    assert isinstance(info.params.max, Davrik) and (info.params.max.errors, info.params.max.jobs) == (10, -1)
    # each container builds records of its own
    other = SuiteInitInfo()
    assert other.hosts is not info.hosts and other.params.report.qav is not report.qav


def test_suite_init_info_takes_the_job_runner_struct():
    # what the job runner sends while the suite is its context: unknown keys are ignored
    info = SuiteInitInfo()
    info.set_args(
        host="aHost",
        params={"cli": "aCli", "errors": 10, "reason": "aReason", "type": "aReportType",
                "qav": {"alignment": True, "traceback": False}},
        clienthost="h", pid="1",
    )
    assert info.hosts.items == ["aHost"]
    params = info.params
    assert (params.cli, params.reason, params.type) == ("aCli", "aReason", "aReportType")
    assert (params.max.errors, params.max.jobs) == (10, -1)
    assert (params.report.qav.alignment, params.report.qav.traceback) == (True, False)
    assert written(params).startswith("<params><cli>aCli</cli><reason>aReason</reason><type>aReportType</type>")


@pytest.mark.parametrize(
    "given, errors, jobs, alignment",
    [
        ({"errors": 3, "jobs": 2, "qav": {"alignment": True}}, 3, 2, True),
        ({"errors": 3, "max": {"errors": 5}, "qav": {"alignment": True}, "report": {"qav": {"alignment": False}}},
         5, -1, False),
        ({"jobs": 2, "max": {"errors": 5}}, 5, 2, None),
    ],
)
def test_suite_params_flat_limits_and_options_reach_their_records_nested_wins(given, errors, jobs, alignment):
    params = after(SuiteParams, **given)
    assert (params.max.errors, params.max.jobs, params.report.qav.alignment) == (errors, jobs, alignment)
    assert "<reason" not in written(params) and "<type" not in written(params)


@pytest.mark.parametrize("given", [{"errors": "10"}, {"jobs": 1.5}, {"reason": 1}, {"type": 1}, {"qav": []}])
def test_suite_params_flat_members_are_checked(given):
    with pytest.raises(TypeMismatchError):
        after(SuiteParams, **given)


@pytest.mark.parametrize(
    "hosts, items",
    [
        (["a", "b"], ["a", "b"]),
        (["a", "a", "b", "a"], ["a", "b"]),
        (["", None, "a"], ["a"]),
    ],
)
def test_hosts_are_listed_once(hosts, items):
    info = SuiteInitInfo()
    for host in hosts:
        info.set_args(host=host)
    assert info.hosts.items == items
    assert written(info).count("<host>") == len(items)


def test_script_init_info_holds_its_records():
    info = ScriptInitInfo()
    assert isinstance(info.script, ScriptInfo) and isinstance(info.script.kov, KOV)
    assert isinstance(info.logfile, LogFile) and info.logfile.filepath == ""
    assert info.orvhandlers == [] and info.orvhandlers is not ScriptInitInfo().orvhandlers


def test_script_init_info_writes_its_handler_declarations_and_log():
    info = ScriptInitInfo()
    info.logfile.filepath = "/tmp/logs/script.log"
    info.script.name = "named.py"
    info.orvhandlers.append(Bellowyn(name="h1"))
    info.orvhandlers.append(Bellowyn(name="h2", type="section", criteria="fail"))
    assert written(info) == (
        "<initinfo><taskid /><script><name>named.py</name><path /><version /><kov><root /><repository /></kov>"
        '</script><pargs /><logfile begin="0" size="-1">script.log</logfile>'
        "<orvhandler><name>h1</name><type>testcase</type><criteria /></orvhandler>"
        "<orvhandler><name>h2</name><type>section</type><criteria>fail</criteria></orvhandler></initinfo>"
    )


# ---------------------------------------------------------------------------
# Packages


@pytest.mark.parametrize("packages", [[["a", "1.1"], ["b", "1.2"]], [("a", "1.1"), ("b", "1.2")], (["a", "1.1"], ["b", "1.2"])])
def test_add_packages_appends_package_records(packages):
    tree = KvlTree()
    held = tree.packages
    tree.add_packages([["z", "0"]])
    tree.add_packages(packages)
    assert tree.packages is held
    assert all(type(p) is Bruvel for p in held)
    assert [(p.name, p.version) for p in held] == [("z", "0"), ("a", "1.1"), ("b", "1.2")]


@pytest.mark.parametrize(
    "packages, error",
    [
        ([["a", "1"], ["b"]], ValueError),
        ([["a", "1"], ["a", "1", "x"]], ValueError),
        ([["a", "1"], "ab"], ValueError),
        ([["a", "1"], {"name": "b", "version": "2"}], ValueError),
        ([["a", "1"], 5], ValueError),
        ("ab", TypeError),
        (None, TypeError),
    ],
)
def test_add_packages_refuses_malformed_entries_and_adds_nothing(packages, error):
    tree = KvlTree()
    with pytest.raises(error):
        tree.add_packages(packages)
    assert tree.packages == []


def test_add_packages_builds_through_its_module(monkeypatch):
    from zelto.tavrin.tsinitinfo import kvltree

    class Package(Bruvel):
        pass

    monkeypatch.setattr(kvltree, "Bruvel", Package)
    tree = KvlTree()
    tree.set_args(packages=[["a", "1"]])
    assert type(tree.packages[0]) is Package


# ---------------------------------------------------------------------------
# Errors


@pytest.mark.parametrize(
    "cls, kw, error",
    [
        (SuiteInitInfo, {"name": 1}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "host": 5}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "params": "cli"}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "params": {"rerun": 1}}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "params": {"max": {"errors": "10"}}}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "params": {"report": {"qav": {"alignment": 1}}}}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "kvl": {"packages": [["a"]]}}, ValueError),
        (SuiteInitInfo, {"name": "n", "kvl": {"packages": ("a", "1")}}, TypeMismatchError),
        (SuiteInitInfo, {"name": "n", "params": {1: "x"}}, TypeError),
        (SuiteParams, {"cli": "c", "uniquetid": "yes"}, TypeMismatchError),
        (SuiteParams, {"cli": "c", "report": {"count_common_result_summary": 0}}, TypeMismatchError),
        (ReportParams, {"sort": True, "qav": []}, TypeMismatchError),
        (KvlTree, {"path": "/p", "version": 5.3}, TypeMismatchError),
        (ScriptInitInfo, {"pargs": "p", "taskid": 5}, TypeMismatchError),
        (ScriptInitInfo, {"pargs": "p", "script": 5}, TypeMismatchError),
        (ScriptInitInfo, {"pargs": "p", "script": {"kov": {"root": 1}}}, TypeMismatchError),
        (ScriptInitInfo, {"pargs": "p", "script": {"name": 1}}, TypeMismatchError),
        (ScriptInfo, {"name": "n", "kov": "r"}, TypeMismatchError),
        (ScriptInfo, {"name": "n", "kov": {"repository": 1}}, TypeMismatchError),
    ],
)
def test_refused_struct_changes_nothing(cls, kw, error):
    element = cls()
    before = written(element)
    with pytest.raises(error):
        element.set_args(**kw)
    assert written(element) == before


def test_a_refused_sub_record_is_reported_after_earlier_ones_were_set():
    # the sub-records check their own dictionaries, one after the other
    info = SuiteInitInfo()
    with pytest.raises(ValueError):
        info.set_args(name="n", params={"cli": "c"}, kvl={"packages": [["a"]]})
    assert (info.name, info.params.cli) == ("", "c")


# ---------------------------------------------------------------------------
# Shapes and signatures


@pytest.mark.parametrize("cls", CONTAINERS, ids=lambda c: c.__name__)
def test_containers_take_no_constructor_arguments(cls):
    assert cls.__bases__ == (Pellinor,)
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        cls(name="x")
    with pytest.raises(TypeError):
        cls().set_args({"name": "x"})


@pytest.mark.parametrize("cls", CONTAINERS, ids=lambda c: c.__name__)
def test_containers_write_only_their_listed_children(cls):
    element = cls()
    assert element.get_children() is cls.children
    assert set(cls.children) <= set(vars(element))
    element.extra_state = "not written"
    assert "extra_state" not in written(element)


def test_sub_records_are_set_through_their_own_set_args():
    calls = []

    class Recorder:
        def set_args(self, **kw):
            calls.append(kw)

    info = ScriptInitInfo()
    info.script = Recorder()
    info.set_args(script={"version": "1.1"})
    info.set_args(script="aScript")
    assert calls == [{"version": "1.1"}, {"name": "aScript"}]


def test_script_name_is_assignable():
    script = ScriptInfo()
    script.name = "from_testcase"
    assert written(script).startswith("<script><name>from_testcase</name>")
