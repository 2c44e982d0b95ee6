"""ResultsDetails.xml and ResultsSummary.xml: the job summary's layout, the details text against
the standard route, characters XML cannot carry, files written whole, and the four operations
over a real server on loopback."""
import multiprocessing
import os
import pathlib
import resource
import signal
import xml.etree.ElementTree as ET

import pytest

from sample_runs import add_case, add_script, finish, new_suite, patch_clock
from serverfixture import fault_of, log_lines
from standard_route import standard
from zelto.tavrin import corvane
from zelto.tavrin.logview import wendrel
from zelto.tavrin.utils import prettify

# ---------------------------------------------------------------- the job summary


def summary_lines(server):
    text = server.generate_resultssummary()
    assert text.startswith('<?xml version="1.0" ?>\n') and text.endswith("</jobSummary>\n")
    return text.splitlines()[1:]


def test_summary_of_a_fresh_suite(server_object):
    lines = summary_lines(server_object)
    assert lines[0] == '<jobSummary archiveFilename="" kvlTreePath="">'
    assert lines[1:3] == ["  <jobName/>", "  <image/>"]
    assert [line.split(">")[0].strip(" <") for line in lines[3:14]] == [
        "aborted", "passed", "passx", "failed", "blocked", "skipped", "errored", "unknown", "never_ran", "total",
        "success_rate"]
    suite = server_object._tavrin.testsuite
    assert lines[14] == "  <starttime>%s</starttime>" % suite.starttime.strftime("%Y-%m-%dT%H:%M:%S")
    assert lines[15:] == ["  <stoptime/>", "  <runtime/>", "  <testbed/>", "  <release/>", "  <submitter/>",
                          "  <user/>", "  <debugProfile>0</debugProfile>", "  <host/>", "</jobSummary>"]


def test_summary_of_a_finished_suite(server_object, monkeypatch):
    clock = patch_clock(monkeypatch)
    suite = server_object._tavrin.testsuite
    suite.start()
    suite.set_args(archivefile="/arch/run 1.tgz")
    suite.initinfo.set_args(name="nightly & co", image="img-7", testbed="tb1", release="R2", submitter="ann",
                            user="bob", host="h1", kvl={"path": "/kvl/tree", "version": "3"})
    suite.initinfo.set_args(host="h2")
    suite.summary.set_args(passed=3, failed="1")
    clock.tick(3725)
    suite.stop()
    lines = summary_lines(server_object)
    assert lines[0] == '<jobSummary archiveFilename="/arch/run 1.tgz" kvlTreePath="/kvl/tree">'
    assert lines[1:3] == ["  <jobName>nightly &amp; co</jobName>", "  <image>img-7</image>"]
    assert lines[4:6] == ["  <passed>3</passed>", "  <passx>0</passx>"]
    assert lines[6] == "  <failed>1</failed>"
    assert lines[12:14] == ["  <total>4</total>", "  <success_rate>75.0</success_rate>"]
    assert lines[14:] == [
        "  <starttime>2024-05-01T09:30:00</starttime>", "  <stoptime>2024-05-01T10:32:05</stoptime>",
        "  <runtime>1:02:05</runtime>", "  <testbed>tb1</testbed>", "  <release>R2</release>",
        "  <submitter>ann</submitter>", "  <user>bob</user>", "  <debugProfile>0</debugProfile>",
        "  <host>h1</host>", "  <host>h2</host>", "</jobSummary>"]


# ---------------------------------------------------------------- the details text


def test_details_text_of_the_golden_run_tree(server_object, golden_root):
    server_object._tavrin = golden_root
    text = server_object.generate_resultsdetails("ignored")
    assert text == standard(golden_root.get_dom())
    assert text == server_object.generate_resultsdetails(None)
    assert server_object.generate_resultsdetails_dom(1) is golden_root.get_dom()
    server_object.generate_xml_reports({"pid": "1", "clienthost": "h"})
    assert pathlib.Path(server_object._logsdir, "ResultsDetails.xml").read_bytes() == text.encode("utf-8")
    assert log_lines(server_object, "WARNING") == []


def control_character_run(tmp_path):
    root, suite = new_suite()
    script = add_script(suite, tmp_path / "s.log")
    add_case(script, tmp_path / "s.log", "tc\x07bell", [("verify", "x", "passed")], name="\x1b[31mred\x1b[0m")
    finish(suite, script)
    return root


def test_characters_xml_cannot_carry_are_replaced_in_both_files(server_object, tmp_path):
    server_object._tavrin = control_character_run(tmp_path)
    suite = server_object._tavrin.testsuite
    suite.initinfo.set_args(name="job\x00name", host="h\x0c")
    server_object.generate_xml_reports({"pid": "1", "clienthost": "h"})
    logs = pathlib.Path(server_object._logsdir)

    details = (logs / "ResultsDetails.xml").read_bytes()
    ET.fromstring(details)  # parseable
    dom = server_object._tavrin.generate_dom()  # the reports keep no tree: build it
    mend = {c: 0xFFFD for c in range(32) if chr(c) not in "\t\n\r"}
    for node in dom.iter():  # the same tree, the characters replaced, through the standard route
        node.text = node.text and node.text.translate(mend)
        node.attrib.update({k: v.translate(mend) for k, v in node.attrib.items()})
    assert details == standard(dom).encode("utf-8")

    summary = (logs / "ResultsSummary.xml").read_text(encoding="utf-8")
    assert ET.fromstring(summary.encode()).find("jobName").text == "job\ufffdname"
    assert "<host>h\ufffd</host>" in summary
    assert summary == server_object.generate_resultssummary()

    found = log_lines(server_object, "WARNING")
    assert len(found) == 3  # the details file, the summary file, the summary reply
    assert "ResultsDetails.xml: %d characters" % details.count("\ufffd".encode()) in found[0]
    assert "ResultsSummary.xml: 2 characters" in found[1]


def test_the_element_tree_is_returned_as_written(server_object, tmp_path):
    server_object._tavrin = control_character_run(tmp_path)
    root = server_object.generate_resultsdetails_dom(None)
    assert any(node.text and "\x1b" in node.text for node in root.iter())
    with pytest.raises(ValueError):
        prettify(root)  # the printer still refuses such a tree unless asked to replace


# ---------------------------------------------------------------- files written whole


def test_failed_rename_leaves_the_previous_file(server_object):
    logs = pathlib.Path(server_object._logsdir)
    blocker = logs / "ResultsDetails.xml"
    blocker.mkdir()
    (blocker / "keep").write_text("previous")
    with pytest.raises(OSError):
        server_object.generate_xml_reports({"pid": "1", "clienthost": "h"})
    assert (blocker / "keep").read_text() == "previous"
    assert sorted(p.name for p in logs.iterdir()) == ["ResultsDetails.xml", "tavrin.log"]


def write_with_file_size_limit(server, limit, queue):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    try:
        server.generate_xml_reports({"pid": "1", "clienthost": "h"})
        queue.put("written")
    except OSError as e:
        queue.put("OSError %d" % e.errno)


def test_failed_write_leaves_the_previous_files(server_object, tmp_path, monkeypatch):
    patch_clock(monkeypatch)
    root, suite = new_suite()
    script = add_script(suite, tmp_path / "s.log")
    for i in range(40):
        add_case(script, tmp_path / "s.log", "tc_%d" % i, [("verify", "x", "passed")])
    finish(suite, script)
    server_object._tavrin = root
    logs = pathlib.Path(server_object._logsdir)
    (logs / "ResultsDetails.xml").write_text("previous details")
    (logs / "ResultsSummary.xml").write_text("previous summary")

    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=write_with_file_size_limit, args=(server_object, 8192, queue))
    child.start()
    try:
        outcome = queue.get(timeout=60)
    finally:
        child.join(10)
        if child.is_alive():
            child.kill()
            child.join()
    assert outcome == "OSError 27"  # EFBIG: the details do not fit
    assert (logs / "ResultsDetails.xml").read_text() == "previous details"
    assert (logs / "ResultsSummary.xml").read_text() == "previous summary"
    assert sorted(p.name for p in logs.iterdir()) == ["ResultsDetails.xml", "ResultsSummary.xml", "tavrin.log"]


def test_new_files_get_the_bits_of_a_plain_file(server_object):
    mask = os.umask(0o027)
    try:
        server_object.generate_xml_reports({"pid": "1", "clienthost": "h"})
    finally:
        os.umask(mask)
    for name in ("ResultsDetails.xml", "ResultsSummary.xml"):
        assert os.stat(os.path.join(server_object._logsdir, name)).st_mode & 0o777 == 0o640


def test_trailing_slash_on_the_logs_directory(server_object_factory, logsdir):
    server = server_object_factory(logsdir=logsdir + "/")
    server.generate_xml_reports({"pid": "1", "clienthost": "h"})
    assert sorted(os.listdir(logsdir)) == ["ResultsDetails.xml", "ResultsSummary.xml", "tavrin.log"]


# ---------------------------------------------------------------- over a real server


def test_operations_over_the_wire(server_factory, tmp_path):
    def prepare(server):
        server._tavrin = control_character_run(tmp_path)

    running = server_factory(prepare=prepare)
    p = running.proxy()
    logs = pathlib.Path(running.corvane._logsdir)

    assert fault_of(p.generate_xml_reports, {"clienthost": "h"})[0] == 1
    assert fault_of(p.generate_xml_reports, {"pid": 7, "clienthost": "h"})[0] == 1
    assert not (logs / "ResultsDetails.xml").exists()

    assert p.generate_xml_reports({"pid": "1", "clienthost": "never-registered"}) is None
    details = (logs / "ResultsDetails.xml").read_text(encoding="utf-8")
    assert details == p.generate_resultsdetails("anything")
    assert "\ufffd[31mred\ufffd[0m" in details
    assert (logs / "ResultsSummary.xml").read_text(encoding="utf-8") == p.generate_resultssummary()
    assert fault_of(p.generate_resultsdetails_dom, "1")[0] == 1

    for call, args in [(p.generate_resultsdetails, ()), (p.generate_resultsdetails, ("1", "2")),
                       (p.generate_resultssummary, ("1",)), (p.generate_xml_reports, ()),
                       (p.generate_xml_reports, ({"pid": "1", "clienthost": "h"}, 2)),
                       (p.generate_resultsdetails_dom, ()), (p.generate_html_logs, ())]:
        assert fault_of(call, *args)[0] == 1
    assert "Entering generate_xml_reports" in running.log_text()


def test_the_server_module_renders_with_the_log_view():
    assert corvane.generate_html is wendrel.generate_html


def test_a_subclass_tree_writer_is_used(server_object_factory, logsdir):
    class Custom(corvane.Corvane):
        def generate_resultsdetails_dom(self, pid):
            return ET.Element("custom", {"pid": pid})

    server = server_object_factory(cls=Custom)
    server.generate_xml_reports({"pid": "42", "clienthost": "h"})
    assert server.generate_resultsdetails("7") == '<?xml version="1.0" ?>\n<custom pid="7"/>\n'
    assert pathlib.Path(logsdir, "ResultsDetails.xml").read_text() == '<?xml version="1.0" ?>\n<custom pid="42"/>\n'
