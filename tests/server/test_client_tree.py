"""The client tree: ClientNode with its termination sequence, and ClientsTree."""
import pytest

from zelto.tavrin.corvane import ClientNode, ClientsTree
from zelto.tavrin.exceptions.mirrask import UnknownClientError, UnknownParentClientError


def node(name, *stack, children=()):
    n = ClientNode("h", name)
    n.ctx_stack.extend(stack)
    for child in children:
        n.add_child(child)
    return n


@pytest.fixture
def example():
    """R [S] with children A [T, C] and B []; B has the child D [X]."""
    d = node("D", "X")
    a, b = node("A", "T", "C"), node("B", children=[d])
    r = node("R", "S", children=[a, b])
    return r, a, b, d


@pytest.mark.parametrize("consumer_pops", [True, False])
def test_termination_order_and_marking(example, consumer_pops):
    r, a, b, d = example
    seq = r.terminate()
    seen = []
    marks = []
    for n, ctx in seq:
        seen.append((n.pid, ctx))
        marks.append({x.pid for x in example if x.terminated})
        if consumer_pops:
            assert n.pop_ctx() == ctx
    assert seen == [("A", "C"), ("A", "T"), ("D", "X"), ("R", "S")]
    # A is marked by the request after (A, T); D and B before (R, S) is handed out; R at the end.
    assert marks == [set(), set(), {"A"}, {"A", "B", "D"}]
    assert all(x.terminated and x.ctx_stack == [] for x in example)


def test_sequence_is_lazy_and_abandonment_stops_it(example):
    r, a, b, d = example
    seq = r.terminate()
    assert a.ctx_stack == ["T", "C"] and not any(x.terminated for x in example)
    assert next(seq) == (a, "C")
    del seq
    assert a.ctx_stack == ["T", "C"] and d.ctx_stack == ["X"] and r.ctx_stack == ["S"]
    assert not any(x.terminated for x in example)


def test_sequence_without_children_and_again_over_terminated_nodes(example):
    r, a, b, d = example
    assert list(r.terminate(False)) == [(r, "S")]
    assert r.terminated and a.ctx_stack == ["T", "C"] and not a.terminated
    assert list(r.terminate()) == [(a, "C"), (a, "T"), (d, "X")]
    assert list(r.terminate()) == []
    lone = node("L")
    assert list(lone.terminate()) == [] and lone.terminated


def test_a_context_the_consumer_replaced_is_not_removed():
    n = node("N", "A", "B")
    seq = n.terminate()
    assert next(seq) == (n, "B")
    n.ctx_stack[-1] = "B2"  # the consumer put something else on top
    assert next(seq) == (n, "B2")
    assert list(seq) == [(n, "A")]
    assert n.ctx_stack == [] and n.terminated


@pytest.mark.parametrize("method", ["set_parent", "add_child"])
@pytest.mark.parametrize("value", [None, "node", ClientsTree()])
def test_non_nodes_are_refused_with_a_bare_type_error(method, value):
    n = node("N")
    with pytest.raises(TypeError) as info:
        getattr(n, method)(value)
    assert info.value.args == ()
    assert n.children == [] and n.parent is None


def test_add_child_sets_the_parent_and_lists_twice():
    p, c = node("P"), node("C")
    p.add_child(c)
    p.add_child(c)
    assert c.parent is p and p.children == [c, c]


def test_terminated_node_refuses_contexts(capsys):
    n = node("N")
    list(n.terminate())
    n.add_ctx("S")
    assert n.ctx_stack == []
    assert capsys.readouterr().out == "This client is terminated. Can't add ctx\n"


def test_current_context_climbs_to_the_nearest_stack():
    child = node("C")
    parent = node("P", "S", "T", children=[child])
    assert child.cur_ctx() == "T"
    parent.pop_ctx()
    assert child.cur_ctx() == "S"
    parent.pop_ctx()
    assert child.cur_ctx() is None and child.pop_ctx() is None


def test_a_parent_that_replaces_cur_ctx_is_asked():
    class Special(ClientNode):
        def cur_ctx(self):
            return "special"
    parent = Special("h", "P")
    child = node("C")
    parent.add_child(child)
    assert child.cur_ctx() == "special"


class Ctx:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def test_repr_and_dumps():
    c = node("c1")
    a = node("a1", Ctx("A"), Ctx("B"), children=[c])
    root = node("r1", children=[a, node("b1")])
    assert repr(a) == "Client (h, a1, stack [A, B])"
    assert repr(root) == "Client (h, r1, stack [])"
    assert str(root) == ("Client (h, r1, stack [])\n\tClient (h, a1, stack [A, B])\n"
                         "\t\tClient (h, c1, stack [])\n\tClient (h, b1, stack [])\n")
    assert root.__str__(recursive=0) == "Client (h, r1, stack [])\n"
    assert a.__str__(2).splitlines() == ["\t\tClient (h, a1, stack [A, B])", "\t\t\tClient (h, c1, stack [])"]
    assert a.__str__(-3).startswith("Client")


# ---------------------------------------------------------------------------
# ClientsTree

LIVE_OPS = [("get_client_ctx", ()), ("push_client_ctx", ("X",)), ("pop_client_ctx", ()),
            ("terminate_client", ())]


@pytest.mark.parametrize("op, extra", LIVE_OPS)
def test_empty_tree(op, extra):
    tree = ClientsTree()
    assert str(tree) == "Empty ClientsTree" and tree.is_empty() and tree.size == 0
    assert tree.get_num_ctxs() == 0 and tree.find_client("h", "1") is None
    with pytest.raises(UnknownClientError) as info:
        getattr(tree, op)("h", "1", *extra)
    assert info.value.faultCode == 108
    assert info.value.faultString == "Client (host: h, pid: 1) not registered with the server (or has been terminated)."


def test_registration(capsys):
    tree = ClientsTree(verbose=True)
    root = tree.add_client("h", "1", "nowhere", "0")
    assert tree.root is root and root.parent is None and tree.size == 1
    assert capsys.readouterr().out == "Client (h, 1, stack [])\n\n"
    child = tree.add_client("h", "2", "h", "1")
    assert child.parent is root and root.children == [child] and tree.size == 2
    capsys.readouterr()
    assert tree.add_client("h", "2", "other", "9") is child and tree.size == 2
    assert capsys.readouterr().out == ""
    with pytest.raises(UnknownParentClientError) as info:
        tree.add_client("h", "3", "h", "9")
    assert info.value.faultCode == 106
    assert info.value.faultString == ("Client (host: h, pid: 9) parent of Client (host: h, pid: 3) "
                                      "not registered with the server (or has been terminated).")
    assert tree.size == 2 and capsys.readouterr().out == ""


def test_terminated_clients_stay_terminated_and_take_live_children():
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    tree.add_client("h", "2", "h", "1")
    list(tree.terminate_client("h", "2"))
    again = tree.add_client("h", "2", "h", "1")
    assert again.terminated
    with pytest.raises(UnknownClientError):
        tree.get_client_ctx("h", "2")
    tree.add_client("h", "3", "h", "2")
    tree.push_client_ctx("h", "3", "S")
    assert tree.get_client_ctx("h", "3") == "S"


@pytest.mark.parametrize("host, pid, found", [
    ("h", "42", True), ("h", "042", False), ("h", 42, False), ("other", "42", False), ("h", "42 ", False)])
def test_identity_is_equality_of_the_values_as_sent(host, pid, found):
    tree = ClientsTree()
    tree.add_client("h", "42", "", "")
    assert (tree.find_client(host, pid) is not None) == found


def test_find_is_preorder_first_match():
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    tree.add_client("h", "2", "h", "1")
    tree.add_client("h", "3", "h", "1")
    late = ClientNode("h", "2")  # a second node of the same identity, added past the tree
    tree.root.children[1].add_child(late)
    assert tree.find_client("h", "2") is tree.root.children[0]


def test_push_and_pop_work_on_the_own_stack(capsys):
    tree = ClientsTree(verbose=True)
    tree.add_client("h", "1", "", "")
    tree.add_client("h", "2", "h", "1")
    tree.push_client_ctx("h", "1", "J")
    capsys.readouterr()
    assert tree.get_client_ctx("h", "2") == "J" and capsys.readouterr().out == ""
    assert tree.pop_client_ctx("h", "2") is None
    assert tree.root.ctx_stack == ["J"] and tree.num_contexts == 1
    assert capsys.readouterr().out == str(tree) + "\n"  # printed even when nothing was popped
    tree.push_client_ctx("h", "2", "K")
    assert tree.root.children[0].ctx_stack == ["K"] and tree.num_contexts == 2 == tree.get_num_ctxs()
    assert tree.pop_client_ctx("h", "2") == "K" and tree.num_contexts == 1


def test_counts_and_terminate_client():
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    tree.add_client("h", "2", "h", "1")
    for pid, ctx in [("1", "A"), ("1", "B"), ("2", "C"), ("2", "D"), ("2", "E")]:
        tree.push_client_ctx("h", pid, ctx)
    assert tree.get_num_ctxs() == 5
    seq = tree.terminate_client("h", "1")
    assert tree.get_num_ctxs() == 5 and not tree.root.terminated  # nothing until consumed
    assert tree.terminate_client("h", "1") is not None
    assert len(list(seq)) == 5
    assert tree.get_num_ctxs() == 0 and tree.num_contexts == 5  # removed by the sequence, not counted
    for op, extra in LIVE_OPS:
        with pytest.raises(UnknownClientError):
            getattr(tree, op)("h", "2", *extra)
