"""What the look-up indexes (get_testcase, get_subtest, find_client) hold: nothing that keeps what they index
alive, so a script, test case, subtest or client tree is freed exactly when it would be without them; and
code run while a look-up works (a finalizer, a weak reference's callback, the collector, an id's ==) may
look up and change what is looked up, the answers still those of the walk."""
import gc
import os
import weakref

import pytest

from serverfixture import Client
from zelto.tavrin import LoggingMode, testscript
from zelto.tavrin.corvane import ClientsTree
from zelto.tavrin.testscript.harvel import Harvel


class Results:
    """Test cases of a script or subtests of a test case: the owner whose items an index covers, with the
    look-up, the walk it must agree with, and changes."""

    def __init__(self, owner, items, add, key, find):
        self.owner = owner
        self.names = items, add, key, find

    @property
    def items(self):
        return getattr(self.owner, self.names[0])

    def add(self, ident):
        return getattr(self.owner, self.names[1])(**{self.names[2]: ident})

    def find(self, ident):
        return getattr(self.owner, self.names[3])(ident)

    def id_of(self, item):
        return item.initinfo.id.attrs["name"]

    def set_id(self, item, value):
        item.initinfo.id.attrs["name"] = value

    def walk(self, wanted):
        for item in self.items:
            if self.id_of(item) == wanted:
                return item
        return None

    def link_back(self, item):
        """A cycle from the item back to its owner, as a run's elements have one."""
        item.set_parent(self.owner)


class Clients(Results):
    """The root's children of a client tree; a node's identity is its pid (host "h")."""

    def __init__(self):
        self.owner = ClientsTree()
        self.owner.add_client("h", "root", "", "")

    @property
    def items(self):
        return self.owner.root.children

    def add(self, ident):
        return self.owner.add_client("h", ident, "h", "root")

    def find(self, ident):
        return self.owner.find_client("h", ident)

    def set_id(self, node, value):
        vars(node)["pid"] = value  # past the attribute watch: the index's own check meets it

    def walk(self, wanted):
        todo = [self.owner.root]
        while todo:
            node = todo.pop()
            if node.host == "h" and node.pid == wanted:
                return node
            todo.extend(reversed(node.children))
        return None

    def link_back(self, node):
        node.add_ctx(self.owner)  # a context of the client refers to the tree


KINDS = {
    "testcases": lambda: Results(testscript.TestScript(os.devnull, LoggingMode.SingleFile), "testcases",
                                 "add_testcase", "tcid", "get_testcase"),
    "subtests": lambda: Results(Harvel("holder"), "subtests", "add_subtest", "subtcid", "get_subtest"),
    "clients": Clients,
}


def attribute_back(owned, item):
    item.back = owned.owner


BACK_LINKS = {"parent or context": lambda owned, item: owned.link_back(item), "own attribute": attribute_back}


def indexed_refs(kind, back_link):
    """Weak references to an owner and its items, built, linked back and looked up (hits and a miss); nothing
    else of them is left."""
    owned = KINDS[kind]()
    items = [owned.add(i) for i in ("a", "b", "c")]
    for item in items:
        back_link(owned, item)
    assert owned.find("b") is items[1] and owned.find("zz") is None
    return [weakref.ref(owned.owner)] + [weakref.ref(item) for item in items]


@pytest.mark.parametrize("back_link", BACK_LINKS)
@pytest.mark.parametrize("kind", KINDS)
def test_an_owner_whose_index_was_used_is_freed(kind, back_link):
    refs = indexed_refs(kind, BACK_LINKS[back_link])
    gc.collect()
    assert [ref() for ref in refs] == [None] * len(refs)


class Payload:
    """Held by an item: its end, when it comes, looks up and changes the owner's items."""

    def __init__(self, owned, ended):
        self.owned = owned
        self.ended = ended

    def __del__(self):
        self.owned.items.clear()
        self.ended.append(self.owned.find("zz"))


def payload_of(owned, item, ended):
    item.payload = Payload(owned, ended)


def callback_of(owned, item, ended):
    def gone(_):
        owned.items.clear()
        ended.append(owned.find("zz"))

    owned.callback_ref = weakref.ref(item, gone)


ENDINGS = {"finalizer": payload_of, "weak reference callback": callback_of}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("kind", KINDS)
def test_an_item_taken_out_goes_at_once_and_its_end_may_look_up(kind, ending):
    owned = KINDS[kind]()
    first = owned.add("a")
    owned.add("b")
    ended = []
    ENDINGS[ending](owned, first, ended)
    assert owned.find("b") is owned.items[1]
    del owned.items[0], first
    assert ended == [None]  # ended right then, not at a later look-up
    for wanted in ("root", "a", "b", "zz"):
        assert owned.find(wanted) is owned.walk(wanted)
    owned.add("c")
    assert owned.find("c") is owned.items[-1]


def test_a_rebuild_re_entered_from_a_finalizer():
    ended = []

    class Bomb:
        def __del__(self):
            tree.root.children.clear()
            ended.append(tree.find_client("h", "zz"))

    tree = ClientsTree()
    tree.add_client("h", "root", "", "")
    a = tree.add_client("h", "a", "h", "root")
    tree.add_client("h", "b", "h", "root")
    a.payload = Bomb()
    tree.find_client("h", "b")
    del tree.root.children[0], a
    assert ended == [None]
    assert tree.find_client("h", "root") is tree.root
    assert tree.find_client("h", "b") is None


class Echo:
    """An identity whose first == runs `action` (inside the look-up that compares it), then compares its value."""

    def __init__(self, value, action):
        self.value = value
        self.action = action
        self.ran = False

    def __eq__(self, other):
        if not self.ran:
            self.ran = True
            self.action()
        return self.value == other

    __hash__ = None


def nested_look_ups(owned):
    for wanted in ("a", "b", "c", "zz"):
        assert owned.find(wanted) is owned.walk(wanted)


def collected_finalizer(owned):
    class Cycle:
        def __del__(self):
            owned.find("c")
            owned.add("late")

    garbage = Cycle()
    garbage.me = garbage
    del garbage
    gc.collect()


def weak_callback(owned):
    class Target:
        pass

    target = Target()
    owned.keep = weakref.ref(target, lambda _: (owned.find("a"), owned.add("later")))
    del target


DURING = {"nested look-ups": nested_look_ups, "the collector": collected_finalizer,
          "weak reference callback": weak_callback}


@pytest.mark.parametrize("during", DURING)
@pytest.mark.parametrize("kind", KINDS)
def test_code_run_inside_a_look_up_may_look_up_and_add(kind, during):
    owned = KINDS[kind]()
    items = [owned.add(i) for i in ("a", "b", "c", "b")]
    assert owned.find("c") is items[2]  # indexed
    echo = Echo("b", lambda: DURING[during](owned))
    owned.set_id(items[1], echo)
    found = owned.find("b")
    assert echo.ran
    assert found is items[1] is owned.walk("b")
    for wanted in ("a", "b", "c", "zz", "late", "later"):
        assert owned.find(wanted) is owned.walk(wanted), wanted


def test_a_run_in_process_frees_its_tree_with_the_server(server_object_factory, tmp_path):
    """A whole run driven through a Corvane in this process: once the server object goes, its script, test cases,
    subtests and client tree go too."""
    log = str(tmp_path / "script.log")
    open(log, "w").close()
    server = server_object_factory()
    root, child = Client("1"), Client("2", Client("1"))
    root.register(server)
    child.register(server)
    server.start_testsuite(root.struct(name="run", submitter="s", user="u", archivefile="a.tar"))
    server.start_ambrel(root.struct())
    server.start_testscript(child.struct(logfilepath=log))
    for tcid in ("tc1", "tc2", "tc3"):  # each start looks its id up
        server.start_testcase(child.struct(tcid=tcid, logfilepath=log))
        server.start_subtest(child.struct(subtcid="st", logfilepath=log))
        server.stop_subtest(child.struct(result={"mode": "override", "value": "passed"}))
        server.stop_testcase(child.struct())
    script = server._get_current_context(child.host, child.pid)
    assert server.get_subtc_result(child.struct(subtcid="st")) == "passed"
    assert [case.initinfo.id.attrs["name"] for case in script.testcases] == ["tc1", "tc2", "tc3"]
    server.stop_testscript(child.struct())
    case = script.testcases[0]
    refs = [weakref.ref(x) for x in (server, server._clients, script, case, case.subtests[0])]
    del server, script, case
    gc.collect()
    assert [ref() for ref in refs] == [None] * len(refs)
