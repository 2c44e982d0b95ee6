/*
 * Shared plumbing for small command-line programs that report to a server. define_program binds
 * the classes and modules these programs use onto the module and installs main. program_parser
 * builds the argument parser, connected_client creates and connects the client, and start_child
 * and wait_children run helper scripts as subprocesses. Collaborators are looked up as module
 * attributes, so bind_program_collaborators must have run first.
 */
#include "zelto/programs.hpp"
#include "zelto/module.hpp"
#include "zelto/pyhelpers.hpp"

namespace zelto {

// Corvane and Popen are imported only for programs that start children; the other programs skip
// those imports.
void bind_program_collaborators(py::module_ m, bool starts_children) {
    bind_from(m, "zelto.tavrin.client", {"OrvClient"});
    bind_from(m, "argparse", {"ArgumentParser"});
    if (starts_children) {
        bind_from(m, "zelto.tavrin.corvane", {"Corvane"});
        bind_from(m, "subprocess", {"Popen"});
    }
    bind_modules(m, {"sys"});
}

void define_program(py::module_ m, const char* doc, bool starts_children, int (*main)(py::object argv)) {
    m.doc() = doc;
    bind_program_collaborators(m, starts_children);
    m.def("main", main, py::arg("argv") = py::none(),
          "Run the program on argv (default: the command line); returns the exit status.");
}

py::dict override_result(const char* value) {
    return members({{"mode", py::str("override")}, {"value", py::str(value)}});
}

py::dict members(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [name, value] : items)
        d[py::str(name)] = value;
    return d;
}

// own is optional: with a null long_opt, only --port and --servername are declared.
py::object program_parser(py::handle m, const char* prog, const OwnOption& own) {
    py::object parser = py::getattr(m, "ArgumentParser")(py::arg("prog") = prog,
                                                         py::arg("description") = py::getattr(m, "__doc__"));
    if (own.long_opt)
        parser.attr("add_argument")(own.short_opt, own.long_opt, py::arg("help") = own.help);
    // Read by the client; declared here for the help and for the usage line of an error.
    parser.attr("add_argument")("--port", py::arg("required") = true,
                                py::arg("help") = "port of the report server (named by its ready line)");
    parser.attr("add_argument")("--servername", py::arg("required") = true,
                                py::arg("help") = "host name or address of the report server");
    return parser;
}

py::object own_identifier(py::handle parser, const char* long_opt, py::handle argv) {
    py::object parsed = parser.attr("parse_known_args")(argv)[py::int_(0)];
    py::object value = py::getattr(parsed, long_opt + 2); // "--tcid" is stored as tcid
    return value.is_none() ? py::str("") : value;
}

py::object connected_client(py::handle m, py::handle parser, py::handle argv) {
    // Parsed only for its effect: a missing required option or --help exits through the parser
    // before any client is made.
    parser.attr("parse_known_args")(argv);
    py::object client;
    try {
        client = py::getattr(m, "OrvClient").attr("create_from_cli")(argv);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError))
            throw;
        // parser.error raises SystemExit from the call itself; the rethrow after it runs only if
        // error returns.
        parser.attr("error")(to_str(e.value())); // usage and one line on stderr, exit status 2
        throw;
    }
    try {
        client.attr("connect")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError))
            throw;
        // No server there (refused, unknown host, unreachable): one line, exit status 1.
        py::object line = percent_format("%s: cannot reach the report server on host %s, port %s: %s\n",
                                         py::make_tuple(parser.attr("prog"), client.attr("_servername"),
                                                        client.attr("_serverport"), to_str(e.value())));
        py::object err = py::getattr(m, "sys").attr("stderr");
        err.attr("write")(line);
        err.attr("flush")();
        // Replaces the OSError with SystemExit(1), so the program ends with status 1 after its one
        // line.
        PyErr_SetObject(PyExc_SystemExit, py::int_(1).ptr());
        throw py::error_already_set();
    }
    return client;
}

// argv is the current interpreter, then the script path made by appending name and ".py" directly
// to _serverlocation with no separator, then own_args, then --port and --servername.
Child start_child(py::handle m, const char* name, py::handle port, py::handle host,
                  std::initializer_list<const char*> own_args) {
    py::object sys = py::getattr(m, "sys");
    py::object location = py::getattr(m, "Corvane").attr("_serverlocation");
    py::list argv;
    argv.append(sys.attr("executable"));
    argv.append(location + py::str(name) + py::str(".py"));
    for (const char* a : own_args)
        argv.append(py::str(a));
    argv.append(py::str("--port"));
    argv.append(to_str(port));
    argv.append(py::str("--servername"));
    argv.append(host);
    argv.append(py::str("&"));
    // Flushes the parent's buffered output before Popen, so it cannot appear after the child's
    // output.
    sys.attr("stdout").attr("flush")();
    sys.attr("stderr").attr("flush")();
    return Child{name, py::getattr(m, "Popen")(argv)};
}

// Waits on every child in order, even after one fails, and writes one stderr line per non-zero
// status. A negative status from wait means a signal: for example, -9 is reported as signal 9.
bool wait_children(py::handle m, const char* parent, std::vector<Child>& children) {
    bool all_ok = true;
    for (Child& child : children) {
        py::object status = child.process.attr("wait")();
        long code = py::cast<long>(status);
        if (code == 0)
            continue;
        all_ok = false;
        py::object pid = child.process.attr("pid");
        py::object line = code > 0 ? percent_format("%s: %s (pid %s) exited with status %s\n",
                                                    py::make_tuple(parent, child.name, pid, status))
                                   : percent_format("%s: %s (pid %s) was ended by signal %s\n",
                                                    py::make_tuple(parent, child.name, pid, py::int_(-code)));
        py::object err = py::getattr(m, "sys").attr("stderr");
        err.attr("write")(line);
        err.attr("flush")();
    }
    return all_ok;
}

bool run_child(py::handle m, const char* parent, const char* name, py::handle port, py::handle host,
               std::initializer_list<const char*> own_args) {
    std::vector<Child> children{start_child(m, name, port, host, own_args)};
    return wait_children(m, parent, children);
}

} // namespace zelto
