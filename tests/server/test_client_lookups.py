"""find_client answers what the pre-order walk answers: the first node whose host and then pid equal the
ones asked for, with identities compared by == on the values as sent."""
import random

import pytest

from zelto.tavrin.corvane import ClientNode, ClientsTree


def walk(tree, host, pid):
    todo = [tree.root] if tree.root is not None else []
    while todo:
        node = todo.pop()
        if node.host == host and node.pid == pid:
            return node
        todo.extend(reversed(node.children))
    return None


def check(tree, queries):
    for host, pid in queries:
        assert tree.find_client(host, pid) is walk(tree, host, pid), (host, pid)


PIDS = ["42", 42, 42.0, True, 1, "0042", "1", None, float("nan"), b"42", ["42"]]
QUERIES = [(h, p) for h in ["h", "g", 1] for p in PIDS]


def test_equal_comparing_identities():
    tree = ClientsTree()
    root = tree.add_client("h", "root", "", "")
    assert tree.add_client("h", "42", "h", "root") is tree.add_client("h", "42", "g", "x")
    as_int = tree.add_client("h", 42, "h", "root")
    assert as_int is not tree.find_client("h", "42")
    # 42.0 == 42 and True == 1: the node registered first is the answer.
    assert tree.add_client("h", 42.0, "h", "root") is as_int
    one = tree.add_client("h", True, "h", 42.0)
    assert tree.find_client("h", 1) is one and tree.find_client("h", 1.0) is one
    assert tree.find_client("h", "0042") is None and tree.find_client("h", "1") is None
    assert tree.size == 4 and root.children[-1] is as_int and as_int.children == [one]
    check(tree, QUERIES)


def test_links_and_changes_made_outside_add_client():
    tree = ClientsTree()
    tree.add_client("h", "root", "", "")
    a = tree.add_client("h", "a", "h", "root")
    b = tree.add_client("h", "b", "h", "root")
    check(tree, QUERIES + [("h", "a"), ("h", "b")])
    # A node linked directly, earlier in walk order than b and with b's identity.
    twin = ClientNode("h", "b")
    a.add_child(twin)
    assert tree.find_client("h", "b") is twin
    # The found node's identity changed: the next node with the old one is the answer.
    twin.pid = "other"
    assert tree.find_client("h", "b") is b
    # Values of other types and a root replaced.
    a.add_child(ClientNode("h", float("nan")))
    a.add_child(ClientNode("h", ["42"]))
    check(tree, QUERIES)
    tree.root = b
    check(tree, QUERIES + [("h", "a"), ("h", "b")])


@pytest.mark.parametrize("seed", range(4))
def test_random_registrations_match_the_walk(seed):
    rng = random.Random(seed)
    tree = ClientsTree()
    known = [("h", "root")]
    tree.add_client("h", "root", "", "")
    for _ in range(300):
        host, pid = rng.choice(["h", "g"]), rng.choice(PIDS[:8] + ["p%d" % rng.randrange(40)])
        parent = rng.choice(known)
        node = tree.add_client(host, pid, *parent)
        assert node is walk(tree, host, pid) or (node.host == host and node.pid == pid)
        known.append((host, pid))
        if rng.random() < 0.05:
            rng.choice([tree.root] + tree.root.children).add_child(ClientNode(host, pid))
        host, pid = rng.choice(known)
        assert tree.find_client(host, pid) is walk(tree, host, pid)
    check(tree, QUERIES)
