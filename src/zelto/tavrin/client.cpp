// zelto.tavrin.client: the client wrapper that harness processes use to call
// the report server. Every server operation is a method taking keyword
// arguments only; the members go out as one struct with the caller's host and
// pid added.
#include "zelto/module.hpp"

namespace py = pybind11;
using namespace zelto;

namespace {

[[noreturn]] void raise_text(PyObject* type, const py::object& text) {
    PyErr_SetObject(type, text.ptr());
    throw py::error_already_set();
}

// The host name and pid that name this process on the server; pids travel as text.
py::str client_host() {
    return to_str(bound("gethostname")());
}
py::str client_pid() {
    return to_str(bound("getpid")());
}

// The login name, or the numeric user id as text when it cannot be found.
py::object login_name() {
    try {
        return bound("getuser")();
    } catch (py::error_already_set&) {
        return to_str(bound("getuid")());
    }
}

void client_init(py::object self, py::object port, py::object servername) {
    // Refused here rather than as a malformed address at the first call.
    if (port.is_none() || py_equal(port, py::str("")))
        raise_text(PyExc_ValueError,
                   percent_format("OrvClient needs the report server's port: port=%r", py::make_tuple(port)));
    if (servername.is_none() || py_equal(servername, py::str("")))
        raise_text(PyExc_ValueError, percent_format("OrvClient needs the report server's host: servername=%r",
                                                    py::make_tuple(servername)));
    py::setattr(self, ZN("_serverport"), port);
    py::setattr(self, ZN("_servername"), servername);
}

// The one proxy of this client, made at the first call.
py::object proxy(py::object self) {
    py::dict d = py::getattr(self, ZN("__dict__"));
    if (d.contains(ZN("_proxy")))
        return d[ZN("_proxy")];
    py::object host = py::getattr(self, ZN("_servername"));
    py::str fmt = contains(to_str(host), ":") ? py::str("http://[%s]:%s/RPC2") : py::str("http://%s:%s/RPC2");
    py::object url = percent_format(fmt, py::make_tuple(host, py::getattr(self, ZN("_serverport"))));
    py::object p = bound("ServerProxy")(url, py::arg("allow_none") = true);
    d[ZN("_proxy")] = p;
    return p;
}

py::object connect(py::object self) {
    py::str host = client_host();
    return proxy(self).attr("register_client")(host, client_pid(), host, to_str(bound("getppid")()));
}

py::object call_remote(py::object self, py::str name, py::args args, py::kwargs kw) {
    if (py::len(args) != 0)
        raise_text(PyExc_TypeError, percent_format("%s() takes keyword arguments only (%d positional given)",
                                                   py::make_tuple(name, py::len(args))));
    py::dict members;
    for (auto item : kw)
        members[item.first] = item.second;
    if (py::str(name).equal(py::str("start_testsuite")) && !members.contains(ZN("user")))
        members[ZN("user")] = login_name();
    members[ZN("clienthost")] = client_host();
    members[ZN("pid")] = client_pid();
    return py::getattr(proxy(self), name)(members);
}

// Any public name is a remote operation of that name.
py::object client_getattr(py::object self, py::str name) {
    if (py::cast<std::string>(name).starts_with("_"))
        raise_text(PyExc_AttributeError,
                   percent_format("%r object has no attribute %r",
                                  py::make_tuple(py::type::handle_of(self).attr("__name__"), name)));
    return py::cpp_function(
        [self, name](py::args args, py::kwargs kw) { return call_remote(self, name, args, kw); },
        py::name(py::cast<std::string>(name).c_str()));
}

// --port and --servername from a command line that holds other arguments too.
py::object create_from_cli(py::object cls, py::object argv) {
    py::object parser = bound("_cli_parser");
    py::object parsed;
    try {
        parsed = parser.attr("parse_known_args")(argv)[py::int_(0)];
    } catch (py::error_already_set& e) {
        if (!e.matches(bound("ArgumentError")))
            throw;
        raise_text(PyExc_ValueError, to_str(e.value()));
    }
    for (const char* option : {"port", "servername"}) {
        py::object value = py::getattr(parsed, option);
        if (value.is_none() || !truthy(value))
            raise_text(PyExc_ValueError, percent_format("no value given for --%s", py::str(option)));
    }
    return cls(py::arg("port") = parsed.attr("port"), py::arg("servername") = parsed.attr("servername"));
}

py::object make_cli_parser() {
    // No help option and no abbreviations: nothing of a program's own options is taken.
    py::object parser = bound("ArgumentParser")(py::arg("add_help") = false, py::arg("allow_abbrev") = false,
                                                py::arg("exit_on_error") = false);
    parser.attr("add_argument")("--port");
    parser.attr("add_argument")("--servername");
    return parser;
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Client wrapper for the report server.";
    bind_from(m, "xmlrpc.client", {"ServerProxy"});
    bind_from(m, "socket", {"gethostname"});
    bind_from(m, "os", {"getpid", "getppid", "getuid"});
    bind_from(m, "getpass", {"getuser"});
    bind_from(m, "argparse", {"ArgumentParser", "ArgumentError"});
    m.attr("_cli_parser") = make_cli_parser();

    ClassBuilder(m, "OrvClient", {},
                 "Calls the report server: one keyword-only method per server operation.\n\n"
                 "Every public name is an operation of the server, sent as one struct with the\n"
                 "caller's clienthost and pid added. The operations and the struct members each\n"
                 "reads: help(zelto.tavrin.corvane.Corvane), or system.methodHelp(\"name\") of a\n"
                 "running server (xmlrpc.client.ServerProxy(url).system.methodHelp).")
        .init(&client_init, py::kw_only(), py::arg("port") = py::none(), py::arg("servername") = py::none())
        .classmethod("create_from_cli", &create_from_cli, py::arg("cls"), py::arg("argv") = py::none(),
                     "A client for the server named by --port and --servername in argv (default: the\n"
                     "command line); every other argument is left alone. A missing or empty value of\n"
                     "either option raises ValueError naming it.")
        .method("connect", &connect,
                "Register this process (host name, pid) with the server below its parent process\n"
                "(the same host, the parent's pid); returns the server's reply. Call it once, first.")
        .method("__getattr__", &client_getattr, py::arg("name"));
}
