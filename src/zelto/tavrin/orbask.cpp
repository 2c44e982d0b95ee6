// zelto.tavrin.orbask: a subtest process of a simulated run. It opens a subtest
// in its parent's test case and starts two section processes ferrow at once.
#include "zelto/module.hpp"
#include "zelto/programs.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

// Reads the subtest id from argv and connects a client. It then opens the subtest, marks it passed
// and runs two ferrow children against the same server. It returns 0 only when waiting on both
// children succeeds, and the subtest is stopped in either case.
int orbask_main(py::object argv) {
    py::object parser =
        program_parser(own_module(), "orbask", {"-t", "--subtcid", "subtcid to be used by the subtest"});
    py::object subtcid = own_identifier(parser, "--subtcid", argv);
    py::object client = connected_client(own_module(), parser, argv);
    // The log path, variance, id dictionary and name are fixed values here; none of them is read
    // from argv.
    client.attr("start_subtest")(py::arg("subtcid") = subtcid, py::arg("logfilepath") = "/tmp/logfile.log",
                                 py::arg("variance") = "MyVariance",
                                 py::arg("id") =
                                     members({{"name", py::str("aName")}, {"md5", py::str("123123")}}),
                                 py::arg("name") = "aName");
    client.attr("set_result")(py::arg("result") = override_result("passed"));
    // The children are given this client's server port and host, so they report into the same
    // server.
    py::object port = client.attr("_serverport");
    py::object host = client.attr("_servername");
    std::vector<Child> children;
    // Both section processes are started before any wait, so they run at once.
    children.push_back(start_child(own_module(), "ferrow", port, host, {"--sectionid", "section1"}));
    children.push_back(start_child(own_module(), "ferrow", port, host, {"--sectionid", "section2"}));
    bool ok = wait_children(own_module(), "orbask", children);
    client.attr("stop_subtest")();
    return ok ? 0 : 1;
}

} // namespace

ZELTO_MODULE(m) {
    define_program(m, "Simulated subtest: reports a subtest, running two ferrow inside it at once.", true,
                   &orbask_main);
}
