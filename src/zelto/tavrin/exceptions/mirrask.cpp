// zelto.tavrin.exceptions.mirrask: the faults of the report service.
//
// Every fault is an xmlrpc.client.Fault whose code follows from its class name
// through TavrinFaultCodes, so a fault raised in a server method reaches the
// client with that code and its message.
#include "zelto/module.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace zelto;

namespace {

py::handle fault_type;       // xmlrpc.client.Fault
py::handle tavrin_error_cls; // TavrinError

// A constructor parameter of a subclass and its default.
struct Param {
    enum Default { None, Zero };
    const char* name;
    Default default_;
};

// One fault class. The subclasses take `params`, then `message` (default None);
// their message, when none is given, is `message_template` formatted with the
// parameters by name (str.format; `!s` gives the text form of any value).
struct FaultClass {
    int code;
    const char* name;
    const char* doc;
    std::vector<Param> params;
    const char* message_template;
};

constexpr auto kNone = Param::None;
constexpr auto kZero = Param::Zero;

// In code order; the first row is the base, the others derive from it.
const FaultClass kFaults[] = {
    {100, "TavrinError", "Base fault of the report service.", {}, nullptr},
    {101,
     "TestscriptNotFound",
     "A test script that was looked for does not exist.",
     {},
     "Test script not found"},
    {102,
     "TestcaseNotFound",
     "No test case with the given identifier.",
     {{"tcid", kZero}},
     "Testcase with ID {tcid!s} not found"},
    {103,
     "SubTestNotFound",
     "No subtest with the given identifier.",
     {{"subtcid", kZero}},
     "Subtest with ID {subtcid!s} not found"},
    {104,
     "InvalidOptionError",
     "A value that is not among the allowed options of a field or element.",
     {},
     "Invalid option for a certain field/element"},
    {105,
     "UnknownParentPIDError",
     "The parent process of a client process is not registered.",
     {{"pid", kZero}, {"ppid", kZero}, {"host", kNone}},
     "Client (host: {host}, pid: {ppid}) parent of Client (host: {host}, pid: {pid}) "
     "not registered with Tavrin ContextStack"},
    {106,
     "UnknownParentClientError",
     "The parent client of a client is not registered, or has been terminated.",
     {{"host", kNone}, {"pid", kZero}, {"parenthost", kNone}, {"parentpid", kZero}},
     "Client (host: {parenthost}, pid: {parentpid}) parent of Client (host: {host}, pid: {pid}) "
     "not registered with the server (or has been terminated)."},
    {107,
     "UnknownPIDError",
     "No client with the given process id is registered.",
     {{"pid", kZero}},
     "Could not find a registered client with pid={pid!s} in Tavrin ContextStack"},
    {108,
     "UnknownClientError",
     "The client is not registered, or has been terminated.",
     {{"host", kNone}, {"pid", kZero}},
     "Client (host: {host}, pid: {pid}) not registered with the server (or has been terminated)."},
    {109,
     "NoConnectionError",
     "A client process tries to talk to the server without being connected.",
     {{"port", kZero}, {"client_pid", kZero}},
     "Client process {client_pid} is not connected to server localhost:{port}"},
    {110,
     "ServerNotStarted",
     "The report server cannot be started.",
     {},
     "Server could not be started. Tavrin server will not be started"},
    {111,
     "InvalidOperationError",
     "A request arrived in a context in which it is not allowed.",
     {{"host", kNone}, {"pid", kZero}, {"msg", kNone}},
     "In process {pid} on {host}: {msg}"},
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
    return percent_format(ZN("%r"), py::make_tuple(self.attr("faultString")));
}

// The constructor of every subclass; `args` are its parameters, then message.
// The message is `message` when true, else the class's default; it is stored,
// then TavrinError's constructor (looked up now) runs with it.
void fault_init(const FaultClass& row, py::object self, const std::vector<py::object>& args) {
    py::object message = args.back();
    if (!truthy(message)) {
        py::dict fields;
        for (size_t i = 0; i < row.params.size(); ++i)
            fields[row.params[i].name] = args[i];
        message = py::str(row.message_template).attr("format")(**fields);
    }
    py::setattr(self, "message", message);
    py::reinterpret_borrow<py::object>(tavrin_error_cls).attr("__init__")(self, message);
}

// The keyword of parameter i of a row: its own, or `message` after the last.
py::arg_v argument(const FaultClass& row, size_t i) {
    if (i == row.params.size())
        return py::arg_v("message", py::none());
    const Param& p = row.params[i];
    return p.default_ == Param::Zero ? py::arg_v(p.name, py::int_(0)) : py::arg_v(p.name, py::none());
}

// __init__(self, <params...>, message=None) with the row's names and defaults.
template <size_t... I>
void install_init(ClassBuilder& cls, const FaultClass& row, std::index_sequence<I...>) {
    cls.init([&row](py::object self,
                    decltype((void)I, py::object())... args) { fault_init(row, self, {std::move(args)...}); },
             argument(row, I)...);
}

void install_init(ClassBuilder& cls, const FaultClass& row) {
    switch (row.params.size()) {
    case 0:
        return install_init(cls, row, std::make_index_sequence<1>());
    case 1:
        return install_init(cls, row, std::make_index_sequence<2>());
    case 2:
        return install_init(cls, row, std::make_index_sequence<3>());
    case 3:
        return install_init(cls, row, std::make_index_sequence<4>());
    case 4:
        return install_init(cls, row, std::make_index_sequence<5>());
    }
    throw std::logic_error("a fault class with more than four parameters");
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Faults of the report service, carried to XML-RPC clients with codes 100 to 111.";
    bind_from(m, "xmlrpc.client", {"Fault"});
    bind_from(m, "zelto.datastructures", {"AttrDict"});
    fault_type = cached_import("xmlrpc.client", "Fault");

    py::dict faults;
    for (const FaultClass& row : kFaults)
        faults[py::int_(row.code)] = py::str(row.name);
    m.attr("TavrinFaults") = faults;
    py::list pairs;
    for (auto item : faults)
        pairs.append(py::make_tuple(item.second, item.first));
    m.attr("TavrinFaultCodes") = m.attr("AttrDict")(pairs);

    const FaultClass& base = kFaults[0];
    tavrin_error_cls = ClassBuilder(m, base.name, {fault_type}, base.doc)
                           .init(&tavrin_error_init, py::arg("faultString") = py::none())
                           .method("__repr__", &tavrin_error_repr)
                           .cls()
                           .inc_ref();

    for (const FaultClass& row : kFaults) {
        if (&row == &base)
            continue;
        ClassBuilder cls(m, row.name, {tavrin_error_cls}, row.doc);
        install_init(cls, row);
    }
}
