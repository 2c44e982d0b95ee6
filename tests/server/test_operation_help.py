"""What the server module shows of itself: creation order of its names, the operations' signatures and
docstrings (help, inspect, system.methodHelp) and the arity fault of a call that does not fit."""
import importlib
import inspect
import pkgutil
import pydoc
import xmlrpc.client

import pytest

import zelto
from zelto.tavrin import corvane
from zelto.tavrin.corvane import Corvane
from zelto.tavrin.toplevel.pellinor import Pellinor

Fault = xmlrpc.client.Fault
REMOTE = [name for name, remote, _logged, _optional in corvane._OPERATIONS if remote]


def test_module_names_are_created_in_declaration_order():
    declared = ["mp_ctx", "ORPHAN_CHECK_INTERVAL", "RequestHandler", "ClientNode", "ClientsTree", "pad_number",
                "Corvane", "OrphanFreeSimpleXMLRPCServer", "main"]
    order = list(vars(corvane))
    positions = [order.index(name) for name in declared]
    assert positions == sorted(positions), [order[p] for p in sorted(positions)]


# ---------------------------------------------------------------------------
# A call that does not fit the operation's parameters, over the wire.

ARITY = [
    ("start_testsuite", ({}, {}), "start_testsuite() takes 2 positional arguments but 3 were given"),
    ("start_testsuite", (), "start_testsuite() missing 1 required positional argument: 'kwargs'"),
    ("set_mode", ({}, 1, 2), "set_mode() takes 2 positional arguments but 4 were given"),
    ("test_connection", (1,), "test_connection() takes 1 positional argument but 2 were given"),
    ("generate_xunit", ({}, {}), "generate_xunit() takes from 1 to 2 positional arguments but 3 were given"),
    ("register_client", ("h",),
     "register_client() missing 3 required positional arguments: 'pid', 'parenthost', and 'parentpid'"),
    ("stop_client", ("h",), "stop_client() missing 1 required positional argument: 'pid'"),
]


@pytest.mark.parametrize("method, args, text", ARITY, ids=[f"{m}/{len(a)}" for m, a, _ in ARITY])
def test_wrong_number_of_values_answers_python_text(proxy, method, args, text):
    with pytest.raises(Fault) as info:
        getattr(proxy, method)(*args)
    assert info.value.faultCode == 1
    assert info.value.faultString == "<class 'TypeError'>:" + text
    assert proxy.test_connection() is True


def test_arity_fault_does_not_echo_a_huge_argument(proxy):
    huge = "x" * (16 << 20)
    with pytest.raises(Fault) as info:
        proxy.start_testsuite({"name": huge}, huge)
    assert info.value.faultString.endswith("start_testsuite() takes 2 positional arguments but 3 were given")
    assert len(info.value.faultString) < 200
    assert proxy.test_connection() is True


# The same check in process, for the keyword forms and for element methods.
@pytest.mark.parametrize("call, text", [
    (lambda s: s.start_testsuite(kwargs={}, name="n"), "start_testsuite() got an unexpected keyword argument 'name'"),
    (lambda s: s.start_testsuite({}, kwargs={}), "start_testsuite() got multiple values for argument 'kwargs'"),
    (lambda s: s._stop_infrahandlersection("h", "1", "t", "x"),
     "_stop_infrahandlersection() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda s: Corvane.register_client(),
     "register_client() missing 5 required positional arguments: 'self', 'clienthost', 'pid', 'parenthost', "
     "and 'parentpid'"),
    (lambda s: Pellinor().get_tag(1), "get_tag() takes 1 positional argument but 2 were given"),
    (lambda s: Pellinor().set_parent(), "set_parent() missing 1 required positional argument: 'parent'"),
])
def test_wrong_call_in_process(call, text):
    with pytest.raises(TypeError) as info:
        call(Corvane.__new__(Corvane))
    assert str(info.value) == text


def test_binding_type_refusal_names_types_not_values():
    from zelto.results import ResultObject
    with pytest.raises(TypeError) as info:
        ResultObject("passed", "x" * 1_000_000)
    assert str(info.value) == "__init__() got arguments of types it does not take: (ResultObject, str, str)"


# ---------------------------------------------------------------------------
# help() and inspect.

@pytest.mark.parametrize("name, signature", [
    ("__init__", "(self, logsdir, logfilename, verbose=False, hostname='127.0.0.1', port=0)"),
    ("start_testcase", "(self, kwargs)"),
    ("register_client", "(self, clienthost, pid, parenthost, parentpid)"),
    ("generate_xunit", "(self, kwargs=None)"),
    ("generate_resultssummary", "(self)"),
    ("_stop_infrahandlersection", "(self, clienthost, pid, tag='')"),
    ("_handle_invalid_request", "(self, request_type, **kwargs)"),
])
def test_operation_signatures(name, signature):
    assert str(inspect.signature(getattr(Corvane, name))) == signature
    bound = getattr(Corvane.__new__(Corvane), name)
    assert str(inspect.signature(bound)) == "(" + signature[len("(self"):].lstrip(", ")


def test_help_of_the_server_class_shows_plain_methods():
    text = pydoc.render_doc(Corvane, renderer=pydoc.plaintext)
    for binding_detail in ("pybind11", "-> ", ": object", "Static methods", "__init__ = "):
        assert binding_detail not in text
    assert "start_testcase(self, kwargs)\n" in text
    assert "register_client(self, clienthost, pid, parenthost, parentpid)\n" in text


def _classes_of_the_family():
    for info in pkgutil.walk_packages(zelto.__path__, "zelto."):
        module = importlib.import_module(info.name)
        for value in vars(module).values():
            if isinstance(value, type) and value.__module__ == info.name:
                yield value


def test_help_of_every_class_shows_no_binding_types():
    shown = {cls.__qualname__: pydoc.render_doc(cls, renderer=pydoc.plaintext) for cls in _classes_of_the_family()}
    assert {"Harvel", "TestScript", "Thessik", "Corvane"} <= set(shown)
    leaking = {name for name, text in shown.items() if "accessor" in text or "pybind11" in text}
    assert leaking == set()


# ---------------------------------------------------------------------------
# Docstrings: one line, then the table the operation validates its struct with.

def struct_rows(doc):
    lines = doc.splitlines() + [""]
    if "Struct members:" not in lines:
        return []
    start = lines.index("Struct members:") + 1
    return [tuple(line.split()) for line in lines[start:lines.index("", start)]]


def unchecked_members(doc):
    """The names of the members listed under "Also read, unchecked:"."""
    lines = doc.splitlines() + [""]
    if "Also read, unchecked:" not in lines:
        return []
    start = lines.index("Also read, unchecked:") + 1
    return [line.split()[0] for line in lines[start:lines.index("", start)] if not line.startswith(" " * 5)]


@pytest.mark.parametrize("name, rows", [
    ("start_testsuite", [("name", "mandatory", "str"), ("submitter", "mandatory", "str"),
                         ("user", "mandatory", "str"), ("archivefile", "mandatory", "str"),
                         ("pid", "mandatory", "str"), ("clienthost", "mandatory", "str")]),
    ("stop_thessik", [("pid", "mandatory", "str"), ("clienthost", "mandatory", "str"),
                      ("result", "optional", "dict")]),
    ("start_quorra", [("id", "mandatory", "str"), ("index", "mandatory", "str"),
                      ("logfilepath", "mandatory", "str"), ("name", "mandatory", "str"),
                      ("continue_", "mandatory", "bool")]),
    ("set_max", [("errors", "optional", "int"), ("jobs", "optional", "int")]),
    ("add_kvl_packages", [("pid", "mandatory", "str"), ("clienthost", "mandatory", "str"),
                          ("packages", "mandatory", "list")]),
    ("set_mode", [("mode", "mandatory", "str")]),
    ("enable_sort", []),
    ("register_client", []),
])
def test_docstring_lists_the_argument_table(name, rows):
    doc = inspect.getdoc(getattr(Corvane, name))
    summary = doc.splitlines()[0]
    assert summary.endswith(".") and len(summary) > 10
    assert struct_rows(doc) == rows


VALUE_OF_TYPE = {"str": "x", "bool": True, "int": 1, "list": [], "dict": {}}


@pytest.mark.parametrize("name", ["start_testsuite", "start_quorra", "add_kvl_packages", "set_mode", "set_result"])
def test_documented_mandatory_members_are_the_validated_ones(proxy, name):
    # A struct of every documented member but one mandatory member is refused naming that member.
    rows = struct_rows(inspect.getdoc(getattr(Corvane, name)))
    assert rows
    for member, need, _types in rows:
        if need != "mandatory":
            continue
        struct = {m: VALUE_OF_TYPE[t] for m, _n, t in rows if m != member}
        with pytest.raises(Fault) as info:
            getattr(proxy, name)(struct)
        assert info.value.faultString.endswith("Argument %s not provided" % member), (name, member)


def test_every_remote_operation_has_a_one_line_summary():
    def summary(name):
        return (inspect.getdoc(getattr(Corvane, name)) or "").split("\n\n")[0]
    lacking = [name for name in REMOTE if "\n" in summary(name) or not summary(name).endswith(".")
               or summary(name).startswith(name + "(")]
    assert lacking == []


@pytest.mark.parametrize("name", ["start_testcase", "register_client", "set_result"])
def test_log_it_keeps_the_operation_metadata(name):
    wrapper = vars(Corvane)[name]
    assert type(wrapper).__name__ == "_LogItWrapper"
    assert wrapper.__doc__ == wrapper.__wrapped__.__doc__ and wrapper.__doc__
    assert wrapper.__name__ == name and wrapper.__qualname__ == "Corvane." + name
    assert inspect.signature(wrapper) == inspect.signature(wrapper.__wrapped__)


# ---------------------------------------------------------------------------
# system.methodHelp over the wire.

@pytest.mark.parametrize("name, call", [
    ("start_testcase", "start_testcase(kwargs)"),
    ("set_max", "set_max(kwargs)"),
    ("register_client", "register_client(clienthost, pid, parenthost, parentpid)"),
    ("generate_resultssummary", "generate_resultssummary()"),
    ("generate_xunit", "generate_xunit(kwargs=None)"),
])
def test_method_help_over_the_wire(proxy, name, call):
    # The call form, then the docstring.
    assert proxy.system.methodHelp(name) == call + "\n\n" + inspect.getdoc(getattr(Corvane, name))


RESULT_WORDS = ["aborted", "passed", "failed", "blocked", "skipped", "errored", "unknown", "passx", "never_ran"]
CLIENT = ["pid", "clienthost"]
RESULT = ["result", "result.mode", "result.value"]

# (operation, members its table checks, members it reads unchecked, words its help must say)
READ_MEMBERS = [
    ("set_result", CLIENT, RESULT, RESULT_WORDS + ["auto", "override", "counted nowhere"]),
    ("stop_testcase", CLIENT, RESULT, RESULT_WORDS + ["set_result"]),
    ("stop_subtest", CLIENT, RESULT, RESULT_WORDS + ["set_result"]),
    ("stop_thessik", CLIENT + ["result"], RESULT[1:], RESULT_WORDS),
    ("stop_commonsetup", CLIENT + ["result"], RESULT[1:], RESULT_WORDS),
    ("stop_commonverify", CLIENT, RESULT, RESULT_WORDS),
    ("stop_commoncleanup", CLIENT, RESULT, RESULT_WORDS),
    ("stop_commonmodify", CLIENT, RESULT, RESULT_WORDS),
    ("stop_verrick", CLIENT + ["result"], RESULT[1:], RESULT_WORDS),
    ("stop_quorra", CLIENT, RESULT, RESULT_WORDS + ["counted nowhere", "not lower-cased"]),
    ("start_thessik", ["sectionid", "logfilepath"] + CLIENT + ["extra", "description"],
     ["name", "xref", "runinfo", "checkpoint", "result"],
     ["test case or subtest", "commonSetup", "commonVerify", "commonCleanup", "commonModify",
      "plain section there is refused"]),
    ("start_quorra", ["id", "index", "logfilepath", "name", "continue_"],
     CLIENT + ["description", "xref", "runinfo", "extra"],
     ["id is the step's key", "index is text", "continue_ is", "common subsection"]),
    ("set_initinfo", CLIENT, ["script", "taskid", "pargs"], ['{"name": ...', '"Unnamed script"']),
    ("generate_html_logs", CLIENT + ["file"], [], ["the test suite itself", "After stop_testsuite it writes nothing"]),
]


@pytest.mark.parametrize("name, checked, unchecked, words", READ_MEMBERS, ids=[row[0] for row in READ_MEMBERS])
def test_method_help_names_every_member_the_operation_reads(proxy, name, checked, unchecked, words):
    text = proxy.system.methodHelp(name)
    doc = text.split("\n\n", 1)[1]
    assert [row[0] for row in struct_rows(doc)] == checked
    assert unchecked_members(doc) == unchecked
    flat = " ".join(doc.split())
    missing = [word for word in words if word not in flat]
    assert missing == []


def test_the_result_words_of_the_help_are_the_counted_ones(proxy):
    # Each word the help lists rises its own counter; a word outside them is stored and counted nowhere.
    proxy.register_client("h", "1", "", "")
    me = {"clienthost": "h", "pid": "1"}
    proxy.start_testsuite(dict(me, name="s", submitter="x", user="u", archivefile="a"))
    proxy.start_ambrel(me)
    proxy.start_testscript(dict(me, logfilepath="/dev/null"))
    for number, word in enumerate(RESULT_WORDS + ["Pass"]):
        proxy.start_testcase(dict(me, tcid=f"tc{number}", logfilepath="/dev/null"))
        proxy.stop_testcase(dict(me, result={"mode": "override", "value": word.upper()}))
    counters = proxy.get_summary_detail(me)
    assert {word: counters[word] for word in RESULT_WORDS} == dict.fromkeys(RESULT_WORDS, 1)
    assert counters["total"] == len(RESULT_WORDS)
    assert "; any other value is stored and counted nowhere" in proxy.system.methodHelp("set_result")


def test_method_help_lists_the_table_and_nothing_for_other_names(proxy):
    assert "\n    tcid         mandatory  str\n" in proxy.system.methodHelp("start_testcase")
    # Names outside the remote interface have no help.
    assert proxy.system.methodHelp("run_server") == ""
    assert proxy.system.methodHelp("_get_current_context") == ""
