"""Values the server used to accept and then could not report: each is refused at the door (fault 1, one line
naming the operation and the member, nothing created), or read by every report where it is let in on purpose.
Each over a real forked server."""
import os
import re
import time
import xml.etree.ElementTree as ET

import pytest

from reportable import Fault, Run, new_faults
from zelto.tavrin.toplevel.pellinor import max_nesting_depth


@pytest.fixture
def run(server, tmp_path):
    return Run(server, tmp_path / "run.log")


def refused(call, struct):
    with pytest.raises(Fault) as info:
        call(struct)
    return info.value.faultCode, info.value.faultString.split(":", 1)[1]


def all_answer(run, before):
    assert new_faults(before, run.reports()) == {}


def details(run):
    """The details document, its tags without the namespace."""
    root = ET.fromstring(run.proxy.generate_resultsdetails("1"))
    for element in root.iter():
        element.tag = element.tag.split("}")[-1]
    return root


@pytest.mark.parametrize("event, place, tag", [
    ("start_postrunhandler", "suite", "postrunHandler"),
    ("start_posttestcasehandler", "case", "posttestcaseHandler"),
])
@pytest.mark.parametrize("path", [5, [1], {"a": "b"}])
def test_a_log_path_that_is_not_text_is_refused(run, event, place, tag, path):
    client = run.client(place)
    before = run.reports()
    contexts = run.proxy.get_stack_size({})
    code, text = refused(getattr(run.proxy, event), client.struct(name="n", logfilepath=path))
    assert code == 1
    assert text == "%s: member 'logfilepath' holds %r, which is neither text nor nil" % (event, path)
    assert details(run).find(".//" + tag) is None  # nothing created
    assert run.proxy.get_stack_size({}) == contexts
    all_answer(run, before)


@pytest.mark.parametrize("counter, value", [
    ("passed", "many"), ("failed", None), ("skipped", 2.0), ("blocked", [1]), ("errored", True),
    ("aborted", "1099511627776"), ("unknown", ""), ("passx", "7.5"),
])
def test_a_counter_that_cannot_be_counted_is_refused(run, counter, value):
    client = run.client("script")
    run.proxy.set_summary(client.struct(passed=3))
    before = run.reports()
    counters = run.proxy.get_summary(client.struct())
    code, text = refused(run.proxy.set_summary, client.struct(never_ran=4, **{counter: value}))
    assert code == 1
    assert text == "set_summary: counter '%s' holds %r, which is not a whole number of 32 bits" % (counter, value)
    assert run.proxy.get_summary(client.struct()) == counters  # nothing of the struct stored
    all_answer(run, before)


def test_decimal_text_counters_are_stored_and_counted(run):
    client = run.client("script")
    case = run.client("case")
    before = run.reports()
    run.proxy.set_summary(client.struct(passed=" 7", failed="-1"))
    run.proxy.stop_testcase(case.struct(result={"mode": "auto", "value": "failed"}))
    assert re.search(r"<fail>-1</fail>", run.proxy.generate_resultsdetails("1"))
    summary = run.proxy.get_summary(client.struct())
    assert (summary["passed"], summary["failed"]) == (7, -1)
    all_answer(run, before)


@pytest.mark.parametrize("place, event, members", [
    ("common", "start_verrick", dict(name="v1", logfilepath=None)),
    ("ambrel", "start_testscript", dict(logfilepath=None, taskid="t9")),
    ("case", "start_thessik", dict(sectionid="s9", logfilepath=None)),
])
def test_an_element_with_a_nil_log_path_has_no_slice(run, place, event, members):
    client = run.client(place)
    before = run.reports()
    assert getattr(run.proxy, event)(client.struct(**members)) is None
    all_answer(run, before)
    scripts = run.proxy.generate_script_report(run.job.struct())["ambrel"]
    entries = [e for s in scripts for c in s["testcases"] for e in [c] + c["sections"]]
    named = [e for e in entries if e["name"] in ("v1", "s9")]
    assert all("logfile" not in e for e in named)
    assert all(e["logfile"] == "run.log" for e in entries if e not in named and "logfile" in e)


@pytest.mark.parametrize("event, place, member, struct", [
    ("start_testcase", "script", "tcid", dict(tcid=None, logfilepath="log")),
    ("start_subtest", "case", "subtcid", dict(subtcid=None, logfilepath="log")),
    ("start_thessik", "case", "sectionid", dict(sectionid=None, logfilepath="log")),
    ("start_quorra", "section", "id", dict(id=None, index="0", logfilepath="log", name="s", continue_=False)),
])
def test_a_nil_identifier_is_refused(run, event, place, member, struct):
    client = run.client(place)
    before = run.reports()
    contexts = run.proxy.get_stack_size({})
    code, text = refused(getattr(run.proxy, event), client.struct(**run.members(struct)))
    assert code == 1 and text == "%s: identifier '%s' holds None, which cannot name an element" % (event, member)
    assert run.proxy.get_stack_size({}) == contexts
    all_answer(run, before)


def nest_steps(run, client):
    """Steps started one inside the other (named s0, s1, ...) until one is refused: (steps accepted, the fault)."""
    accepted, refusal = 0, None
    while refusal is None and accepted < 2100:
        step = run.members(dict(id="s", index="0", logfilepath="log", name="s%d" % accepted, continue_=False))
        try:
            run.proxy.start_quorra(client.struct(**step))
            accepted += 1
        except Fault as fault:
            refusal = fault
    return accepted, refusal


def test_steps_nest_to_the_depth_the_writer_can_write(run):
    client = run.client("section")
    contexts = run.proxy.get_stack_size({})
    accepted, refusal = nest_steps(run, client)
    assert refusal is not None and refusal.faultCode == 1
    bound = max_nesting_depth()  # the server runs on the same interpreter
    assert refusal.faultString.endswith("start_quorra: a step here would be nested more than %d levels deep, "
                                        "the most ResultsDetails.xml can hold" % bound)
    assert run.proxy.get_stack_size({}) == contexts + accepted  # the refused step was not pushed
    # The deepest accepted step sits at the bound itself, and the document is still written.
    root = details(run)
    depth, level = 1, [root]
    while level:
        level = [child for node in level for child in node]
        depth += bool(level)
    assert depth == bound
    assert run.proxy.generate_xml_reports(run.root.struct()) is None


# The replies that carry nested steps: how each is asked, and where the section sits in it.
STEP_REPLIES = {
    "generate_script_report": (lambda run: run.proxy.generate_script_report(run.job.struct()),
                               lambda reply: reply["ambrel"][0]["testcases"][0]["sections"][0]),
    "generate_diagnostics_report": (lambda run: run.proxy.generate_diagnostics_report(run.root.struct()),
                                    lambda reply: reply["ambrel"][0]["testcases"][0]["sections"][0]),
    "get_summary_test": (lambda run: run.proxy.get_summary_test({}),
                         lambda reply: reply["t1"][0]["sections"][0]),
}


@pytest.mark.parametrize("name", STEP_REPLIES)
def test_steps_at_the_deepest_accepted_depth_are_replied(run, name):
    ask, section_of = STEP_REPLIES[name]
    accepted, refusal = nest_steps(run, run.client("section"))
    assert refusal is not None and accepted > max_nesting_depth() - 100
    steps, names = section_of(ask(run))["steps"], []  # the client reads the reply
    while steps:
        [step] = steps
        names.append(step["name"])
        steps = step["steps"]
    assert names == ["s%d" % i for i in range(accepted)]


def test_the_service_log_is_never_replaced_by_the_view(server, run):
    log = server.logfile
    for named in (log, os.path.join(os.path.dirname(log), ".", os.path.basename(log))):
        before = open(log, "rb").read()
        code, text = refused(run.proxy.generate_html_logs, run.root.struct(file=named))
        assert code == 1 and text == "generate_html_logs: member 'file' holds %r, which is the service log" % named
        assert open(log, "rb").read().startswith(before)
    assert run.proxy.log_file_contains({"msg": "Entering generate_html_logs"}) is True


@pytest.mark.parametrize("kind", ["fifo", "directory", "device"])
def test_a_log_file_that_is_not_regular_has_no_slice(run, tmp_path, kind):
    path = str(tmp_path / kind)
    {"fifo": os.mkfifo, "directory": os.mkdir, "device": lambda p: None}[kind](path)
    if kind == "device":
        path = "/dev/zero"
    client = run.client("case")
    before = run.reports()
    run.proxy.start_thessik(client.struct(sectionid="odd", logfilepath=path))
    run.proxy.stop_thessik(client.struct())
    started = time.monotonic()
    run.proxy = run.served.proxy(timeout=10)  # a blocked server would end the test, not hang it
    all_answer(run, before)
    assert time.monotonic() - started < 10
    [section] = [s for s in details(run).iter("section") if s.findtext("name") == "odd"]
    logfile = section.find("logfile")
    assert logfile is not None and logfile.get("size") in ("-1", "0")
    assert "odd" in open(run.view, encoding="utf-8").read()  # the section is shown, with an empty slice


@pytest.mark.parametrize("place, event, tag, members", [
    ("case", "thessik", "section", dict(sectionid="odd")),
    ("common", "verrick", "subSection", dict(name="odd")),
    ("section", "quorra", "step", dict(id="q9", index="0", name="odd", continue_=False)),
])
@pytest.mark.parametrize("kind", ["fifo", "directory"])
def test_sections_and_steps_have_no_slice_of_a_file_that_is_not_regular(run, tmp_path, place, event, tag, members,
                                                                          kind):
    path = str(tmp_path / kind)
    {"fifo": os.mkfifo, "directory": os.mkdir}[kind](path)
    client = run.client(place)
    before = run.reports()
    run.proxy = run.served.proxy(timeout=10)  # a server blocked on the FIFO would end the test, not hang it
    started = time.monotonic()
    getattr(run.proxy, "start_" + event)(client.struct(logfilepath=path, **members))
    getattr(run.proxy, "stop_" + event)(client.struct())
    all_answer(run, before)
    assert time.monotonic() - started < 10
    [element] = [e for e in details(run).iter(tag) if e.findtext("name") == "odd"]
    assert element.find("logfile").attrib == {"begin": "0", "size": "-1"}
