// zelto.tavrin.ferrow: a section process of a simulated run. It opens and
// closes one section in its parent's subtest.
#include "zelto/module.hpp"
#include "zelto/programs.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

int ferrow_main(py::object argv) {
    py::object parser = program_parser(own_module(), "ferrow",
                                       {"-sid", "--sectionid", "sectionid to be used by the section"});
    py::object sectionid = own_identifier(parser, "--sectionid", argv);
    py::object client = connected_client(own_module(), parser, argv);
    client.attr("start_thessik")(
        py::arg("sectionid") = sectionid, py::arg("logfilepath") = "/tmp/logfile.log",
        py::arg("xref") = members({{"file", py::str("/init/info/file")}, {"line", py::int_(30)}}));
    client.attr("stop_thessik")();
    return 0;
}

} // namespace

ZELTO_MODULE(m) {
    define_program(m, "Simulated section: reports a section in its parent process's subtest.", false,
                   &ferrow_main);
}
