"""get_testcase and get_subtest answer what a walk of the list answers: the first result in list order
whose id equals the one asked for, whatever happened to the ids and the list in between."""
import copy
import math
import pickle
import random

import pytest

from zelto.tavrin import LoggingMode
from zelto.tavrin import testscript
from zelto.tavrin.initinfo import InitInfo
from zelto.tavrin.initinfo.id import Id
from zelto.tavrin.testscript.harvel import CountedList, Harvel


def walk(results, wanted):
    for result in results:
        if result.initinfo.id.attrs["name"] == wanted:
            return result
    return None


@pytest.fixture
def script(tmp_path):
    return testscript.TestScript(str(tmp_path / "script.log"), LoggingMode.SingleFile)


def owners(script):
    """(owner, its list, add one with an id, look one up) for test cases and subtests."""
    case = Harvel("holder")
    return [
        (script, script.testcases, lambda i: script.add_testcase(tcid=i), script.get_testcase),
        (case, case.subtests, lambda i: case.add_subtest(subtcid=i), case.get_subtest),
    ]


QUERIES = ["a", "b", "c", "42", 42, 42.0, True, 1, "0042", None, float("nan"), "zz", b"42"]


def check_all(items, lookup):
    for wanted in QUERIES:
        got = lookup(wanted)
        expected = walk(items, wanted)
        assert got is expected, (wanted, got, expected)


@pytest.mark.parametrize("which", [0, 1], ids=["testcases", "subtests"])
def test_answers_through_changes(script, which):
    owner, items, add, lookup = owners(script)[which]
    for i in ["a", "b", "a", "42", "c"]:
        add(i)
    check_all(items, lookup)
    # An id changed through set_args: the first "a" is now "b", so "a" finds the second.
    items[0].set_args(id={"name": "b"})
    assert lookup("a") is items[2] and lookup("b") is items[0]
    check_all(items, lookup)
    # Ids of other types than text, set from outside: equal values of different types.
    items[1].initinfo.id.attrs["name"] = 42
    items[4].initinfo.id.attrs["name"] = 1.0
    check_all(items, lookup)
    assert lookup(42.0) is items[1] and lookup("42") is items[3] and lookup(True) is items[4]
    # The list changed from outside: insert, replace, remove, reverse.
    items.insert(0, type(items[0])("c"))
    check_all(items, lookup)
    items[2] = type(items[0])("a")
    check_all(items, lookup)
    del items[1]
    check_all(items, lookup)
    items.reverse()
    check_all(items, lookup)
    # Unhashable, self-unequal and bytes ids.
    items[0].initinfo.id.attrs["name"] = ["a"]
    items[1].initinfo.id.attrs["name"] = float("nan")
    items[2].initinfo.id.attrs["name"] = b"42"
    check_all(items, lookup)
    assert lookup(["a"]) is items[0]


def test_a_replaced_list_is_read(script):
    for i in ["a", "b"]:
        script.add_testcase(tcid=i)
    assert script.get_testcase("a") is script.testcases[0]
    other = script.testcases[::-1]
    script.testcases = other
    assert script.get_testcase("a") is other[1]
    script.testcases = []
    assert script.get_testcase("a") is None


def test_failing_id_read_surfaces_as_the_walk_meets_it(script):
    for i in ["a", "b", "c"]:
        script.add_testcase(tcid=i)
    del script.testcases[1].initinfo.id.attrs["name"]
    assert script.get_testcase("a") is script.testcases[0]  # found before the broken one
    with pytest.raises(KeyError):
        script.get_testcase("c")
    script.testcases[1].initinfo.id.attrs["name"] = "b"
    assert script.get_testcase("c") is script.testcases[2]


def renamed_by_replacing(result, new_id, level, kept):
    """Gives `result` the id `new_id` by replacing one object of its id path; the replaced object is
    kept alive in `kept`, but for a replaced __dict__."""
    initinfo = result.initinfo
    if level == "attrs":
        kept.append(initinfo.id.attrs)
        initinfo.id.attrs = {"name": new_id}
    elif level == "id":
        kept.append(initinfo.id)
        initinfo.id = Id()
        initinfo.id.attrs["name"] = new_id
    elif level == "initinfo":
        kept.append(initinfo)
        result.initinfo = InitInfo()
        result.initinfo.id.attrs["name"] = new_id
    else:  # the instance's whole __dict__ (the old one not kept: its end is what is seen)
        fresh = dict(result.__dict__)
        fresh["initinfo"] = InitInfo()
        fresh["initinfo"].id.attrs["name"] = new_id
        result.__dict__ = fresh


LEVELS = ["attrs", "id", "initinfo", "__dict__"]


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("which", [0, 1], ids=["testcases", "subtests"])
def test_an_id_replaced_at_any_level_is_seen(script, which, level):
    owner, items, add, lookup = owners(script)[which]
    for i in "abc":
        add(i)
    assert lookup("b") is items[1]
    kept = []
    renamed_by_replacing(items[1], "q", level, kept)
    assert lookup("q") is items[1]
    assert lookup("b") is None
    # The replaced objects are no longer read: writing them changes nothing.
    if level == "attrs":
        kept[0]["name"] = "a"
        assert lookup("a") is items[0] and lookup("q") is items[1]
    renamed_by_replacing(items[0], "q", level, kept)
    assert lookup("q") is items[0]
    check_all(items, lookup)


class OwnWrites:
    """Mixed in first: attribute writes that go round the write of the classes it is mixed into."""

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)


class InheritsResult(Harvel):
    pass


class OwnResult(OwnWrites, Harvel):
    pass


class OwnInitInfo(OwnWrites, InitInfo):
    pass


class OwnId(OwnWrites, Id):
    pass


def initinfo_named(new_id, cls=InitInfo):
    initinfo = cls()
    initinfo.id.attrs["name"] = new_id
    return initinfo


def id_named(new_id, cls=Id):
    record = cls()
    record.attrs["name"] = new_id
    return record


def with_own_initinfo(new_id):
    result = Harvel(new_id)
    result.initinfo = initinfo_named(new_id, OwnInitInfo)
    return result


def with_own_id(new_id):
    result = Harvel(new_id)
    result.initinfo.id = id_named(new_id, OwnId)
    return result


def renamed_initinfo(result, new_id):
    result.initinfo = initinfo_named(new_id)


def renamed_id(result, new_id):
    result.initinfo.id = id_named(new_id)


def renamed_attrs(result, new_id):
    result.initinfo.id.attrs = {"name": new_id}


# kind: (make a result with an id, give it another id by a write on the object of that class)
OTHER_CLASSES = {
    "result subclass": (InheritsResult, renamed_initinfo),
    "result of its own write": (OwnResult, renamed_initinfo),
    "initinfo of its own write": (with_own_initinfo, renamed_id),
    "id of its own write": (with_own_id, renamed_attrs),
}


@pytest.mark.parametrize("kind", OTHER_CLASSES)
def test_results_of_other_classes_are_followed(script, kind):
    make, rename = OTHER_CLASSES[kind]
    items = script.testcases
    for i in "abcb":
        items.append(make(i))
    check_all(items, script.get_testcase)
    rename(items[1], "q")
    assert script.get_testcase("q") is items[1] and script.get_testcase("b") is items[3]
    rename(items[0], 42)
    check_all(items, script.get_testcase)
    script.add_testcase(tcid="zz")
    rename(items[2], "zz")
    assert script.get_testcase("zz") is items[2]


# A class attribute that the walk reads before (a property) or instead of (a value) the instance's.
SHADOWS = {
    "initinfo property": (Harvel, "initinfo", property(lambda self: initinfo_named("p"))),
    "id property": (InitInfo, "id", property(lambda self: id_named("p"))),
    "attrs property": (Id, "attrs", property(lambda self: {"name": "p"})),
    "__getattribute__": (Id, "__getattribute__", lambda self, name: {"name": "p"}),
}


@pytest.mark.parametrize("shadow", SHADOWS)
def test_a_class_attribute_on_the_id_path_is_seen(script, shadow):
    cls, name, value = SHADOWS[shadow]
    for i in "ab":
        script.add_testcase(tcid=i)
    assert script.get_testcase("b") is script.testcases[1]
    setattr(cls, name, value)
    try:
        assert script.get_testcase("p") is script.testcases[0]
        assert script.get_testcase("b") is None
    finally:
        delattr(cls, name)
    assert script.get_testcase("b") is script.testcases[1] and script.get_testcase("p") is None


def test_writes_of_the_watched_classes_behave_as_objects_do():
    result = Harvel("a")
    object.__setattr__(result, "extra", 1)
    result.__setattr__("more", 2)
    del result.more
    assert result.extra == 1 and not hasattr(result, "more")
    with pytest.raises(AttributeError):
        del result.more
    with pytest.raises(TypeError):
        setattr(result, 3, 3)
    with pytest.raises(TypeError, match="expected 2 arguments, got 1"):
        result.__setattr__("x")


LIST_CHANGES = {
    "append": lambda items, new: items.append(new),
    "insert": lambda items, new: items.insert(0, new),
    "extend": lambda items, new: items.extend([new]),
    "iadd": lambda items, new: items.__iadd__([new]),
    "setitem": lambda items, new: items.__setitem__(0, new),
    "slice": lambda items, new: items.__setitem__(slice(0, 2), [new]),
    "delitem": lambda items, new: items.__delitem__(0),
    "delslice": lambda items, new: items.__delitem__(slice(None, None, 2)),
    "pop": lambda items, new: items.pop(0),
    "remove": lambda items, new: items.remove(items[0]),
    "sort": lambda items, new: items.sort(key=lambda r: r.initinfo.id.attrs["name"], reverse=True),
    "reverse": lambda items, new: items.reverse(),
    "imul": lambda items, new: items.__imul__(2),
    "imul0": lambda items, new: items.__imul__(0),
    "clear": lambda items, new: items.clear(),
    "init": lambda items, new: items.__init__([new]),
}


@pytest.mark.parametrize("change", LIST_CHANGES)
@pytest.mark.parametrize("which", [0, 1], ids=["testcases", "subtests"])
def test_a_list_changed_by_hand_is_seen(script, which, change):
    owner, items, add, lookup = owners(script)[which]
    for i in ["a", "b", "a", "c"]:
        add(i)
    check_all(items, lookup)
    LIST_CHANGES[change](items, type(items[0])("b"))
    check_all(items, lookup)
    add("zz")
    check_all(items, lookup)


def test_a_plain_list_put_in_place_is_followed(script):
    for i in "abc":
        script.add_testcase(tcid=i)
    plain = list(script.testcases)
    script.testcases = plain
    assert script.get_testcase("c") is plain[2]
    plain[0], plain[2] = plain[2], plain[0]
    assert script.get_testcase("c") is plain[0]
    plain.append(Harvel("d"))
    assert script.get_testcase("d") is plain[3]


def test_the_counted_list_is_a_list():
    items = CountedList()
    items.extend([3, 1, 2])
    items.sort()
    assert isinstance(items, list) and items == [1, 2, 3] and repr(items) == "[1, 2, 3]"
    assert str(items) == "[1, 2, 3]" and items[1:] == [2, 3] and items + [4] == [1, 2, 3, 4]
    for again in (pickle.loads(pickle.dumps(items)), copy.copy(items), copy.deepcopy(items)):
        assert again == items and type(again) is CountedList and again is not items
    assert CountedList("ab") == ["a", "b"]


@pytest.mark.parametrize("seed", range(6))
def test_random_changes_match_the_walk(script, seed):
    rng = random.Random(seed)
    ids = ["a", "b", "c", "42", 42, 42.0, True, "0042", math.inf, None]
    kept = []
    for step in range(400):
        items = script.testcases
        action = rng.random()
        if action < 0.3 or not items:
            script.add_testcase(tcid=rng.choice(["a", "b", "c", "42", "0042"]))
        elif action < 0.4:
            rng.choice(items).set_args(id={"name": rng.choice(["a", "b", "c", "d"])})
        elif action < 0.5:
            rng.choice(items).initinfo.id.attrs["name"] = rng.choice(ids)
        elif action < 0.6:
            renamed_by_replacing(rng.choice(items), rng.choice(ids), rng.choice(LEVELS), kept)
        elif action < 0.7:
            i, j = rng.randrange(len(items)), rng.randrange(len(items))
            items[i], items[j] = items[j], items[i]
        elif action < 0.75:
            items.pop(rng.randrange(len(items)))
        elif action < 0.8:
            items.insert(rng.randrange(len(items) + 1), Harvel(rng.choice(["a", "b"])))
        elif action < 0.85:
            items.append(Harvel(rng.choice(["a", "c"])))
        elif action < 0.9:
            i = rng.randrange(len(items))
            items[i:i + rng.randrange(3)] = [Harvel(rng.choice(["b", "c"])) for _ in range(rng.randrange(3))]
        elif action < 0.93:
            items.sort(key=lambda r: str(r.initinfo.id.attrs["name"]))
        elif action < 0.96:
            items += [Harvel("a")]
        else:  # the list attribute replaced, by a plain list or a counted one
            script.testcases = rng.choice([list, CountedList])(items)
        wanted = rng.choice(ids + ["zz"])
        assert script.get_testcase(wanted) is walk(script.testcases, wanted), (step, wanted)
