"""Steps, common subsections and test sections: construction order as XML,
argument tables, nested steps, look-ups, is-last-closed, text forms, properties."""

import pytest

from zelto.tavrin.exceptions.fennick import MissingArgError, TypeMismatchError
from zelto.tavrin.infra import LogFile, XRef
from zelto.tavrin.initinfo.id import Id
from zelto.tavrin.runinfo import RunInfo
from zelto.tavrin.testscript.quorra import Quorra
from zelto.tavrin.testscript.result import Result
from zelto.tavrin.testscript.thessik import Thessik
from zelto.tavrin.testscript.verrick import Verrick

from helpers import SECOND, Spy, only_node, stamp
from helpers import written as xml


tree = only_node


# ---------------------------------------------------------------- constructors


@pytest.mark.parametrize(
    "cls, arg, tag, name",
    [
        (Quorra, None, "step", "step"),
        (Quorra, "step", "step", "step"),
        (Quorra, "section", "step", "section"),
        (Thessik, None, "section", "section"),
        (Thessik, "setup", "setup", "setup"),
        (Thessik, "commonModify", "commonModify", "commonModify"),
        (Thessik, "subSection", "section", "subSection"),
        (Thessik, "TC_7", "section", "TC_7"),
        (Verrick, None, "subSection", ""),
        (Verrick, "other", "other", ""),
    ],
)
def test_constructor_tag_and_name(cls, arg, tag, name):
    e = cls() if arg is None else cls(arg)
    assert (e.tag, e.name) == (tag, name)


def test_subclass_valid_section_tags_are_read_from_its_class():
    class Custom(Quorra):
        valid_section_tags = ["step", "bigstep"]

    assert Custom("bigstep").tag == "bigstep"
    assert Quorra("bigstep").tag == "step"


def test_fresh_step_written_in_constructor_order(ticking_clock):
    q = Quorra()
    assert q.runtime is None and q.quorras == [] and q.extra == {}
    assert xml(q) == (
        "<step><name>step</name><id>step1</id><index>0</index><description /><continue_>0</continue_>"
        f"<starttime>{stamp(0)}</starttime>{xml(XRef())}{xml(LogFile())}{xml(RunInfo())}{xml(Result())}"
        f"<stoptime>{stamp(1)}</stoptime><extra>{{}}</extra></step>"
    )


def test_fresh_subsection_written_in_constructor_order(ticking_clock):
    v = Verrick()
    assert v.runtime == SECOND
    assert xml(v) == (
        f"<subSection><starttime>{stamp(0)}</starttime>{xml(XRef())}{xml(Id())}<name /><description />"
        f"{xml(LogFile())}{xml(RunInfo())}{xml(Result())}<stoptime>{stamp(1)}</stoptime>"
        "<runtime>0:00:01</runtime><extra>{}</extra></subSection>"
    )


def test_fresh_section_writes_only_its_children_list(ticking_clock):
    t = Thessik()
    t.extra["module"] = "mod"  # extra is never written
    assert xml(t) == (
        f"<section><starttime>{stamp(0)}</starttime><name>section</name><description />"
        f"{xml(XRef())}{xml(LogFile())}{xml(RunInfo())}{xml(Result())}"
        f"<stoptime>{stamp(1)}</stoptime></section>"
    )
    t.stop()
    assert [c.tag for c in tree(t)][-2:] == ["stoptime", "runtime"]


def test_attribute_assigned_after_construction_is_written_last(ticking_clock):
    q = Quorra()
    q.late = "z"
    q.id = "again"  # reassigning keeps its place
    tags = [c.tag for c in tree(q)]
    assert tags[1] == "id" and tags[-1] == "late" and tags[-2] == "extra"


def test_class_lists():
    assert Quorra.valid_section_tags == ["step"]
    assert Verrick.valid_parents == ["commonSetup", "commonModify", "commonVerify", "commonCleanup"]
    assert Thessik.common_section_tags == ["commonSetup", "commonVerify", "commonCleanup", "commonModify"]
    assert Thessik.valid_section_tags == ["setup", "cleanup", "section", *Thessik.common_section_tags]
    assert Thessik.children == [
        "starttime", "name", "description", "xref", "logfile", "runinfo", "checkpoints", "result",
        "stoptime", "runtime", "orvhandlers", "pause", "verricks", "quorras",
    ]
    a, b = Thessik(), Thessik()
    assert a.get_children() is b.get_children() is Thessik.children
    assert a.quorras is not b.quorras and a.extra is not b.extra


@pytest.mark.parametrize("cls", [Quorra, Verrick, Thessik])
def test_no_initinfo_and_strict_signatures(cls):
    e = cls()
    assert not hasattr(e, "initinfo")
    with pytest.raises(TypeError):
        cls("a", "b")
    with pytest.raises(TypeError):
        e.set_args({"id": "x"})
    with pytest.raises(TypeError):
        e.add_quorra("x")


# ---------------------------------------------------------------- step set_args


@pytest.mark.parametrize(
    "kw, attrs, extra",
    [
        ({"name": "login"}, {"name": "login", "description": "login"}, {}),
        ({"description": "why"}, {"description": ""}, {"description": "why"}),
        ({"description": ""}, {}, {"description": ""}),
        ({"description": None}, {}, {"description": ""}),
        ({"id": "s2", "index": "3", "continue_": True}, {"id": "s2", "index": "3", "continue_": True}, {}),
        ({"clienthost": "h", "pid": 9, "logfilepath": "/x"}, {"id": "step1", "name": "step"}, {}),
        ({"xref": {"file": "/a/b.py", "line": 4}}, {"path_file": "/a/b.py"}, {}),
        ({"extra": {"k": 1}, "description": "d"}, {}, {"k": 1, "description": "d"}),
    ],
)
def test_step_set_args(kw, attrs, extra):
    q = Quorra()
    q.set_args(**kw)
    for name, value in attrs.items():
        got = q.xref.file if name == "path_file" else getattr(q, name)
        assert got == value, name
    assert q.extra == extra


def test_step_continue_is_written_as_one():
    q = Quorra()
    q.set_args(continue_=True)
    assert tree(q).find("continue_").text == "1"


def test_step_identity_keys_ignored_once_tag_changed():
    q = Quorra()
    q.tag = "other"
    q.set_args(id="s9", name="n", index="2", continue_=True, description="d")
    assert (q.id, q.name, q.index, q.continue_) == ("step1", "step", "0", False)
    assert q.extra == {"description": "d"}


def test_step_extra_is_the_very_dict_given():
    given = {"a": 1}
    q = Quorra()
    q.set_args(extra=given, description="x")
    assert q.extra is given and given == {"a": 1, "description": "x"}
    assert tree(q).find("extra").text == "{'a': 1, 'description': 'x'}"


@pytest.mark.parametrize(
    "kw, error",
    [
        ({"continue_": 1}, TypeMismatchError),
        ({"id": 1}, TypeMismatchError),
        ({"name": "n", "extra": []}, TypeMismatchError),
        ({"description": 5}, TypeMismatchError),
    ],
)
def test_step_validation_changes_nothing(kw, error):
    q = Quorra()
    with pytest.raises(error):
        q.set_args(**kw)
    assert (q.id, q.name, q.continue_, q.extra) == ("step1", "step", False, {})


def test_step_sub_record_given_none_fails_after_earlier_keys():
    q = Quorra()
    with pytest.raises(TypeError, match="must be a mapping"):
        q.set_args(id="s5", xref=None, extra={"late": 1})
    assert q.id == "s5" and q.extra == {}


def test_step_extra_none_then_description_fails():
    q = Quorra()
    q.set_args(extra=None)
    assert q.extra is None and tree(q).find("extra") is None
    with pytest.raises(TypeError):
        q.set_args(description="d")


# ---------------------------------------------------------------- nested steps


@pytest.mark.parametrize("make", [Quorra, Verrick, lambda: Thessik("section")])
def test_add_quorra_and_get_quorra(make):
    owner = make()
    assert owner.get_quorra("s1") is None
    first = owner.add_quorra(id="s1", name="one", clienthost="h", pid=3)
    second = owner.add_quorra(id="s2", name="two")
    dup = owner.add_quorra(id="s1", name="again")
    assert owner.quorras == [first, second, dup]
    assert (first.tag, first.id, first.name, first.description) == ("step", "s1", "one", "one")
    assert owner.get_quorra("s1") is first
    assert owner.get_quorra("s2") is second
    assert owner.get_quorra("nope") is None
    inner = first.add_quorra(id="s1.1", name="inner")
    assert owner.get_quorra("s1.1") is None and first.get_quorra("s1.1") is inner


def test_get_quorra_uses_plain_equality():
    q = Quorra()
    q.add_quorra(id="1", name="n")
    assert q.get_quorra(1) is None and q.get_quorra("1") is q.quorras[0]


@pytest.mark.parametrize(
    "kw, error",
    [
        ({"name": "n"}, MissingArgError),
        ({"id": "s1"}, MissingArgError),
        ({"id": 1, "name": "n"}, TypeMismatchError),
        ({"id": "s1", "name": "n", "continue_": "yes"}, TypeMismatchError),
        ({"id": "s1", "name": "n", "xref": None}, TypeError),
    ],
)
@pytest.mark.parametrize("make", [Quorra, Verrick, Thessik])
def test_add_quorra_failure_appends_nothing(make, kw, error):
    owner = make()
    with pytest.raises(error):
        owner.add_quorra(**kw)
    assert owner.quorras == []


def test_nested_steps_two_levels_deep_are_written_in_place(ticking_clock):
    t = Thessik("section")
    s1 = t.add_quorra(id="s1", name="one")
    s11 = s1.add_quorra(id="s1.1", name="inner")
    s11.add_quorra(id="s1.1.1", name="deepest")
    t.add_quorra(id="s2", name="two")
    node = tree(t)
    assert [c.find("id").text for c in node.findall("step")] == ["s1", "s2"]
    (level1,) = node.findall("step")[0].findall("step")
    (level2,) = level1.findall("step")
    assert (level1.find("id").text, level2.find("id").text, level2.find("name").text) == (
        "s1.1", "s1.1.1", "deepest")
    # the nested steps come after the step's own extra
    assert [c.tag for c in node.findall("step")[0]][-2:] == ["extra", "step"]


# ---------------------------------------------------------------- common subsection


def test_subsection_set_args_hands_everything_to_run_info():
    v = Verrick()
    v.runinfo = spy = Spy()
    v.set_args(xref={"file": "/t/s.py"})
    v.set_args(name="sub", comment="hello", clienthost="h", pid=4)
    assert spy.calls == [
        {"xref": {"file": "/t/s.py"}},
        {"name": "sub", "comment": "hello", "clienthost": "h", "pid": 4},
    ]


def test_subsection_result_gets_all_named_values_and_id_gets_members():
    v = Verrick()
    v.runinfo, v.result, v.id = Spy(), Spy(), Spy()
    v.set_args(name="x", result={"value": "passed"}, id={"name": "N"}, clienthost="h", pid=1)
    assert v.result.calls == [{"name": "x", "result": {"value": "passed"}, "id": {"name": "N"},
                               "clienthost": "h", "pid": 1}]
    assert v.id.calls == [{"name": "N"}]
    v.set_args(name="y")
    assert len(v.result.calls) == 1


@pytest.mark.parametrize(
    "kw, name, description",
    [
        ({"description": "text"}, "", "text"),
        ({"description": ""}, "", ""),
        ({"description": None}, "", ""),
        ({"name": None}, None, ""),
        ({"name": "sub"}, "sub", ""),
    ],
)
def test_subsection_name_and_description(kw, name, description):
    v = Verrick()
    v.set_args(**kw)
    assert (v.name, v.description) == (name, description)
    assert (tree(v).find("name") is None) == (name is None)


@pytest.mark.parametrize(
    "kw",
    [{"comment": 1}, {"pivrin": "x"}, {"unpause": 1.5}, {"unpause": []}, {"error": "e"}, {"id": "s"}],
)
def test_subsection_validation(kw):
    v = Verrick()
    v.runinfo = spy = Spy()
    with pytest.raises(TypeMismatchError):
        v.set_args(**kw)
    assert spy.calls == []


@pytest.mark.parametrize("kw", [{"unpause": 1}, {"unpause": "1"}, {"Pivrin": "not a dict"}])
def test_subsection_accepts(kw):
    v = Verrick()
    v.runinfo = spy = Spy()
    v.set_args(**kw)
    assert spy.calls == [kw]


def test_subsection_extra_replaced_not_merged():
    v = Verrick()
    first, second = {"a": 1}, {"b": 2}
    v.set_args(extra=first)
    v.set_args(extra=second)
    assert v.extra is second and first == {"a": 1}
    assert tree(v).find("extra").text == "{'b': 2}"


@pytest.mark.parametrize(
    "extra, module",
    [({"module": "pkg.mod"}, "pkg.mod"), ({}, ""), (None, ""), ("text", ""), ([], "")],
)
@pytest.mark.parametrize("cls", [Verrick, Thessik])
def test_module_property_fallback(cls, extra, module):
    e = cls()
    e.extra = extra
    assert e.module == module


@pytest.mark.parametrize(
    "extra, description",
    [({"description": "about"}, "about"), ({}, ""), (None, ""), (5, "")],
)
def test_section_description_property(extra, description):
    t = Thessik()
    t.extra = extra
    assert t.description == description
    assert (tree(t).find("description").text or "") == description


@pytest.mark.parametrize("cls", [Verrick, Thessik])
def test_path_follows_xref_file(cls):
    e = cls()
    assert e.path == ""
    e.set_args(xref={"file": "/tests/a.py"})
    assert e.path == "/tests/a.py"
    e.set_args(xref={"file": ""})  # an empty file keeps the old one
    assert e.path == "/tests/a.py"


def test_section_path_has_no_fallback():
    t = Thessik()
    t.xref = None
    with pytest.raises(AttributeError):
        _ = t.path


@pytest.mark.parametrize(
    "cls, names", [(Verrick, ["path", "module"]), (Thessik, ["path", "module", "description"])]
)
def test_derived_values_cannot_be_assigned(cls, names):
    e = cls()
    for name in names:
        with pytest.raises(AttributeError):
            setattr(e, name, "x")


def test_subsection_text_form():
    v = Verrick()
    v.id.attrs["name"] = "cs1"
    v.name = "Sub one"
    assert repr(v) == "SubSection(id='cs1', name='Sub one')"
    v.name = None
    assert str(v) == "SubSection(id='cs1', name='None')"


def test_step_text_form_is_the_class_name():
    assert repr(Quorra()) == "Quorra" and f"{[Quorra()]}" == "[Quorra]"


# ---------------------------------------------------------------- test section


@pytest.mark.parametrize(
    "tag, new_name, name",
    [("section", "TC-sec", "TC-sec"), ("section", 7, 7), ("setup", "x", "setup"),
     ("commonSetup", "x", "commonSetup"), ("cleanup", "x", "cleanup")],
)
def test_section_name_only_changes_for_plain_sections(tag, new_name, name):
    t = Thessik(tag)
    t.set_args(name=new_name)
    assert t.name == name


def test_section_checkpoints_append_and_keep_name_and_result(ticking_clock):
    t = Thessik()
    t.set_args(checkpoint={"name": "cp1", "result": "passed", "clienthost": "h", "pid": 2})
    t.set_args(checkpoint={"name": "cp2", "result": "failed", "clienthost": "h", "pid": 2})
    assert [(c.name, c.result) for c in t.checkpoints] == [("cp1", "passed"), ("cp2", "failed")]
    tags = [c.tag for c in tree(t)]
    assert tags.index("runinfo") < tags.index("checkpoint") < tags.index("result")
    assert tags.count("checkpoint") == 2


def test_section_description_lands_in_extra_and_xml():
    t = Thessik()
    t.set_args(description="what it does")
    assert t.extra == {"description": "what it does"} and t.description == "what it does"
    assert tree(t).find("description").text == "what it does"
    t.set_args(description="")
    assert t.description == ""


@pytest.mark.parametrize(
    "kw",
    [{"pause": {}}, {"checkpoint": "cp"}, {"verricks": []}, {"orvhandlers": "h"}, {"description": 1},
     {"extra": "e"}],
)
def test_section_validation_changes_nothing(kw):
    t = Thessik()
    with pytest.raises(TypeMismatchError):
        t.set_args(name="new", **kw)
    assert (t.name, t.checkpoints, t.extra) == ("section", [], {})


def test_section_handler_keys_are_checked_only():
    t = Thessik()
    t.set_args(orvhandlers={"a": 1}, pause="p", verricks={"b": 2})
    assert (t.orvhandlers, t.pause, t.verricks) == ([], None, [])


def test_section_sub_record_none_fails_after_earlier_keys():
    t = Thessik()
    with pytest.raises(TypeError):
        t.set_args(name="kept", xref={"file": "/f.py"}, checkpoint=None, description="lost")
    assert (t.name, t.path, t.checkpoints, t.extra) == ("kept", "/f.py", [], {})


def test_add_verrick_sets_name_twice_and_get_verrick_finds_first():
    t = Thessik("commonSetup")
    a = t.add_verrick(name="connect", description="d", clienthost="h", pid=1)
    b = t.add_verrick(name="other")
    c = t.add_verrick(name="connect")
    assert t.verricks == [a, b, c]
    assert (a.tag, a.name, a.id.attrs["name"], a.description) == ("subSection", "connect", "connect", "d")
    assert t.get_verrick("connect") is a and t.get_verrick("other") is b
    b.name = "renamed"  # the look-up reads the id record only
    assert t.get_verrick("renamed") is None and t.get_verrick("other") is b
    assert Thessik().get_verrick("connect") is None


@pytest.mark.parametrize(
    "kw, error",
    [({}, MissingArgError), ({"name": 1}, TypeMismatchError), ({"name": "n", "id": "s"}, TypeMismatchError),
     ({"name": "n", "variance": 1}, TypeMismatchError), ({"name": "n", "logfile": None}, TypeError)],
)
def test_add_verrick_failure_appends_nothing(kw, error):
    t = Thessik("commonSetup")
    with pytest.raises(error):
        t.add_verrick(**kw)
    assert t.verricks == []


@pytest.mark.parametrize(
    "stopped, expected",
    [([], True), ([False], False), ([True], True), ([False, True], True), ([True, False], False)],
)
def test_is_last_verrick_closed(stopped, expected):
    t = Thessik("commonCleanup")
    for i, done in enumerate(stopped):
        v = t.add_verrick(name=f"v{i}")
        if done:
            v.stop()
    assert t.is_last_verrick_closed() is expected


@pytest.mark.parametrize(
    "tag, name, text",
    [
        ("section", "sec_1", "Thessik(tag='section', name='sec_1')"),
        ("setup", "setup", "Thessik(tag='setup', name='setup')"),
        ("section", "", "Thessik(tag='section', name='')"),
        ("section", None, "Thessik(tag='section', name='')"),
        ("section", 0, "Thessik(tag='section', name='')"),
        ("section", 12, "Thessik(tag='section', name='12')"),
    ],
)
def test_section_text_form(tag, name, text):
    t = Thessik(tag)
    t.name = name
    assert repr(t) == text and f"{[t]}" == f"[{text}]"


def test_common_section_layout_with_subsection_and_steps(ticking_clock):
    t = Thessik("commonSetup")
    v = t.add_verrick(name="prep")
    s = v.add_quorra(id="st1", name="step one")
    s.add_quorra(id="st1.1", name="inner")
    v.stop()
    t.stop()
    node = tree(t)
    assert node.tag == "commonSetup"
    assert [c.tag for c in node] == [
        "starttime", "name", "description", "xref", "logfile", "runinfo", "result", "stoptime", "runtime",
        "subSection",
    ]
    sub = node.find("subSection")
    assert [c.tag for c in sub][-3:] == ["runtime", "step", "extra"]
    assert sub.find("name").text == "prep"
    assert sub.find("step/step/name").text == "inner"
