// zelto.tavrin.exceptions.mirrask: the faults of the report service.
//
// Every fault is an xmlrpc.client.Fault whose code follows from its class name
// through TavrinFaultCodes, so a fault raised in a server method reaches the
// client with that code and its message.
#include "zelto/module.hpp"

#include <utility>
#include <vector>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle fault_type;       // xmlrpc.client.Fault
py::handle tavrin_error_cls; // TavrinError

const std::pair<int, const char*> fault_table[] = {
    {100, "TavrinError"},
    {101, "TestscriptNotFound"},
    {102, "TestcaseNotFound"},
    {103, "SubTestNotFound"},
    {104, "InvalidOptionError"},
    {105, "UnknownParentPIDError"},
    {106, "UnknownParentClientError"},
    {107, "UnknownPIDError"},
    {108, "UnknownClientError"},
    {109, "NoConnectionError"},
    {110, "ServerNotStarted"},
    {111, "InvalidOperationError"},
};

// TavrinError.__init__(self, faultString=None)
void tavrin_error_init(py::object self, py::object fault_string) {
    py::object codes = bound("TavrinFaultCodes");
    py::object code = py::getattr(codes, py::type::handle_of(self).attr("__name__"));
    py::setattr(self, "faultCode", code);
    fault_type.attr("__init__")(self, code, fault_string);
}

// "%r" % (faultString,): the quoted representation; a tuple is shown whole
// instead of being taken as the format's argument list.
py::object tavrin_error_repr(py::object self) {
    py::tuple args = py::make_tuple(self.attr("faultString"));
    PyObject* r = PyUnicode_Format(ZN("%r").ptr(), args.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The message of a subclass fault: `message` when true, else the default.
// Then message is stored and the base constructor runs with it.
template <typename Default> void finish(py::object self, py::object message, Default&& make_default) {
    py::object text = truthy(message) ? message : py::object(make_default());
    py::setattr(self, "message", text);
    py::reinterpret_borrow<py::object>(tavrin_error_cls).attr("__init__")(self, text);
}

// template % (value,): the text form of value, whatever its type.
py::object percent(const char* tmpl, py::handle value) {
    PyObject* r = PyUnicode_Format(py::str(tmpl).ptr(), py::make_tuple(value).ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

ClassBuilder subclass(py::module_& m, const char* name, const char* doc) {
    return ClassBuilder(m, name, {tavrin_error_cls}, doc);
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Faults of the report service, carried to XML-RPC clients with codes 100 to 111.";
    py::object Fault = py::module_::import("xmlrpc.client").attr("Fault");
    py::object AttrDict = py::module_::import("zelto.datastructures").attr("AttrDict");
    m.attr("Fault") = Fault;
    m.attr("AttrDict") = AttrDict;
    fault_type = Fault.release();

    py::dict faults;
    for (const auto& [code, name] : fault_table)
        faults[py::int_(code)] = py::str(name);
    m.attr("TavrinFaults") = faults;
    py::list pairs;
    for (auto item : faults)
        pairs.append(py::make_tuple(item.second, item.first));
    m.attr("TavrinFaultCodes") = AttrDict(pairs);

    tavrin_error_cls = ClassBuilder(m, "TavrinError", {fault_type}, "Base fault of the report service.")
                           .init(&tavrin_error_init, py::arg("faultString") = py::none())
                           .method("__repr__", &tavrin_error_repr)
                           .cls()
                           .inc_ref();

    const py::none none;
    const py::int_ zero(0);

    subclass(m, "TestscriptNotFound", "A test script that was looked for does not exist.")
        .init(
            [](py::object self, py::object message) {
                finish(self, message, [] { return py::str("Test script not found"); });
            },
            py::arg("message") = none);

    subclass(m, "TestcaseNotFound", "No test case with the given identifier.")
        .init(
            [](py::object self, py::object tcid, py::object message) {
                finish(self, message, [&] { return percent("Testcase with ID %s not found", tcid); });
            },
            py::arg("tcid") = zero, py::arg("message") = none);

    subclass(m, "SubTestNotFound", "No subtest with the given identifier.")
        .init(
            [](py::object self, py::object subtcid, py::object message) {
                finish(self, message, [&] { return percent("Subtest with ID %s not found", subtcid); });
            },
            py::arg("subtcid") = zero, py::arg("message") = none);

    subclass(m, "InvalidOptionError", "A value that is not among the allowed options of a field or element.")
        .init(
            [](py::object self, py::object message) {
                finish(self, message, [] { return py::str("Invalid option for a certain field/element"); });
            },
            py::arg("message") = none);

    subclass(m, "UnknownParentPIDError", "The parent process of a client process is not registered.")
        .init(
            [](py::object self, py::object pid, py::object ppid, py::object host, py::object message) {
                finish(self, message, [&] {
                    return py::
                        str("Client (host: {host}, pid: {ppid}) parent of Client (host: {host}, pid: {pid}) "
                            "not registered with Tavrin ContextStack")
                            .format(py::arg("host") = host, py::arg("ppid") = ppid, py::arg("pid") = pid);
                });
            },
            py::arg("pid") = zero, py::arg("ppid") = zero, py::arg("host") = none, py::arg("message") = none);

    subclass(m, "UnknownParentClientError",
             "The parent client of a client is not registered, or has been terminated.")
        .init(
            [](py::object self, py::object host, py::object pid, py::object parenthost, py::object parentpid,
               py::object message) {
                finish(self, message, [&] {
                    return py::
                        str("Client (host: {parenthost}, pid: {parentpid}) parent of Client (host: {host}, "
                            "pid: {pid}) not registered with the server (or has been terminated).")
                            .format(py::arg("host") = host, py::arg("pid") = pid,
                                    py::arg("parenthost") = parenthost, py::arg("parentpid") = parentpid);
                });
            },
            py::arg("host") = none, py::arg("pid") = zero, py::arg("parenthost") = none,
            py::arg("parentpid") = zero, py::arg("message") = none);

    subclass(m, "UnknownPIDError", "No client with the given process id is registered.")
        .init(
            [](py::object self, py::object pid, py::object message) {
                finish(self, message, [&] {
                    return percent("Could not find a registered client with pid=%s in Tavrin ContextStack",
                                   pid);
                });
            },
            py::arg("pid") = zero, py::arg("message") = none);

    subclass(m, "UnknownClientError", "The client is not registered, or has been terminated.")
        .init(
            [](py::object self, py::object host, py::object pid, py::object message) {
                finish(self, message, [&] {
                    return py::
                        str("Client (host: {host}, pid: {pid}) not registered with the server (or has been "
                            "terminated).")
                            .format(py::arg("host") = host, py::arg("pid") = pid);
                });
            },
            py::arg("host") = none, py::arg("pid") = zero, py::arg("message") = none);

    subclass(m, "NoConnectionError", "A client process tries to talk to the server without being connected.")
        .init(
            [](py::object self, py::object port, py::object client_pid, py::object message) {
                finish(self, message, [&] {
                    return py::str("Client process {client_pid} is not connected to server localhost:{port}")
                        .format(py::arg("port") = port, py::arg("client_pid") = client_pid);
                });
            },
            py::arg("port") = zero, py::arg("client_pid") = zero, py::arg("message") = none);

    subclass(m, "ServerNotStarted", "The report server cannot be started.")
        .init(
            [](py::object self, py::object message) {
                finish(self, message, [] {
                    return py::str("Server could not be started. Tavrin server will not be started");
                });
            },
            py::arg("message") = none);

    subclass(m, "InvalidOperationError", "A request arrived in a context in which it is not allowed.")
        .init(
            [](py::object self, py::object host, py::object pid, py::object msg, py::object message) {
                finish(self, message, [&] {
                    return py::str("In process {pid} on {host}: {msg}")
                        .format(py::arg("pid") = pid, py::arg("host") = host, py::arg("msg") = msg);
                });
            },
            py::arg("host") = none, py::arg("pid") = zero, py::arg("msg") = none, py::arg("message") = none);
}
