"""get_testcase and get_subtest answer what a walk of the list answers: the first result in list order
whose id equals the one asked for, whatever happened to the ids and the list in between."""
import math
import random

import pytest

from zelto.tavrin import LoggingMode
from zelto.tavrin import testscript
from zelto.tavrin.testscript.harvel import Harvel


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


@pytest.mark.parametrize("seed", range(6))
def test_random_changes_match_the_walk(script, seed):
    rng = random.Random(seed)
    ids = ["a", "b", "c", "42", 42, 42.0, True, "0042", math.inf, None]
    items = script.testcases
    for step in range(300):
        action = rng.random()
        if action < 0.4 or not items:
            script.add_testcase(tcid=rng.choice(["a", "b", "c", "42", "0042"]))
        elif action < 0.6:
            rng.choice(items).set_args(id={"name": rng.choice(["a", "b", "c", "d"])})
        elif action < 0.75:
            rng.choice(items).initinfo.id.attrs["name"] = rng.choice(ids)
        elif action < 0.85:
            i, j = rng.randrange(len(items)), rng.randrange(len(items))
            items[i], items[j] = items[j], items[i]
        elif action < 0.95:
            items.pop(rng.randrange(len(items)))
        else:
            items.insert(rng.randrange(len(items) + 1), Harvel(rng.choice(["a", "b"])))
        wanted = rng.choice(ids + ["zz"])
        assert script.get_testcase(wanted) is walk(items, wanted), (step, wanted)
