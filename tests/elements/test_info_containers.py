"""Run information, init info with its id, the clean phase and the
test-management information, with the records they hold."""
import copy
import datetime
import xmlrpc.client

import pytest

from zelto.tavrin.clean import Clean, CleanInitInfo
from zelto.tavrin.dalm import DalmInfo
from zelto.tavrin.dalm.gavrel import DalmAttribute
from zelto.tavrin.dalm.norvik import Norvik
from zelto.tavrin.exceptions.fennick import TypeMismatchError
from zelto.tavrin.infra import LogFile, Pause, XRef
from zelto.tavrin.initinfo import InitInfo
from zelto.tavrin.initinfo.id import Id
from zelto.tavrin.initinfo.id.pelgar import Pelgar
from zelto.tavrin.initinfo.interface import Interface
from zelto.tavrin.initinfo.jov import JOV
from zelto.tavrin.runinfo import RunInfo
from zelto.tavrin.runinfo.abort import Abort
from zelto.tavrin.runinfo.pivrin import Pivrin
from zelto.tavrin.toplevel import pellinor
from zelto.tavrin.toplevel.nadrel import Nadrel

from clock import Clock
from helpers import written

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
T1 = datetime.datetime(2024, 5, 1, 10, 0, 2, 500000)
T2 = datetime.datetime(2024, 5, 1, 10, 0, 5, 750000)
T3 = datetime.datetime(2024, 5, 1, 10, 0, 9, 0)
CALLER = {"clienthost": "host1", "pid": "4242"}


def after(element, **kw):
    element.set_args(**kw)
    return element


def state(element):
    """The element's own values, with held elements taken apart the same way."""

    def value(v):
        if isinstance(v, pellinor.Pellinor):
            return state(v)
        if isinstance(v, list):
            return [value(x) for x in v]
        return copy.deepcopy(v)

    return {k: value(v) for k, v in vars(element).items()}


@pytest.fixture
def clock(set_clock):
    set_clock(Clock(T0, T1, T2, T3))


# ---------------------------------------------------------------- records

RECORD_LAYOUTS = [
    ("pivrin-new", lambda: Pivrin(), '<pivrin name="" />'),
    (
        "pivrin-ctor",
        lambda: Pivrin(attrs={"name": "speed", "unit": "x"}, value="fast", name="ignored"),
        '<pivrin name="speed">fast</pivrin>',
    ),
    ("pivrin-set", lambda: after(Pivrin(), name="speed", value="fast", **CALLER), '<pivrin name="speed">fast</pivrin>'),
    ("pivrin-number", lambda: Pivrin(value=12), '<pivrin name="">12</pivrin>'),
    ("pivrin-odd", lambda: Pivrin(attrs={"name": 7}, value=True), '<pivrin name="7">1</pivrin>'),
    ("pivrin-none", lambda: after(Pivrin(value="v"), value=None), '<pivrin name="" />'),
    ("attribute-new", lambda: DalmAttribute(), '<attribute name="" />'),
    (
        "attribute-set",
        lambda: after(DalmAttribute(), name="input_a", value="value_a"),
        '<attribute name="input_a">value_a</attribute>',
    ),
    ("attribute-ctor", lambda: DalmAttribute(attrs={"name": "n"}, value=3.5), '<attribute name="n">3.5</attribute>'),
    ("post-new", lambda: Norvik(), "<post><status /><cmd /></post>"),
    (
        "post-set",
        lambda: after(Norvik(), status="done", error="import failed", **CALLER),
        "<post><status>done</status><cmd /><error>import failed</error></post>",
    ),
    ("post-ctor", lambda: Norvik(cmd="up", error=None), "<post><status /><cmd>up</cmd></post>"),
    ("dalm-new", lambda: Pelgar(), "<dalm />"),
    ("dalm-case", lambda: after(Pelgar(), case="C-1", **CALLER), "<dalm><case>C-1</case></dalm>"),
    (
        "abort-new",
        lambda: Abort(),
        "<abort><starttime>2024-05-01T10:00:00</starttime><condition /><abortfile /></abort>",
    ),
    (
        "abort-set",
        lambda: after(Abort(), condition="fatal", abortfile="/tmp/af", **CALLER),
        "<abort><starttime>2024-05-01T10:00:02</starttime><condition>fatal</condition>"
        "<abortfile>/tmp/af</abortfile></abort>",
    ),
    ("jov-new", lambda: JOV(), "<jov><value /></jov>"),
    ("jov-text", lambda: JOV("dut7"), "<jov><value>dut7</value></jov>"),
    ("jov-zero", lambda: JOV(0), "<jov><value /></jov>"),
    ("jov-false", lambda: JOV(value=False), "<jov><value /></jov>"),
    ("interface-new", lambda: Interface(), "<interface><value /></interface>"),
    ("interface-zero", lambda: Interface(0), "<interface><value>0</value></interface>"),
    ("interface-false", lambda: Interface(value=False), "<interface><value>0</value></interface>"),
    ("interface-text", lambda: Interface("eth0"), "<interface><value>eth0</value></interface>"),
    ("id-new", lambda: Id(), '<id name=""><idtypechoice /><idtypevalue /><variance>0</variance></id>'),
    (
        "id-set",
        lambda: after(Id(), name="tc1", variance="v2", dalm={"case": "C9", "config": "K"}, testplan="tp", **CALLER),
        '<id name="tc1"><idtypechoice /><idtypevalue /><variance>v2</variance>'
        "<dalm><case>C9</case><config>K</config></dalm></id>",
    ),
]


@pytest.mark.parametrize("make, xml", [c[1:] for c in RECORD_LAYOUTS], ids=[c[0] for c in RECORD_LAYOUTS])
def test_record_layouts(clock, make, xml):
    assert written(make()) == xml


@pytest.mark.parametrize("cls", [Pivrin, DalmAttribute])
def test_named_value_keeps_one_attrs_dict(cls):
    given = {"name": "a", "more": 1}
    v = cls(attrs=given)
    held = v.attrs
    assert held == {"name": "a"} and held is not given
    v.set_args(name="b")
    assert v.attrs is held and held == {"name": "b"}
    assert cls().attrs is not cls().attrs
    assert cls(name="ignored").attrs == {"name": ""}
    with pytest.raises(TypeError):
        cls(attrs=5)


@pytest.mark.parametrize("cls", [JOV, Interface])
def test_value_records_take_no_updates(cls):
    assert not hasattr(cls(), "set_args")
    assert list(vars(cls("x"))) == ["tag", "value"]


def test_abort_starts_on_first_set_args_only(clock):
    a = Abort()
    assert a.starttime == T0 and not a.isstarted()
    a.set_args()
    assert a.isstarted() and a.starttime == T1.replace(microsecond=0) and (a.condition, a.abortfile) == ("", "")
    a.set_args(condition="again", abortfile=5)
    assert a.starttime == T1.replace(microsecond=0) and (a.condition, a.abortfile) == ("again", 5)


@pytest.mark.parametrize(
    "make, kw",
    [
        (Pivrin, {"value": 3}),
        (Pivrin, {"name": 1, "value": "v"}),
        (DalmAttribute, {"value": ["x"]}),
        (Norvik, {"status": 1, "cmd": "c"}),
        (Pelgar, {"config": 2}),
        (Id, {"name": 1}),
        (Id, {"variance": 1}),
        (Id, {"dalm": "C9"}),
        (Id, {"dalm": {"case": 9}}),
        (CleanInitInfo, {"script": {"name": "s"}}),
        (DalmInfo, {"bgPost": "yes"}),
        (DalmInfo, {"post": {"status": 1}}),
        (DalmInfo, {"attributes": [{"name": "a", "value": "1"}, {"name": "b", "value": 2}]}),
        (RunInfo, {"comment": 3}),
        (RunInfo, {"error": 4}),
        (RunInfo, {"pivrin": {"name": "n", "value": 1}}),
        (RunInfo, {"pause": {"condition": 1}}),
        (RunInfo, {"abort": "now"}),
        (RunInfo, {"unpause": 1.0}),
        (InitInfo, {"jov": 1}),
        (InitInfo, {"logfile": {"filepath": 7}}),
        (InitInfo, {"xref": {"file": "/f", "line": "30"}}),
    ],
)
def test_refused_values_change_nothing(clock, make, kw):
    element = make()
    before = state(element)
    with pytest.raises(TypeMismatchError):
        element.set_args(**kw)
    assert state(element) == before


@pytest.mark.parametrize(
    "call",
    [
        lambda: DalmInfo().set_args(attributes=[5]),
        lambda: DalmInfo().set_args(attributes=[{1: "x"}]),
        lambda: Pelgar(case="x"),
        lambda: Pelgar("x"),
        lambda: Norvik("x"),
        lambda: Abort("x"),
        lambda: JOV("a", "b"),
        lambda: Interface(other=1),
        lambda: Id(name="x"),
        lambda: InitInfo(name="x"),
        lambda: RunInfo(comment="x"),
        lambda: Clean("x"),
        lambda: DalmInfo(dnsname="x"),
    ],
)
def test_malformed_calls_raise_type_errors(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------- RunInfo


def test_new_run_info():
    r = RunInfo()
    assert list(vars(r)) == ["tag", "comments", "diags", "errors", "pivrins", "pauses", "abort"]
    assert r.get_children() is RunInfo.children == ["comments", "diags", "errors", "pivrins", "pauses", "abort"]
    assert isinstance(r.comments, Nadrel) and (r.comments.tag, r.comments.items) == ("comment", [])
    assert isinstance(r.diags, Nadrel) and (r.diags.tag, r.diags.items) == ("diag", [])
    assert (r.errors, r.pivrins, r.pauses, r.abort) == ([], [], [], None)
    assert written(r) == "<runinfo />"
    assert RunInfo().errors is not r.errors and RunInfo().comments is not r.comments


def test_run_info_takes_a_whole_struct(clock):
    r = RunInfo()
    r.set_args(
        comment="c1", diag="d1", error="e1",
        pivrin={"name": "speed", "value": "fast", **CALLER},
        pause={"condition": "wait", "pausefile": "/tmp/pf", **CALLER},
        abort={"condition": "fatal", "abortfile": "/tmp/af", **CALLER},
        name="tc1", tcid="tc1", xref={"file": "/f"}, result={"mode": "auto", "value": "passed"}, **CALLER,
    )
    assert list(vars(r)) == ["tag", "comments", "diags", "errors", "pivrins", "pauses", "abort"]
    assert (r.comments.items, r.diags.items, r.errors) == (["c1"], ["d1"], ["e1"])
    [p] = r.pivrins
    assert isinstance(p, Pivrin) and (p.attrs, p.value) == ({"name": "speed"}, "fast")
    [pause] = r.pauses
    assert isinstance(pause, Pause) and pause.isstarted() and (pause.condition, pause.pausefile) == ("wait", "/tmp/pf")
    assert isinstance(r.abort, Abort) and r.abort.isstarted() and r.abort.condition == "fatal"
    assert written(r) == (
        "<runinfo><comment>c1</comment><diag>d1</diag><error>e1</error><pivrin name=\"speed\">fast</pivrin>"
        "<pause><starttime>2024-05-01T10:00:09</starttime><condition>wait</condition><pausefile>/tmp/pf</pausefile>"
        "<stoptime>2024-05-01T10:00:09</stoptime><runtime>0:00:03</runtime></pause>"
        "<abort><starttime>2024-05-01T10:00:02</starttime><condition>fatal</condition>"
        "<abortfile>/tmp/af</abortfile></abort></runinfo>"
    )


def test_run_info_accumulates_in_its_own_lists():
    r = RunInfo()
    lists = (r.comments.items, r.diags.items, r.errors, r.pivrins, r.pauses)
    for n in (1, 2):
        r.set_args(comment=f"c{n}", diag=f"d{n}", error={"text": f"e{n}"}, pivrin={"name": f"k{n}", "value": "v"},
                   pause={"condition": f"p{n}"}, **CALLER)
    assert (r.comments.items, r.diags.items) == (["c1", "c2"], ["d1", "d2"])
    assert r.errors == [{"text": "e1"}, {"text": "e2"}]
    assert [p.attrs["name"] for p in r.pivrins] == ["k1", "k2"] and [p.condition for p in r.pauses] == ["p1", "p2"]
    assert lists == (r.comments.items, r.diags.items, r.errors, r.pivrins, r.pauses)
    assert all(a is b for a, b in zip(lists, (r.comments.items, r.diags.items, r.errors, r.pivrins, r.pauses), strict=True))
    assert "<error>{'text': 'e1'}</error><error>{'text': 'e2'}</error>" in written(r)


def test_run_info_read_back_travels_over_xml_rpc():
    r = RunInfo()
    r.set_args(comment="c", diag="d", error="e", **CALLER)
    text = xmlrpc.client.dumps(({"diags": r.diags.items, "comments": r.comments.items, "errors": r.errors},))
    assert xmlrpc.client.loads(text)[0][0] == {"diags": ["d"], "comments": ["c"], "errors": ["e"]}


def test_none_members_record_nothing():
    r = RunInfo()
    r.set_args(comment=None, diag=None, error=None, pivrin=None, pause=None, abort=None, unpause=None, **CALLER)
    assert (r.comments.items, r.diags.items, r.errors, r.pivrins, r.pauses, r.abort) == ([], [], [], [], [], None)


def test_one_abort_entry_started_once(clock):
    r = RunInfo()
    r.set_args(abort={"condition": "first", "abortfile": "/a1", **CALLER})
    entry = r.abort
    r.set_args(abort={"condition": "second", **CALLER})
    assert r.abort is entry and entry.starttime == T1.replace(microsecond=0)
    assert (entry.condition, entry.abortfile) == ("second", "/a1")


@pytest.mark.parametrize("marker", ["1", 1])
def test_unpause_stops_the_last_open_pause(clock, marker):
    r = RunInfo()
    r.set_args(pause={"condition": "outer"})
    r.set_args(pause={"condition": "inner"})
    outer, inner = r.pauses
    r.set_args(unpause=marker, **CALLER)
    assert inner.isstopped() and not outer.isstopped() and inner.stoptime == T3
    r.set_args(unpause=marker)
    assert outer.isstopped()
    r.set_args(unpause=marker)  # nothing left open: nothing happens
    assert len(r.pauses) == 2


@pytest.mark.parametrize("marker", ["0", 0, "", "yes"])
def test_other_unpause_values_stop_nothing(marker):
    r = RunInfo()
    r.set_args(pause={"condition": "p"})
    r.set_args(unpause=marker)
    assert not r.pauses[0].isstopped()


# ---------------------------------------------------------------- InitInfo

TEXTS = ["name", "description", "pargs", "swversion", "hwversion", "fwversion", "tstversion", "platform"]
STEP23 = {
    "name": "initinfo_name", "description": "initinfo_description", "fwversion": "initinfo_fwversion",
    "hwversion": "initinfo_hwversion", "swversion": "initinfo_swversion", "tstversion": "initinfo_tstversion",
    "interface": "initinfo_interface", "platform": "platform", "pargs": "initinfo_pargs", "jov": "initinfo_jov",
    "logfile": {"begin": "55", "size": "10"}, "xref": {"file": "/init/info/file", "line": 30},
    "id": {"variance": "id_variance", "testplan": "id_testplan"},
}


def test_new_init_info():
    i = InitInfo()
    assert list(vars(i)) == ["tag", *TEXTS, "interface", "jov", "xref", "logfile", "id"] == ["tag", *i.children]
    assert all(getattr(i, t) == "" for t in TEXTS) and i.tag == "initinfo"
    assert isinstance(i.interface, Interface) and isinstance(i.jov, JOV)
    assert isinstance(i.xref, XRef) and isinstance(i.logfile, LogFile) and isinstance(i.id, Id)
    assert written(i) == (
        "<initinfo><name /><description /><pargs /><swversion /><hwversion /><fwversion /><tstversion /><platform />"
        "<interface><value /></interface><jov><value /></jov><xref><file /><line /></xref>"
        '<logfile begin="0" size="-1" /><id name=""><idtypechoice /><idtypevalue /><variance>0</variance></id>'
        "</initinfo>"
    )


def test_init_info_takes_a_whole_struct():
    i = InitInfo()
    records = (i.xref, i.logfile, i.id)
    i.set_args(**STEP23, **CALLER, tcid="tc1", comment="x", result={"mode": "auto", "value": "passed"})
    assert records == (i.xref, i.logfile, i.id) and all(a is b for a, b in zip(records, (i.xref, i.logfile, i.id), strict=True))
    assert [getattr(i, t) for t in TEXTS] == [STEP23[t] for t in TEXTS]
    assert (i.interface.value, i.jov.value) == ("initinfo_interface", "initinfo_jov")
    assert (i.xref.file, i.xref.line) == ("/init/info/file", 30)
    assert i.logfile.attrs == {"begin": "55", "size": "10"}
    assert (i.id.attrs, i.id.variance) == ({"name": ""}, "id_variance")
    assert not {"tcid", "comment", "result", "clienthost", "pid", "testplan"} & (set(vars(i)) | set(vars(i.id)))
    assert written(i) == (
        "<initinfo><name>initinfo_name</name><description>initinfo_description</description>"
        "<pargs>initinfo_pargs</pargs><swversion>initinfo_swversion</swversion>"
        "<hwversion>initinfo_hwversion</hwversion><fwversion>initinfo_fwversion</fwversion>"
        "<tstversion>initinfo_tstversion</tstversion><platform>platform</platform>"
        "<interface><value>initinfo_interface</value></interface><jov><value>initinfo_jov</value></jov>"
        "<xref><file>/init/info/file</file><line>30</line></xref>"
        '<logfile begin="55" size="10" /><id name=""><idtypechoice /><idtypevalue />'
        "<variance>id_variance</variance></id></initinfo>"
    )


@pytest.mark.parametrize(
    "kw, interface, jov",
    [({"interface": "", "jov": ""}, "", ""), ({"interface": None, "jov": None}, "", "")],
)
def test_init_info_unit_and_interface_follow_their_records(kw, interface, jov):
    i = after(InitInfo(), interface="eth0", jov="dut")
    i.set_args(**kw)
    assert (i.interface.value, i.jov.value) == (interface, jov)


def test_init_info_texts_presence_decides():
    i = after(InitInfo(), name="n", description="d")
    i.set_args(description=None, xref=None, logfile=None, id=None)
    assert (i.name, i.description) == ("n", None) and "<description />" not in written(i)


def test_id_name_lives_in_attrs():
    d = Id()
    held = d.attrs
    d.attrs["name"] = "sub1"
    d.idtypechoice, d.idtypevalue = "subtc", "sub1"
    d.set_args(variance="v")
    assert d.attrs is held and held == {"name": "sub1"}
    assert written(d) == (
        '<id name="sub1"><idtypechoice>subtc</idtypechoice><idtypevalue>sub1</idtypevalue>'
        "<variance>v</variance></id>"
    )
    first = after(d, dalm={"case": "C1"}).dalm
    d.set_args(dalm={"config": "K2"})
    assert d.dalm is first and (first.case, first.config) == ("C1", "K2")


# ---------------------------------------------------------------- Clean


def test_new_clean(clock):
    c = Clean()
    assert Clean.children == ["starttime", "initinfo", "runinfo", "stoptime", "runtime"]
    assert (c.tag, c.starttime, c.stoptime, c.runtime) == ("clean", T0, None, None)
    assert isinstance(c.initinfo, CleanInitInfo) and isinstance(c.runinfo, RunInfo)
    assert c.get_parent() is None and not c.isstarted()
    assert not hasattr(c, "set_args") and not hasattr(c, "result")


def test_clean_phase_as_the_server_runs_it(clock):
    c = Clean()
    c.start()
    c.initinfo.set_args(script="aScript", pargs="pargs", **CALLER)
    c.runinfo.set_args(comment="aComment", **CALLER)
    c.stop()
    assert (c.starttime, c.stoptime, c.runtime) == (T1.replace(microsecond=0), T2, datetime.timedelta(seconds=3))
    assert (c.initinfo.script, c.initinfo.pargs) == ("aScript", "pargs")
    assert written(c) == (
        "<clean><starttime>2024-05-01T10:00:02</starttime>"
        "<initinfo><script>aScript</script><pargs>pargs</pargs></initinfo>"
        "<runinfo><comment>aComment</comment></runinfo>"
        "<stoptime>2024-05-01T10:00:05</stoptime><runtime>0:00:03</runtime></clean>"
    )
    assert "_isstarted" not in written(c)


# ---------------------------------------------------------------- DalmInfo

SET_DALM = {
    "dnsname": "aDatabase",
    "post": {"status": "aStatus", "cmd": "aCmd"},
    "bgPost": False,
    "attributes": [
        {"name": "input_a", "value": "value_a"},
        {"name": "input_b", "value": "value_b"},
        {"name": "input_c", "value": "value_c"},
    ],
}


def test_new_dalm_info():
    d = DalmInfo()
    assert (d.tag, d.dnsname, d.bgPost, d.attributes) == ("dalm", "", False, [])
    assert isinstance(d.post, Norvik)
    assert written(d) == "<dalm><dnsname /><post><status /><cmd /></post><bgPost>0</bgPost></dalm>"


def test_dalm_info_takes_the_settings():
    d = DalmInfo()
    post, held = d.post, d.attributes
    d.set_args(**SET_DALM, other="x", **CALLER)
    assert d.post is post and (post.status, post.cmd, post.error) == ("aStatus", "aCmd", None)
    assert d.attributes is held and all(isinstance(a, DalmAttribute) for a in held)
    assert {a.attrs["name"]: a.value for a in d.attributes} == {
        "input_a": "value_a", "input_b": "value_b", "input_c": "value_c"}
    assert [a.attrs["name"] for a in d.attributes] == ["input_a", "input_b", "input_c"]
    assert "other" not in vars(d) and "clienthost" not in vars(d)
    assert written(d) == (
        "<dalm><dnsname>aDatabase</dnsname><post><status>aStatus</status><cmd>aCmd</cmd></post><bgPost>0</bgPost>"
        '<attribute name="input_a">value_a</attribute><attribute name="input_b">value_b</attribute>'
        '<attribute name="input_c">value_c</attribute></dalm>'
    )
    d.set_args(attributes=[{"name": "only", "value": "one"}], bgPost=True)
    assert d.attributes is held and [a.value for a in held] == ["one"] and d.bgPost is True
