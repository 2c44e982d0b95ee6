// zelto.tavrin.tarnwick: the job runner of a simulated run. It starts a report
// server, reports a test suite around the client chain that gastrel starts,
// adds a test script of its own, reads the summaries, has the XML reports
// written and stops the server.
#include "zelto/module.hpp"
#include "zelto/programs.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Wraps a C string as a Python str so literals can sit in members() maps beside other Python
// values.
py::str text(const char* s) {
    return py::str(s);
}

// A (name, version) package pair, sent as an array of two texts.
py::list pair(const char* name, const char* version) {
    py::list p;
    p.append(name);
    p.append(version);
    return p;
}

// Reports the suite's opening in a fixed order: suite start, packages, dalm, a clean step around a
// 0.4 second sleep, run info, more init info, the kvl, then start_ambrel. The ambrel stays open
// until tarnwick_main stops it, after the child chain and this program's own script have reported.
void report_suite(py::object client) {
    client.attr("start_testsuite")(py::arg("name") = "job1", py::arg("submitter") = "aSubmitter",
                                   py::arg("archivefile") = "somedir/somefile.log");
    py::list packages;
    packages.append(pair("aLinkPackage", "1.1"));
    packages.append(pair("quennic", "1.2"));
    client.attr("add_kvl_packages")(py::arg("packages") = packages);
    py::list attributes;
    // Builds three name/value maps: input_a/value_a, input_b/value_b and input_c/value_c.
    for (const char* suffix : {"a", "b", "c"})
        attributes.append(members(
            {{"name", py::str("input_") + py::str(suffix)}, {"value", py::str("value_") + py::str(suffix)}}));
    py::dict dalm = members({{"dnsname", text("aDatabase")},
                             {"post", members({{"status", text("aStatus")}, {"cmd", text("aCmd")}})},
                             {"bgPost", py::bool_(false)},
                             {"attributes", attributes}});
    // The dict is unpacked, so its four keys arrive at set_dalm as the keyword arguments dnsname,
    // post, bgPost and attributes.
    client.attr("set_dalm")(**dalm);
    client.attr("start_clean")();
    // sleep is time.sleep as bound in the module body, so this pauses 0.4 seconds between
    // start_clean and stop_clean.
    bound("sleep")(0.4);
    client.attr("set_initinfo")(py::arg("script") = "aScript", py::arg("pargs") = "pargs");
    client.attr("set_runinfo")(py::arg("comment") = "aComment");
    client.attr("stop_clean")();
    py::dict qav = members({{"alignment", py::bool_(true)}, {"traceback", py::bool_(false)}});
    // This is the second set_initinfo call of this function. It adds the host and a params map,
    // with the qav map nested inside it.
    client.attr("set_initinfo")(py::arg("host") = "aHost",
                                py::arg("params") = members({{"cli", text("aCli")},
                                                             {"errors", py::int_(10)},
                                                             {"reason", text("aReason")},
                                                             {"type", text("aReportType")},
                                                             {"qav", qav}}));
    py::list kvl;
    kvl.append(pair("aPackage", "1.0"));
    client.attr("set_kvl")(py::arg("path") = "/aPath/", py::arg("version") = "5.3.0",
                           py::arg("packages") = kvl);
    client.attr("start_ambrel")();
}

// Builds a new dict on each call, so the test case's init info and its section each get their own
// xref object.
py::dict xref() {
    return members({{"file", text("/init/info/file")}, {"line", py::int_(30)}});
}

// Reports a script of this program's own, after the child chain has returned. It has a common
// setup with one subsection, then test case some_tc_id1 with a pre-test-case handler and one
// section of two checkpoints. Each start_* call is closed by its stop_* in reverse order.
void report_own_script(py::object client) {
    py::str log("/tmp/logfile.log");
    client.attr("start_testscript")(py::arg("logfilepath") = log);
    // Here script is a map holding a version, while report_suite passes script as a plain text.
    client.attr("set_initinfo")(py::arg("script") = members({{"version", text("1.1")}}));
    client.attr("start_commonsetup")(py::arg("logfilepath") = log);
    client.attr("start_verrick")(py::arg("name") = "comsubsec1");
    client.attr("stop_verrick")();
    client.attr("stop_commonsetup")();
    client.attr("start_testcase")(py::arg("tcid") = "some_tc_id1", py::arg("logfilepath") = log,
                                  py::arg("comment") = "starting our beautiful testcase2");
    py::dict initinfo =
        members({{"name", text("initinfo_name")},
                 {"description", text("initinfo_description")},
                 {"fwversion", text("initinfo_fwversion")},
                 {"hwversion", text("initinfo_hwversion")},
                 {"swversion", text("initinfo_swversion")},
                 {"tstversion", text("initinfo_tstversion")},
                 {"interface", text("initinfo_interface")},
                 {"platform", text("platform")},
                 {"pargs", text("initinfo_pargs")},
                 {"jov", text("initinfo_jov")},
                 {"logfile", members({{"begin", text("55")}, {"size", text("10")}})},
                 {"xref", xref()},
                 {"id", members({{"variance", text("id_variance")}, {"testplan", text("id_testplan")}})}});
    client.attr("set_initinfo")(**initinfo);
    client.attr("set_result")(py::arg("result") = override_result("passed"));
    client.attr("add_pivrin")(py::arg("name") = "aPivrinName", py::arg("value") = "aSuperValue");
    client.attr("start_pretestcasehandler")(py::arg("name") = "apretestcasehandler");
    client.attr("stop_pretestcasehandler")();
    client.attr("start_thessik")(py::arg("sectionid") = "aTestcaseSection", py::arg("logfilepath") = log,
                                 py::arg("xref") = xref());
    client.attr("add_checkpoint")(py::arg("name") = "aTestcaseaCheckpoint", py::arg("result") = "Pass");
    client.attr("add_checkpoint")(py::arg("name") = "aTestcaseCheckpoint2", py::arg("result") = "Pass");
    client.attr("get_tc_result")(py::arg("tcid") = "some_tc_id1");
    client.attr("stop_thessik")();
    client.attr("stop_testcase")();
    client.attr("stop_testscript")();
}

// Runs the whole job. The exit code is 0 when the child run reports success and 1 otherwise.
int tarnwick_main(py::object /*argv: the program reads no option*/) {
    bound("setup_logger")();
    py::object server = bound("Corvane")(bound("LOGSDIR"), "logfile.log");
    // start_server returns a tuple. Entry 1 is used as the port and entry 2 as the host; entry 0
    // is not read here.
    py::tuple started = server.attr("start_server")();
    py::object port = started[1];
    py::object host = started[2];
    py::object client = bound("OrvClient")(py::arg("port") = port, py::arg("servername") = host);
    client.attr("connect")();
    report_suite(client);
    // The suite is reported before gastrel starts, and the own script after it returns. The child
    // gets the client's _serverport, not the port from start_server, plus the host and no further
    // arguments.
    bool ok = run_child(own_module(), "tarnwick", "gastrel", client.attr("_serverport"), host, {});
    report_own_script(client);
    client.attr("stop_ambrel")();
    // The summary is printed with its type before set_summary replaces the counts. It is printed
    // again after stop_testsuite, so both states show in the output.
    py::object summary = client.attr("get_summary_detail")();
    py::print(summary);
    py::print(py::type::of(summary));
    // The counts 1 passed, 4 failed and 1 skipped are fixed literals, not taken from what was
    // reported.
    client.attr("set_summary")(py::arg("passed") = 1, py::arg("failed") = 4, py::arg("skipped") = 1);
    client.attr("stop_testsuite")();
    py::print(client.attr("get_summary_detail")());
    // The XML reports are written while the server is still running. The server is terminated only
    // afterwards.
    client.attr("generate_xml_reports")();
    server.attr("terminate_server")();
    return ok ? 0 : 1;
}

} // namespace

ZELTO_MODULE(m) {
    define_program(m, "Job runner of a simulated run: a report server and a chain of client processes.", true,
                   &tarnwick_main);
    bind_from(m, "zelto.tavrin", {"setup_logger"});
    bind_from(m, "time", {"sleep"});
    // Set at import, so bound("LOGSDIR") in tarnwick_main reads "/tmp/new_tavrin/" as Corvane's
    // first argument.
    m.attr("LOGSDIR") = py::str("/tmp/new_tavrin/");
}
