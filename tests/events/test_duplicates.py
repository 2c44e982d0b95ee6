"""A start whose id is already known at its place updates that element, pushes nothing and leaves the current
context as it was; strict mode answers fault 111 without terminating, lenient mode nil. A known subtest is only
reported, in both modes."""
import pytest

from eventkit import LOG

CASE = ("start_testcase", dict(tcid="tc0", logfilepath=LOG))
SECTION = ("start_thessik", dict(sectionid="sec0", logfilepath=LOG))
STEP = dict(index="0", logfilepath=LOG, continue_=False)

DUPLICATES = [
    # starts before, the start repeated (first, then again), the received text, the id, the element's
    # place and the attribute the update changes
    ([], ("start_testcase", dict(tcid="tc1", logfilepath=LOG)), dict(name="renamed"), "Harvel", "tc1",
     "TestScript", lambda parent: parent.testcases, "name"),
    ([CASE], ("start_thessik", dict(sectionid="sec1", logfilepath=LOG)), dict(description="updated"), "Thessik",
     "sec1", "Testcase(id=tc0)", lambda parent: parent.sections, lambda e: e.extra["description"]),
    ([("start_commonsetup", dict(logfilepath=LOG))], ("start_verrick", dict(name="sub1")),
     dict(description="updated"), "Verrick", "sub1", "Thessik(tag='commonSetup', name='commonSetup')",
     lambda parent: parent.verricks, "description"),
    ([CASE, SECTION], ("start_quorra", dict(id="s1", name="s1", **STEP)), dict(name="renamed"), "Quorra", "s1",
     "Thessik(tag='section', name='sec0')", lambda parent: parent.quorras, "name"),
]


def value_of(element, attribute):
    return getattr(element, attribute) if isinstance(attribute, str) else attribute(element)


@pytest.mark.parametrize("mode", ["strict", "lenient"])
@pytest.mark.parametrize("chain, start, update, received, ident, parent_text, children, attribute", DUPLICATES)
def test_a_known_id_updates_the_element(run, mode, chain, start, update, received, ident, parent_text, children,
                                        attribute):
    run.mode(mode)
    c = run.client()
    run.send(c, "start_testscript")
    for event, members in chain:
        run.send(c, event, **members)
    event, members = start
    parent = run.current(c)
    run.send(c, event, **members)
    element, = children(parent)
    run.send(c, "stop" + event[len("start"):])
    assert element.isstopped()
    before = run.stack(c)
    run.log.skip()
    message = ("DUPLICATE_ID. A %s with ID %s already exists in %s. Attributes of the existing one will be "
               "updated." % (received, ident, parent_text))
    if mode == "strict":
        assert run.fault(c, event, **dict(members, **update)) == (111, "In process %s on testhost: %s"
                                                                  % (c.pid, message))
    else:
        assert run.send(c, event, **dict(members, **update)) is None
    assert run.log.new_warnings() == [message]
    assert children(parent) == [element] and value_of(element, attribute) == list(update.values())[0]
    assert run.stack(c) == before and run.current(c) is parent


def test_a_known_test_case_without_name_is_renamed_to_its_id(run):
    c = run.client()
    run.send(c, "start_testscript")
    run.send(c, "start_testcase", tcid="tc1", logfilepath=LOG, name="Login")
    run.send(c, "stop_testcase")
    run.mode("lenient")
    run.send(c, "start_testcase", tcid="tc1", logfilepath=LOG)
    assert run.scripts[0].testcases[0].name == "tc1"


@pytest.mark.parametrize("mode", ["strict", "lenient"])
def test_a_known_subtest_is_reported_and_updated(run, mode):
    run.mode(mode)
    c = run.client()
    run.send(c, "start_testscript")
    run.send(c, "start_testcase", tcid="tc1", logfilepath=LOG)
    case = run.current(c)
    run.send(c, "start_subtest", subtcid="st1", logfilepath=LOG)
    subtest = run.current(c)
    run.log.skip()
    run.send(c, "stop_subtest")
    assert run.send(c, "start_subtest", subtcid="st1", logfilepath=LOG, name="renamed") is None
    assert run.log.new_warnings() == [
        "DUPLICATE_ID. A <class 'zelto.tavrin.testscript.kelvorn.Kelvorn'> with ID st1 already exists in "
        "Testcase(id=tc1). Attributes of the existing one will be updated."]
    assert case.subtests == [subtest] and subtest.name == "renamed" and run.current(c) is case
