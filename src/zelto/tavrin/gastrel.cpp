// zelto.tavrin.gastrel: a test-script process of a simulated run. It opens a
// test script with one test case, then starts the test-case process dunvale.
#include "zelto/module.hpp"
#include "zelto/programs.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

int gastrel_main(py::object argv) {
    py::str log("/tmp/logfile.log");
    py::object parser = program_parser(own_module(), "gastrel");
    py::object client = connected_client(own_module(), parser, argv);
    client.attr("start_testscript")(py::arg("logfilepath") = log);
    client.attr("start_testcase")(py::arg("tcid") = "some_tc_id2", py::arg("logfilepath") = log,
                                  py::arg("comment") = "starting our beautiful testcase2");
    client.attr("set_result")(py::arg("result") = override_result("skipped"));
    client.attr("stop_testcase")();
    bool ok = run_child(own_module(), "gastrel", "dunvale", client.attr("_serverport"),
                        client.attr("_servername"), {"--tcid", "testcase2"});
    client.attr("stop_testscript")();
    return ok ? 0 : 1;
}

} // namespace

ZELTO_MODULE(m) {
    define_program(m, "Simulated test script: reports a script and a test case, then runs dunvale.", true,
                   &gastrel_main);
}
