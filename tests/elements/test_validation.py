"""Argument validation: Sentrik.validate and the six validation errors."""

import pytest

from zelto.tavrin.exceptions import fennick
from zelto.tavrin.exceptions.fennick import (
    DictInvalidKeyError,
    DictMissingMandatoryKeyError,
    InvalidArgumentError,
    MissingArgError,
    StrInvalidOptionError,
    TypeMismatchError,
)
from zelto.tavrin.utils import sentrik
from zelto.tavrin.utils.sentrik import Sentrik

ERRORS = [
    MissingArgError,
    TypeMismatchError,
    DictInvalidKeyError,
    StrInvalidOptionError,
    DictMissingMandatoryKeyError,
    InvalidArgumentError,
]


class DictSub(dict):
    pass


class ListSub(list):
    pass


class StrSub(str):
    pass


# ---------------------------------------------------------------------------
# The validation errors


@pytest.mark.parametrize("cls", ERRORS, ids=lambda c: c.__name__)
def test_error_class_shape(cls):
    assert cls.__bases__ == (Exception,)
    assert cls.__module__ == "zelto.tavrin.exceptions.fennick"
    assert cls.__qualname__ == cls.__name__
    assert str(cls) == f"<class 'zelto.tavrin.exceptions.fennick.{cls.__name__}'>"
    # the validator uses the very same classes
    assert getattr(sentrik, cls.__name__) is cls


@pytest.mark.parametrize(
    "cls, args, kwargs, message",
    [
        (MissingArgError, ("pid",), {}, "Argument pid not provided"),
        (MissingArgError, (5,), {}, "Argument 5 not provided"),
        (MissingArgError, (), {}, "Argument  not provided"),
        (TypeMismatchError, (str, int, "line"), {}, "Expecting <class 'str'>, Got <class 'int'>, for line"),
        (
            TypeMismatchError,
            ([int, str], float, "pid"),
            {},
            "Expecting [<class 'int'>, <class 'str'>], Got <class 'float'>, for pid",
        ),
        (TypeMismatchError, (), {}, "Expecting , Got , for "),
        (
            DictInvalidKeyError,
            ("c", "opts", ["a", "b"]),
            {},
            "The provided key 'c' is not valid.\nDictionary 'opts' can only accept a, b",
        ),
        (
            StrInvalidOptionError,
            ("c", "mode", ["a", "b"]),
            {},
            "The provided value 'c' is not valid.\nThe value of string 'mode' should be in {a, b}",
        ),
        (
            StrInvalidOptionError,
            ("c", "mode", []),
            {},
            "The provided value 'c' is not valid.\nThe value of string 'mode' should be in {}",
        ),
        (
            DictMissingMandatoryKeyError,
            ("k", "d", ["k", "j"]),
            {},
            "Keys k, j are mandatory for dictionary d.\nKey k was not provided.",
        ),
        (
            InvalidArgumentError,
            ("foo", ["pid", "clienthost"]),
            {},
            "API accepts only the following arguments: [pid, clienthost].\nArgument 'foo' is invalid.",
        ),
        (
            InvalidArgumentError,
            (),
            {"accepted_args": ("x",), "arg_name": "y"},
            "API accepts only the following arguments: [x].\nArgument 'y' is invalid.",
        ),
        (
            DictInvalidKeyError,
            (),
            {"valid_keys": [], "k": 1, "dict_name": None},
            "The provided key '1' is not valid.\nDictionary 'None' can only accept ",
        ),
    ],
)
def test_error_message(cls, args, kwargs, message):
    err = cls(*args, **kwargs)
    assert err.message == message
    assert err.args == args
    assert str(err) == repr(err) + ": " + message


@pytest.mark.parametrize(
    "err, printed",
    [
        (MissingArgError("pid"), "MissingArgError('pid'): Argument pid not provided"),
        (MissingArgError(arg="pid"), "MissingArgError(): Argument pid not provided"),
        (MissingArgError(), "MissingArgError(): Argument  not provided"),
        (
            InvalidArgumentError("foo", ["pid", "clienthost"]),
            "InvalidArgumentError('foo', ['pid', 'clienthost']): API accepts only the following arguments: "
            "[pid, clienthost].\nArgument 'foo' is invalid.",
        ),
        (
            TypeMismatchError("a", got=bool),
            "TypeMismatchError('a'): Expecting a, Got <class 'bool'>, for ",
        ),
    ],
)
def test_error_printed_form(err, printed):
    assert str(err) == printed


@pytest.mark.parametrize(
    "make",
    [
        lambda: DictInvalidKeyError("k", "d"),
        lambda: StrInvalidOptionError("k", "s", None),
        lambda: DictMissingMandatoryKeyError("k", "d"),
        lambda: StrInvalidOptionError("k", "s", ["a", 1]),
        lambda: InvalidArgumentError("x", [None]),
        lambda: InvalidArgumentError("x"),
        lambda: InvalidArgumentError(),
        lambda: MissingArgError("a", "b"),
        lambda: TypeMismatchError(nope=1),
    ],
)
def test_error_construction_failures(make):
    with pytest.raises(TypeError):
        make()


# ---------------------------------------------------------------------------
# Sentrik.validate: tables that pass

PASSES = [
    ("mandatory given None", [("pid", 1, int)], {"pid": None}),
    ("flag m given", [("pid", "m", int)], {"pid": 3}),
    ("flag 0 absent", [("pid", 0, int)], {}),
    ("flag M is optional", [("pid", "M", int)], {}),
    ("flag 2 is optional", [("pid", 2, int)], {}),
    ("flag other letter", [("pid", "x", int)], {}),
    ("flag False", [("pid", False, int)], {}),
    ("any upper", [("x", 1, "ANY")], {"x": object()}),
    ("any title", [("x", 1, "Any")], {"x": 1}),
    ("star", [("x", 1, "*")], {"x": []}),
    ("any skips options", [("x", 1, "any", ["a"], ["k"])], {"x": "zz"}),
    ("any skips dict keys", [("x", 1, "aNy", ["a"], ["k"])], {"x": {"q": 1}}),
    ("bool is an int", [("x", 1, int)], {"x": True}),
    ("dict subclass", [("x", 1, dict)], {"x": DictSub(a=1)}),
    ("list of types", [("x", 1, [int, str])], {"x": "5"}),
    ("list subclass of types", [("x", 1, ListSub([int, str]))], {"x": 5}),
    ("tuple of types", [("x", 1, (int, float))], {"x": 1.5}),
    ("string option", [("x", 1, str, ["a", "b"])], {"x": "b"}),
    ("str subclass option", [("x", 1, str, ["a", "b"])], {"x": StrSub("a")}),
    ("dict valid and mandatory keys", [("x", 1, dict, ["a", "b"], ["a"])], {"x": {"a": 1}}),
    ("dict mandatory keys only", [("x", 1, dict, None, ["a"])], {"x": {"a": 1, "z": 2}}),
    ("options ignored for a list", [("x", 1, list, ["a"])], {"x": ["zzz"]}),
    ("options ignored for an int", [("x", 1, int, [])], {"x": 3}),
    ("bad type field, value None", [("x", 0, "int")], {"x": None}),
    ("bad type field, value absent", [("x", 0, "int")], {}),
    ("empty type list, value None", [("x", 0, [])], {"x": None}),
    ("unknown key without restrict", [("x", 0, int)], {"y": "whatever"}),
    ("restrict false by keyword", [("x", 0, int)], {"x": 1, "restrict": False, "y": 2}),
    ("restrict falsy by keyword", [("x", 0, int)], {"restrict": [], "y": 2}),
    ("restrict with known keys", [("x", 0, int), ("y", 0, str)], {"restrict": True, "y": "a", "x": 1}),
    ("members after the fifth", [("x", 0, int, ["a"], ["b"], "sixth")], {"x": 1}),
    ("cls is an ordinary key", [("cls", 1, int)], {"cls": 1}),
    ("empty table", [], {"a": 1}),
]


@pytest.mark.parametrize("table, kwargs", [p[1:] for p in PASSES], ids=[p[0] for p in PASSES])
def test_validate_passes(table, kwargs):
    before = dict(kwargs)
    assert Sentrik.validate(table, **kwargs) is None
    assert kwargs == before


# ---------------------------------------------------------------------------
# Sentrik.validate: tables that fail with a validation error

FAILS = [
    ("mandatory 1", [("pid", 1, int)], {}, MissingArgError, ("pid",)),
    ("mandatory True", [("pid", True, int)], {}, MissingArgError, ("pid",)),
    ("mandatory 1.0", [("pid", 1.0, int)], {}, MissingArgError, ("pid",)),
    ("mandatory '1'", [("pid", "1", int)], {}, MissingArgError, ("pid",)),
    ("mandatory 'm'", [("pid", "m", int)], {"other": 1}, MissingArgError, ("pid",)),
    ("type", [("x", 1, int)], {"x": "5"}, TypeMismatchError, (int, str, "x")),
    ("type exact class", [("x", 1, int)], {"x": DictSub()}, TypeMismatchError, (int, DictSub, "x")),
    ("type list", [("x", 1, [int, str])], {"x": 1.5}, TypeMismatchError, ([int, str], float, "x")),
    ("empty type list", [("x", 0, [])], {"x": 0}, TypeMismatchError, ([], int, "x")),
    ("tuple of types", [("x", 0, (int, str))], {"x": b""}, TypeMismatchError, ((int, str), bytes, "x")),
    ("dict key", [("x", 1, dict, ["a", "b"])], {"x": {"a": 1, "c": 2, "d": 3}}, DictInvalidKeyError,
     ("c", "x", ["a", "b"])),
    ("dict empty valid keys", [("x", 1, dict, [])], {"x": {"a": 1}}, DictInvalidKeyError, ("a", "x", [])),
    ("dict mandatory key", [("x", 1, dict, None, ["a", "b", "c"])], {"x": {"b": 1}},
     DictMissingMandatoryKeyError, ("a", "x", ["a", "b", "c"])),
    ("dict valid keys checked first", [("x", 1, dict, ["a", "b"], ["a", "b"])], {"x": {"z": 1}},
     DictInvalidKeyError, ("z", "x", ["a", "b"])),
    ("dict subclass keys", [("x", 1, dict, ["a"])], {"x": DictSub(b=1)}, DictInvalidKeyError, ("b", "x", ["a"])),
    ("string option", [("x", 1, str, ["a", "b"])], {"x": "c"}, StrInvalidOptionError, ("c", "x", ["a", "b"])),
    ("string empty options", [("x", 1, str, [])], {"x": ""}, StrInvalidOptionError, ("", "x", [])),
    ("string under a list type", [("x", 1, [int, str], ["1"])], {"x": "2"}, StrInvalidOptionError,
     ("2", "x", ["1"])),
    ("earlier entry first", [("a", 0, int), ("b", 0, int)], {"b": "x", "a": "y"}, TypeMismatchError,
     (int, str, "a")),
    ("restrict first unknown in caller order", [("pid", 0, int), ("clienthost", 0, str)],
     {"restrict": True, "zz": 1, "pid": 1, "aa": 2}, InvalidArgumentError, ("zz", ["pid", "clienthost"])),
    ("restrict truthy value", [("pid", 0, int)], {"aa": 2, "restrict": "yes"}, InvalidArgumentError,
     ("aa", ["pid"])),
    ("restrict checked last", [("a", 1, int)], {"restrict": True, "zz": 1}, MissingArgError, ("a",)),
]


@pytest.mark.parametrize("table, kwargs, cls, args", [f[1:] for f in FAILS], ids=[f[0] for f in FAILS])
def test_validate_fails(table, kwargs, cls, args):
    with pytest.raises(cls) as info:
        Sentrik.validate(table, **kwargs)
    assert type(info.value) is cls
    assert info.value.args == args
    assert info.value.message == cls(*args).message


def test_validate_printed_error():
    with pytest.raises(MissingArgError) as info:
        Sentrik.validate([("clienthost", 0, str), ("pid", 1, int)], clienthost="h")
    assert str(info.value) == "MissingArgError('pid'): Argument pid not provided"


def test_restrict_positional_and_by_name():
    table = [("pid", 0, int)]
    with pytest.raises(InvalidArgumentError):
        Sentrik.validate(table, True, pid=1, foo=2)
    with pytest.raises(InvalidArgumentError):
        Sentrik.validate(args_def=table, restrict=1, foo=2)
    assert Sentrik().validate(table, False, foo=2) is None


# ---------------------------------------------------------------------------
# Sentrik.validate: platform errors


@pytest.mark.parametrize(
    "call, exc, match",
    [
        (lambda: Sentrik.validate([("x", 1, "int")], x=1), TypeError, None),
        (lambda: Sentrik.validate([("x", 1, " any")], x=1), TypeError, None),
        (lambda: Sentrik.validate([("x", 1, "anything")], x=1), TypeError, None),
        (lambda: Sentrik.validate([("x", 1, [str, "int"])], x=1), TypeError, None),
        (lambda: Sentrik.validate([("x", 1, dict, [1, 2])], x={"a": 1}), TypeError, None),
        (lambda: Sentrik.validate([("x", 1, str, [None])], x="a"), TypeError, None),
        (lambda: Sentrik.validate([("x",)]), IndexError, None),
        (lambda: Sentrik.validate([("x", 1)], x=1), IndexError, None),
        (lambda: Sentrik.validate([()]), IndexError, None),
        (lambda: Sentrik.validate([("a", 0, int), ("x",)], a=1), IndexError, None),
        (lambda: Sentrik.validate(None), TypeError, None),
        (lambda: Sentrik.validate([], args_def=[]), TypeError,
         r"validate\(\) got multiple values for argument 'args_def'"),
        (lambda: Sentrik.validate([("args_def", 0, int)], **{"args_def": 1}), TypeError,
         r"validate\(\) got multiple values for argument 'args_def'"),
        (lambda: Sentrik.validate([], False, restrict=True), TypeError,
         r"validate\(\) got multiple values for argument 'restrict'"),
        (lambda: Sentrik.validate(), TypeError, r"missing 1 required positional argument: 'args_def'"),
        (lambda: Sentrik.validate([], False, 3), TypeError, r"positional arguments but 4 were given"),
    ],
)
def test_validate_platform_errors(call, exc, match):
    with pytest.raises(exc, match=match):
        call()


def test_sentrik_class():
    assert Sentrik.__module__ == "zelto.tavrin.utils.sentrik"
    assert Sentrik.__qualname__ == "Sentrik"
    assert Sentrik.__bases__ == (object,)
    assert vars(Sentrik()) == {}
    with pytest.raises(TypeError):
        Sentrik(1)


def test_errors_looked_up_on_the_module(monkeypatch):
    class Replacement(Exception):
        def __init__(self, *args):
            pass

    monkeypatch.setattr(sentrik, "MissingArgError", Replacement)
    with pytest.raises(Replacement):
        Sentrik.validate([("a", 1, int)])
    assert fennick.MissingArgError is MissingArgError
