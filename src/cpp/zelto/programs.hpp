// Helpers of the run-simulator programs: their command lines, their client and
// their child processes.
//
// A program module binds its collaborators with bind_program_collaborators and
// looks them up there at each call: OrvClient, ArgumentParser, Popen, sys and,
// for a program that starts children, Corvane (whose _serverlocation names the
// directory of the program launchers).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zelto {
namespace py = pybind11;

void bind_program_collaborators(py::module_ m, bool starts_children);

// The module entry of a program: binds its collaborators on the module (main
// looks them up there through own_module()) and defines main(argv=None), which
// returns the exit status.
void define_program(py::module_ m, const char* doc, bool starts_children, int (*main)(py::object argv));

// A struct of members in the order given.
py::dict members(std::initializer_list<std::pair<const char*, py::object>> items);

// The result struct of set_result: {"mode": "override", "value": value}.
py::dict override_result(const char* value);

// The program's own option (none for a program without one).
struct OwnOption {
    const char* short_opt = nullptr;
    const char* long_opt = nullptr;
    const char* help = nullptr;
};

// The program's command-line parser, described by the module's docstring: its
// own option, the usual help option and the server's --port and --servername,
// which the client reads.
py::object program_parser(py::handle m, const char* prog, const OwnOption& own = {});

// The value of the program's own option ("" when absent or empty). Unknown
// arguments are left aside; -h/--help prints the help and exits.
py::object own_identifier(py::handle parser, const char* long_opt, py::handle argv);

// OrvClient.create_from_cli(argv), connected (registered below the parent
// process). A missing or empty --port or --servername prints the usage and a
// one-line error on stderr and exits with status 2; a server that cannot be
// reached (an OSError of connect) one line naming host and port, status 1.
py::object connected_client(py::handle m, py::handle parser, py::handle argv);

struct Child {
    std::string name;
    py::object process;
};

// Starts the program `name` with the running interpreter and its launcher:
// [sys.executable, <Corvane._serverlocation><name>.py, own_args..., "--port", <port as text>,
//  "--servername", <host>, "&"]. Standard streams are flushed first and inherited.
Child start_child(py::handle m, const char* name, py::handle port, py::handle host,
                  std::initializer_list<const char*> own_args);

// Waits for each child in turn. A child that exits with a non-zero status or
// is ended by a signal gets one line on stderr at once. True when all succeeded.
bool wait_children(py::handle m, const char* parent, std::vector<Child>& children);

// Starts one child program and waits for it; true when it succeeded.
bool run_child(py::handle m, const char* parent, const char* name, py::handle port, py::handle host,
               std::initializer_list<const char*> own_args);

} // namespace zelto
