"""Whatever the server accepts, it can report. A seeded run over a real forked server: every remote operation
that stores something is sent in the context that accepts it, with one member of a valid struct replaced by an
odd value; after each request, answered or refused, every report and query must still answer unless it gave a
fault before. ZELTO_REPORTABLE_CASES sets how many cases run (all of them with "all"); bench/reportable.py runs
longer."""
import os
import random
import xml.parsers.expat
import xmlrpc.client

from reportable import Fault, Run, new_faults

SEED = int(os.environ.get("ZELTO_REPORTABLE_SEED", "20261217"))
CASES = os.environ.get("ZELTO_REPORTABLE_CASES", "200")


def deep_array(depth):
    value = "x"
    for _ in range(depth):
        value = [value]
    return value


class Wide(int):
    """An integer sent as <i8>, which the server reads at any size (the client library sends none)."""


xmlrpc.client.Marshaller.dispatch[Wide] = lambda marshaller, value, write: write(
    "<value><i8>%d</i8></value>" % value)

ODD = {
    "nil": None,
    "integer": 7,
    "list": [1, "x"],
    "empty": "",
    "control": "\t\r\n\x7f\x85 ",
    "megabyte": "m" * (1 << 20),
    "deep array": deep_array(60),
    "beyond 32 bits": Wide(2 ** 40),
    "float": 1.5,
    "struct": {"k": {"n": [1]}},
    "binary": xmlrpc.client.Binary(b"\x00\x01\xff"),
    "flag": True,
}

RESULT = {"mode": "auto", "value": "passed"}
NAMED_LOG = dict(name="n", logfilepath="log")
# Each storing operation: the kind of context that accepts it (reportable.PLACES) and a valid struct.
TABLE = {
    "start_testscript": ("ambrel", dict(logfilepath="log", taskid="t2", logging="")),
    "stop_testscript": ("script", dict(result=RESULT)),
    "start_testcase": ("script", dict(tcid="tc", logfilepath="log", variance="v", name="n", xref={"file": "f"},
                                      description="d")),
    "stop_testcase": ("case", dict(result=RESULT)),
    "start_subtest": ("case", dict(subtcid="st", logfilepath="log", variance="v", name="n", module="m.x",
                                   description="d", path="/p/s.py")),
    "stop_subtest": ("subtest", dict(result=RESULT)),
    "start_thessik": ("case", dict(sectionid="sec", logfilepath="log", extra={"module": "m"}, description="d")),
    "stop_thessik": ("section", dict(result=RESULT)),
    "start_commonsetup": ("script", dict(logfilepath="log", name="n", module="m", description="d",
                                         path="/p/s.py")),
    "start_commonverify": ("script", dict(logfilepath="log", name="n")),
    "start_commonmodify": ("script", dict(logfilepath="log", name="n")),
    "start_commoncleanup": ("script", dict(logfilepath="log", extra={"module": "m"}, description="d")),
    "stop_commonsetup": ("common", dict(result=RESULT)),
    "start_verrick": ("common", dict(name="v", logfilepath="log", variance="v", module="m", description="d",
                                     path="/p/s.py")),
    "stop_verrick": ("subsection", dict(result=RESULT)),
    "start_quorra": ("section", dict(id="q", index="1", logfilepath="log", name="q", continue_=False)),
    "stop_quorra": ("step", dict(result=RESULT)),
    "start_setuphandler": ("suite", NAMED_LOG),
    "start_prerunhandler": ("suite", NAMED_LOG),
    "start_postrunhandler": ("suite", NAMED_LOG),
    "start_reporthandler": ("suite", NAMED_LOG),
    "start_pretesthandler": ("script", NAMED_LOG),
    "start_posttesthandler": ("script", NAMED_LOG),
    "start_pretestcasehandler": ("case", NAMED_LOG),
    "start_posttestcasehandler": ("case", NAMED_LOG),
    "start_harvelhandler": ("subtest", NAMED_LOG),
    "stop_prerunhandler": ("prerunhandler", dict(result=RESULT)),
    "add_testscript_orvhandler": ("script", dict(name="h", criteria="c", type="testcase")),
    "start_orvhandler": ("case", dict(name="h", condition="c")),
    "stop_orvhandler": ("handler", dict(result=RESULT)),
    "start_clean": ("suite", dict(logfilepath="log")),
    "set_result": ("case", dict(result=RESULT)),
    "set_attribute": ("case", dict(jestrels=["j"], archivefile="a", xref={"file": "f", "line": 3},
                                   id={"name": "i"}, description="d")),
    "set_runinfo": ("section", dict(comment="c", diag="d")),
    "set_initinfo": ("case", dict(pargs="p", swversion="1", description="d")),
    "set_ancestor_initinfo": ("section", dict(pargs="p", generations=1)),
    "set_kvl": ("suite", dict(path="/kvl", version="9")),
    "add_kvl_packages": ("suite", dict(packages=[["a", "1"]])),
    "set_summary": ("script", dict(passed=1, failed="2")),
    "add_checkpoint": ("section", dict(name="c", result="passed")),
    "add_pivrin": ("case", dict(name="u", value="v")),
    "abort": ("step", dict(condition="c", abortfile="a")),
    "pause": ("case", dict(condition="c", pausefile="p")),
    "unpause": ("case", {}),
    "abort_testsuite": ("suite", dict(time="t", type="x")),
    "set_sectiontype": ("suite", dict(unittest=False)),
    "enable_rerun": ("suite", {}),
    "disable_count_common_result_summary": ("suite", {}),
    "set_max": ("suite", dict(errors=5, jobs=2)),
    "set_dalm": ("case", dict(dnsname="d")),
    "set_dalmextra": ("case", dict(custom="c")),
}

# The log view's documented answer to a section whose log file it cannot open (the client named a file that
# is not there): not a value it cannot report.
UNOPENED = ("No such file or directory", "File name too long", "Invalid argument", "embedded null")


def every_case():
    for op, (place, valid) in TABLE.items():
        for member in list(valid) + ["clienthost", "pid"]:
            for odd in ODD:
                yield op, place, member, odd


def chosen_cases():
    cases = list(every_case())
    if CASES == "all":
        return cases
    return random.Random(SEED).sample(cases, min(int(CASES), len(cases)))


def send(run, op, place, member, odd):
    client = run.client(place)
    struct = client.struct(**run.members(TABLE[op][1]))
    struct[member] = ODD[odd]
    try:
        getattr(run.proxy, op)(struct)
    except (Fault, xml.parsers.expat.ExpatError):  # a refusal, or one the client cannot read
        pass


def test_whatever_is_accepted_stays_reportable(server_factory, tmp_path):
    run = Run(server_factory(), tmp_path / "run.log")
    before = run.reports()
    # The fresh run answers everything but the test-management results, which need the suite's end time.
    assert [name for name, fault in before.items() if fault] == ["generate_dalm_results"]
    lost = []
    for number, (op, place, member, odd) in enumerate(chosen_cases()):
        send(run, op, place, member, odd)
        after = run.reports()
        new = new_faults(before, after)
        view = new.pop("generate_html_logs", None)
        if view is not None and not (member == "logfilepath" and any(u in view for u in UNOPENED)):
            new["generate_html_logs"] = view
        if new:
            lost.append((op, member, odd, new))
        if new or view is not None:  # a fresh server, so every report is checked again
            run = Run(server_factory(), tmp_path / ("run%d.log" % number))
            after = run.reports()
        before = after
    assert lost == []
