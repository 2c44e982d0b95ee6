"""Small records: handler declaration, options, limits, packages, source control,
mail attachment, suite abort, device-environment and result-summary records."""
import logging

import pytest

from zelto.tavrin.exceptions.fennick import TypeMismatchError
from zelto.tavrin.exceptions.mirrask import InvalidOptionError
from zelto.tavrin.results.mevrin import Mevrin
from zelto.tavrin.results.tallox import Tallox
from zelto.tavrin.ruv.moxu.kesk import KESK
from zelto.tavrin.ruv.sardovin import Sardovin
from zelto.tavrin.ruv.zarnel import Zarnel
from zelto.tavrin.testscriptinitinfo.bellowyn import Bellowyn
from zelto.tavrin.testscriptinitinfo.script.kov import KOV
from zelto.tavrin.testsuite.fulmek import Fulmek
from zelto.tavrin.testsuite.jestrel import Jestrel
from zelto.tavrin.toplevel.pellinor import Pellinor
from zelto.tavrin.tsinitinfo.kvltree.bruvel import Bruvel
from zelto.tavrin.tsinitinfo.params.davrik import Davrik
from zelto.tavrin.tsinitinfo.params.report.qav import QAV

from helpers import after, written

BELLOWYN_LOGGER = "zelto.tavrin.testscriptinitinfo.bellowyn"
BAD_TYPE = "type of orvhandler in a testscript should be testcase or section. %s is not a valid value"
STRUCT_NOISE = {"clienthost": "h", "pid": "12", "condition": "c"}

WITH_SET_ARGS = [Bellowyn, QAV, Davrik, Bruvel, KOV, Fulmek]
WITHOUT_SET_ARGS = [Jestrel, Sardovin, Zarnel, KESK, Tallox, Mevrin]


def assigned(cls, **attrs):
    element = cls()
    for name, value in attrs.items():
        setattr(element, name, value)
    return element


IMAGE = "<image><name /><directory /></image>"
LOGFILE = '<logfile begin="0" size="-1" />'
EMPTY_TALLOX = "".join(
    f"<{n} />"
    for n in ["NumAbort", "NumPass", "NumBlock", "NumSkip", "NumPauses", "NumCleans", "NumReloads", "NumCrashes"]
)


@pytest.mark.parametrize(
    "build, xml",
    [
        # handler declaration
        (Bellowyn, "<orvhandler><name /><type>testcase</type><criteria /></orvhandler>"),
        (
            lambda: Bellowyn(name="h", type="section", criteria="fail|error", condition="x"),
            "<orvhandler><name>h</name><type>section</type><criteria>fail|error</criteria></orvhandler>",
        ),
        (
            lambda: after(Bellowyn, criteria="err", type="section", name="h", **STRUCT_NOISE),
            "<orvhandler><name>h</name><type>section</type><criteria>err</criteria></orvhandler>",
        ),
        # report options
        (QAV, "<qav />"),
        (lambda: QAV(alignment=True, traceback=False), "<qav><alignment>1</alignment><traceback>0</traceback></qav>"),
        (lambda: QAV(traceback=True), "<qav><traceback>1</traceback></qav>"),
        (lambda: after(QAV, traceback=False, alignment=True, **STRUCT_NOISE),
         "<qav><alignment>1</alignment><traceback>0</traceback></qav>"),
        # limits
        (Davrik, "<max><errors>10</errors><jobs>-1</jobs></max>"),
        (lambda: Davrik(errors=5), "<max><errors>5</errors><jobs>-1</jobs></max>"),
        (lambda: Davrik(jobs="x", errors=None), "<max><jobs>x</jobs></max>"),
        (lambda: after(Davrik, jobs=4, errors=20, **STRUCT_NOISE), "<max><errors>20</errors><jobs>4</jobs></max>"),
        (lambda: after(Davrik, errors=0), "<max><errors>0</errors><jobs>-1</jobs></max>"),
        # packages
        (Bruvel, "<package />"),
        (lambda: Bruvel(name="a"), "<package><name>a</name></package>"),
        (lambda: after(Bruvel, version="1.1", name="a", **STRUCT_NOISE),
         "<package><name>a</name><version>1.1</version></package>"),
        # source control
        (KOV, "<kov><root /><repository /></kov>"),
        (lambda: KOV(root=None, repository="r"), "<kov><repository>r</repository></kov>"),
        (lambda: after(KOV, repository="r", root="/cvs", **STRUCT_NOISE),
         "<kov><root>/cvs</root><repository>r</repository></kov>"),
        # mail attachment
        (Jestrel, "<jestrel />"),
        (lambda: assigned(Jestrel, location="/tmp/a <b>.log"), "<jestrel>/tmp/a &lt;b&gt;.log</jestrel>"),
        (lambda: assigned(Jestrel, location=7), "<jestrel>7</jestrel>"),
        # suite abort
        (Fulmek, "<abort><time /><type /></abort>"),
        (lambda: after(Fulmek, type="9", time="10:00", **STRUCT_NOISE), "<abort><time>10:00</time><type>9</type></abort>"),
        (lambda: after(Fulmek, time=None), "<abort><type /></abort>"),
        # device environment
        (Sardovin, f"<initinfo><appid /><options /><timeout /><path /><host />{IMAGE}{LOGFILE}</initinfo>"),
        (Zarnel, f"<zarnel>{IMAGE}<appid /><options /><timeout /><device /></zarnel>"),
        (lambda: assigned(Zarnel, device=None, timeout=30), f"<zarnel>{IMAGE}<appid /><options /><timeout>30</timeout></zarnel>"),
        (KESK, f"<kesk>{IMAGE}<options /><timeout /></kesk>"),
        # result summaries
        (Tallox, f"<tallox>{EMPTY_TALLOX}</tallox>"),
        (
            lambda: assigned(Tallox, NumPass=3, NumCrashes=None),
            "<tallox><NumAbort /><NumPass>3</NumPass><NumBlock /><NumSkip /><NumPauses /><NumCleans />"
            "<NumReloads /></tallox>",
        ),
        (Mevrin, "<mevrin><value /></mevrin>"),
    ],
)
def test_layout(build, xml):
    assert written(build()) == xml


def test_qav_set_args_none_removes_the_flag():
    qav = QAV(alignment=True, traceback=True)
    qav.set_args(alignment=None)
    assert qav.alignment is None
    assert written(qav) == "<qav><traceback>1</traceback></qav>"


# ---------------------------------------------------------------------------
# Faults and validation errors


@pytest.mark.parametrize(
    "kw",
    [
        {"alignment": 1},
        {"alignment": "True"},
        {"alignment": None},
        {"traceback": 0},
        {"alignment": True, "traceback": ""},
    ],
)
def test_qav_constructor_refuses_non_booleans(kw):
    with pytest.raises(InvalidOptionError) as err:
        QAV(**kw)
    assert err.value.faultCode == 104
    assert err.value.faultString == "Invalid option for a certain field/element"


@pytest.mark.parametrize(
    "cls, kw",
    [
        (QAV, {"alignment": 1}),
        (QAV, {"traceback": "True"}),
        (QAV, {"alignment": True, "traceback": 1}),
        (Davrik, {"errors": "10"}),
        (Davrik, {"errors": 5, "jobs": "4"}),
        (Davrik, {"jobs": 1.5}),
        (Bruvel, {"name": "a", "version": 1.1}),
        (KOV, {"root": 1}),
        (Fulmek, {"time": "t", "type": 9}),
        (Bellowyn, {"name": "n", "criteria": 3}),
        (Bellowyn, {"type": 1}),
    ],
)
def test_set_args_type_errors_change_nothing(cls, kw):
    element = cls()
    before = dict(vars(element))
    with pytest.raises(TypeMismatchError):
        element.set_args(**kw)
    assert vars(element) == before


@pytest.mark.parametrize(
    "cls, kw, first",
    [
        (Bellowyn, {"type": 1, "criteria": 2, "name": 3}, "name"),
        (Bellowyn, {"type": 1, "criteria": 2}, "criteria"),
        (QAV, {"traceback": 1, "alignment": 0}, "alignment"),
        (Davrik, {"jobs": "4", "errors": "10"}, "errors"),
        (Bruvel, {"version": 1, "name": 2}, "name"),
        (KOV, {"repository": 1, "root": 2}, "root"),
        (Fulmek, {"type": 9, "time": 1}, "time"),
    ],
    ids=lambda c: c.__name__ if isinstance(c, type) else None,
)
def test_set_args_checks_in_table_order(cls, kw, first):
    with pytest.raises(TypeMismatchError) as err:
        cls().set_args(**kw)
    assert err.value.args[2] == first


@pytest.mark.parametrize("value", ["Testcase", "SECTION", "testcases", "", None, 1])
def test_bellowyn_constructor_refuses_other_types(value, caplog):
    with caplog.at_level(logging.ERROR, logger=BELLOWYN_LOGGER):
        with pytest.raises(InvalidOptionError) as err:
            Bellowyn(name="h", type=value)
    assert err.value.faultCode == 104
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        (BELLOWYN_LOGGER, logging.ERROR, BAD_TYPE % (value,))
    ]


@pytest.mark.parametrize("value", ["other", "Section", None])
def test_bellowyn_set_args_bad_type_stores_name_and_criteria_first(value, caplog):
    handler = Bellowyn(type="section")
    with caplog.at_level(logging.ERROR, logger=BELLOWYN_LOGGER):
        with pytest.raises(InvalidOptionError) as err:
            handler.set_args(name="h", criteria="c", type=value)
    assert err.value.faultCode == 104
    assert (handler.name, handler.criteria, handler.type) == ("h", "c", "section")
    assert [r.getMessage() for r in caplog.records] == [BAD_TYPE % (value,)]


def test_bellowyn_keeps_its_logger_and_children_on_the_instance():
    handler = Bellowyn()
    assert list(vars(handler)) == ["log", "tag", "name", "type", "criteria", "children"]
    assert handler.log is logging.getLogger(BELLOWYN_LOGGER)
    assert handler.children == ["name", "type", "criteria"]
    assert handler.children is not Bellowyn().children


# ---------------------------------------------------------------------------
# Shapes and signatures


@pytest.mark.parametrize("cls", WITH_SET_ARGS + WITHOUT_SET_ARGS, ids=lambda c: c.__name__)
def test_records_are_plain_elements(cls):
    assert cls.__bases__ == (Pellinor,)
    element = cls()
    assert element.attrs is None
    assert list(vars(element))[0] == ("log" if cls is Bellowyn else "tag")
    with pytest.raises(TypeError):
        cls(1)


@pytest.mark.parametrize("cls", [Jestrel, Fulmek, Sardovin, Zarnel, KESK, Tallox, Mevrin], ids=lambda c: c.__name__)
def test_no_argument_constructors_refuse_keywords(cls):
    with pytest.raises(TypeError):
        cls(tag="x")


@pytest.mark.parametrize("cls", [Bellowyn, QAV, Davrik, Bruvel, KOV], ids=lambda c: c.__name__)
def test_keyword_constructors_ignore_unknown_keys(cls):
    assert written(cls(clienthost="h", pid="1", tag="other")) == written(cls())


@pytest.mark.parametrize("cls", WITH_SET_ARGS, ids=lambda c: c.__name__)
def test_set_args_takes_keywords_only(cls):
    with pytest.raises(TypeError):
        cls().set_args("x")


@pytest.mark.parametrize("cls", WITHOUT_SET_ARGS, ids=lambda c: c.__name__)
def test_plain_records_have_no_set_args(cls):
    assert not hasattr(cls(), "set_args")


@pytest.mark.parametrize("cls", [Sardovin, Zarnel, KESK], ids=lambda c: c.__name__)
def test_each_device_record_builds_its_own_image(cls):
    first, second = cls(), cls()
    assert first.image is not second.image
    first.image.name = "img"
    assert second.image.name == ""


def test_device_records_build_through_their_module(monkeypatch):
    from zelto.tavrin.ruv import sardovin

    class MyImage(sardovin.Image):
        pass

    monkeypatch.setattr(sardovin, "Image", MyImage)
    assert type(Sardovin().image) is MyImage
