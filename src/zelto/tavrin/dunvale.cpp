// zelto.tavrin.dunvale: a test-case process of a simulated run. It opens a test
// case in its parent's test script and starts the subtest process orbask.
#include "zelto/module.hpp"
#include "zelto/programs.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

int dunvale_main(py::object argv) {
    py::str log("/tmp/logfile.log");
    py::object parser =
        program_parser(own_module(), "dunvale", {"-t", "--tcid", "tcid to be used by the testcase"});
    py::object tcid = own_identifier(parser, "--tcid", argv);
    py::object client = connected_client(own_module(), parser, argv);
    client.attr("start_testcase")(py::arg("tcid") = tcid, py::arg("logfilepath") = log,
                                  py::arg("comment") = "starting our beautiful testcase2");
    bool ok = run_child(own_module(), "dunvale", "orbask", client.attr("_serverport"),
                        client.attr("_servername"), {"--subtcid", "subtest2"});
    client.attr("set_result")(py::arg("result") = override_result("failed"));
    client.attr("add_pivrin")(py::arg("name") = "aPivrinName", py::arg("value") = "aSuperValue");
    client.attr("stop_testcase")();
    return ok ? 0 : 1;
}

} // namespace

ZELTO_MODULE(m) {
    define_program(m, "Simulated test case: reports a test case, running orbask inside it.", true,
                   &dunvale_main);
}
