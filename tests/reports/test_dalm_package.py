"""The family's test-management package: records, the results file and the importer."""
import datetime
import json
import os
import xmlrpc.client

import pytest

from zelto.brenmor import dalm
from zelto.brenmor.dalm import GlobalRecord, ResultRecord, SummaryRecord
from zelto.brenmor.dalm import utils

RECORDS = [GlobalRecord, ResultRecord, SummaryRecord]
ODD_NAMES = {"id": "tc1", "self": 1, "fields": 2, "__class__": 3, "not an identifier": 4, "\u00e9": None}


@pytest.mark.parametrize("cls", RECORDS)
def test_record_keeps_any_named_fields_in_order(cls):
    record = cls(**ODD_NAMES)
    assert isinstance(record, dalm.DalmRecord)
    assert list(record.fields.items()) == list(ODD_NAMES.items())
    assert record["id"] == "tc1" and record["fields"] == 2
    with pytest.raises(KeyError):
        record["absent"]
    assert vars(record) == {"fields": ODD_NAMES}
    assert eval(repr(record), vars(dalm)).fields == ODD_NAMES


@pytest.mark.parametrize("cls", RECORDS)
def test_record_takes_named_values_only(cls):
    with pytest.raises(TypeError, match="named values only"):
        cls({"id": 1})


def test_record_travels_over_xmlrpc_as_its_instance_dictionary():
    records = [GlobalRecord(test_suite="s"), [ResultRecord(id="tc1", diag="")], SummaryRecord(num_pauses=0)]
    (wire,), _ = xmlrpc.client.loads(xmlrpc.client.dumps((records,), methodresponse=True))
    assert wire == [{"fields": {"test_suite": "s"}}, [{"fields": {"id": "tc1", "diag": ""}}],
                    {"fields": {"num_pauses": 0}}]


# ---------------------------------------------------------------- results file


class Opaque:
    def __str__(self):
        return "opaque \u00e9"


def sample_records():
    g = GlobalRecord(test_suite="suite \u4e2d", a="1", custom_attr_c={"archive_file": None})
    rs = [ResultRecord(id="tc1.st1", diag="A1\nA2", when=datetime.datetime(2024, 3, 5, 13, 2, 1)),
          ResultRecord(id="tc1", descr="line\u2028sep", obj=Opaque()),
          ResultRecord(id="tc2", pargs="", n=3.5)]
    s = SummaryRecord(kvl_user="u", num_scripts=8, num_pauses=0, end_time="Mar-05-24 13:02:01")
    return g, rs, s


def test_results_file_round_trip(tmp_path):
    g, rs, s = sample_records()
    assert utils.write_dalm_file(str(tmp_path), "run7", g, rs, s) is None
    data = (tmp_path / "run7.results").read_bytes()
    assert data.endswith(b"\n") and "suite \u4e2d".encode() in data  # raw UTF-8, not escaped
    lines = data.decode("utf-8").split("\n")
    assert lines.pop() == ""
    assert lines.pop(0) == "# dalm results 1"
    kinds, objects = zip(*(line.split("\t", 1) for line in lines), strict=True)
    assert kinds == ("global", "result", "result", "result", "summary")
    decoded = [json.loads(text) for text in objects]
    assert [list(d) for d in decoded] == [list(r.fields) for r in (g, *rs, s)]
    assert decoded[0] == g.fields
    assert decoded[1] == {"id": "tc1.st1", "diag": "A1\nA2", "when": "2024-03-05 13:02:01"}
    assert decoded[2] == {"id": "tc1", "descr": "line\u2028sep", "obj": "opaque \u00e9"}
    assert decoded[3] == rs[2].fields
    assert decoded[4] == s.fields
    assert sorted(os.listdir(tmp_path)) == ["run7.results"]


def test_results_file_with_no_result_records(tmp_path):
    utils.write_dalm_file(tmp_path, "dalm", GlobalRecord(), iter([]), SummaryRecord())
    assert (tmp_path / "dalm.results").read_text() == "# dalm results 1\nglobal\t{}\nsummary\t{}\n"


def test_results_file_failures_leave_previous_file(tmp_path):
    g, rs, s = sample_records()
    with pytest.raises(FileNotFoundError) as info:
        utils.write_dalm_file(str(tmp_path / "missing"), "dalm", g, rs, s)
    assert info.value.filename == str(tmp_path / "missing") + "/dalm.results"
    (tmp_path / "dalm.results").write_text("previous")
    bad = ResultRecord(id="tc3", keys={(1, 2): "a tuple key"})
    with pytest.raises(TypeError):
        utils.write_dalm_file(str(tmp_path), "dalm", g, rs + [bad], s)
    assert os.listdir(tmp_path) == ["dalm.results"]
    assert (tmp_path / "dalm.results").read_text() == "previous"


# ---------------------------------------------------------------- importer

NOW = datetime.datetime(2024, 3, 5, 13, 2, 1, 250000)


@pytest.fixture
def results(tmp_path, monkeypatch):
    monkeypatch.setattr(utils, "get_time", lambda: NOW)
    path = tmp_path / "dalm.results"
    path.write_text("# dalm results 1\n")
    return str(path)


def log_lines(results_file):
    with open(results_file + ".import.log", encoding="utf-8") as f:
        return [json.loads(line) for line in f.read().split("\n") if line]


def test_importer_records_an_accepted_request(results):
    named = {"user": "named user", "path": "/p", "results_file": 0, "project": "\u00e9", "obj": Opaque()}
    assert utils.call_importer(results, "db", "alice", "cmds", None, 7, ["-x"], **named) is None
    utils.call_importer(results, "db2", None, None, None, None, None)
    first, second = log_lines(results)
    assert list(first.items()) == [
        ("time", "2024-03-05T13:02:01.250000"), ("results_file", results), ("database", "db"),
        ("user", "alice"), ("kex_commands_file", "cmds"), ("folder", None), ("config_id", 7),
        ("importer_options", ["-x"]),
        ("named", {"user": "named user", "path": "/p", "results_file": 0, "project": "\u00e9",
                   "obj": "opaque \u00e9"}),
        ("outcome", "accepted"),
    ]
    assert second["database"] == "db2" and second["named"] == {} and second["outcome"] == "accepted"


@pytest.mark.parametrize(
    "database, exists, reason",
    [
        (None, True, "no database name given"),
        ("", True, "no database name given"),
        ("db", False, "results file not found: %r"),
    ],
)
def test_importer_refusals_are_recorded_then_raised(results, database, exists, reason):
    if not exists:
        os.remove(results)
    if "%r" in reason:
        reason %= results
    with pytest.raises(ValueError) as info:
        utils.call_importer(results, database, "alice", None, None, None, None, project="p")
    assert str(info.value) == reason
    (entry,) = log_lines(results)
    assert entry["outcome"] == "refused: " + reason
    assert entry["database"] == database and entry["named"] == {"project": "p"}


@pytest.mark.parametrize("values", [(), ("f", "db"), ("f",) * 8])
def test_importer_takes_seven_positional_values(results, values):
    with pytest.raises(TypeError, match="7 positional values"):
        utils.call_importer(*values)
    assert not os.path.exists(results + ".import.log")
