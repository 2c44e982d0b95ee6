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


CHILDREN_CHANGES = {
    "append": lambda children, new: children.append(new),
    "insert": lambda children, new: children.insert(0, new),
    "extend": lambda children, new: children.extend([new]),
    "iadd": lambda children, new: children.__iadd__([new]),
    "setitem": lambda children, new: children.__setitem__(0, new),
    "slice": lambda children, new: children.__setitem__(slice(0, 1), [new, new]),
    "delitem": lambda children, new: children.__delitem__(0),
    "reverse": lambda children, new: children.reverse(),
    "clear": lambda children, new: children.clear(),
    "replaced": None,  # the children attribute itself, by a plain list
}


@pytest.mark.parametrize("change", CHILDREN_CHANGES)
def test_children_changed_by_hand_are_seen(change):
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    tree.add_client("h", "2", "h", "1")
    tree.add_client("h", "3", "h", "2")
    check(tree, QUERIES + [("h", "2"), ("h", "3"), ("h", "4")])
    new = ClientNode("h", "4")
    if change == "replaced":
        tree.root.children = [new] + tree.root.children
    else:
        CHILDREN_CHANGES[change](tree.root.children, new)
    check(tree, QUERIES + [("h", "2"), ("h", "3"), ("h", "4")])
    # Registration goes on, over the changed tree.
    assert tree.add_client("h", "5", "h", "1") is walk(tree, "h", "5")
    check(tree, [("h", "2"), ("h", "3"), ("h", "4"), ("h", "5")])


class OwnNode(ClientNode):
    pass


# How a node's attribute gets its new value.
ASSIGNMENTS = {
    "setattr": lambda node, name, value: setattr(node, name, value),
    "deleted first": lambda node, name, value: (delattr(node, name), setattr(node, name, value)),
    "__dict__ replaced": lambda node, name, value: setattr(node, "__dict__", {**vars(node), name: value}),
    "class changed": lambda node, name, value: (setattr(node, "__class__", OwnNode), setattr(node, name, value)),
}


@pytest.mark.parametrize("how", ASSIGNMENTS)
@pytest.mark.parametrize("attribute", ["pid", "host"])
def test_an_identity_assigned_on_a_node_is_seen(attribute, how):
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    node = tree.add_client("h", "2", "h", "1")
    assert tree.find_client("h", "2") is node
    ASSIGNMENTS[how](node, attribute, "3")
    wanted = ("h", "3") if attribute == "pid" else ("3", "2")
    assert tree.find_client(*wanted) is node
    assert tree.find_client("h", "2") is None
    check(tree, QUERIES)


def test_children_replaced_through_the_node_dict_are_seen():
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    node = tree.add_client("h", "2", "h", "1")
    assert tree.find_client("h", "3") is None
    node.__dict__ = {**vars(node), "children": [ClientNode("h", "3")]}
    assert tree.find_client("h", "3") is node.children[0]
    check(tree, QUERIES + [("h", "3")])


def test_a_class_attribute_that_shadows_an_identity_is_seen():
    tree = ClientsTree()
    tree.add_client("h", "1", "", "")
    node = tree.add_client("h", "2", "h", "1")
    assert tree.find_client("h", "2") is node
    ClientNode.pid = property(lambda self: "p")
    try:
        assert tree.find_client("h", "p") is tree.root
        assert tree.find_client("h", "2") is None
    finally:
        del ClientNode.pid
    assert tree.find_client("h", "2") is node


@pytest.mark.parametrize("seed", range(4))
def test_random_registrations_match_the_walk(seed):
    rng = random.Random(seed)
    tree = ClientsTree()
    known = [("h", "root")]
    tree.add_client("h", "root", "", "")
    nodes = [tree.root]
    for _ in range(400):
        host, pid = rng.choice(["h", "g"]), rng.choice(PIDS[:8] + ["p%d" % rng.randrange(40)])
        parent = rng.choice(known)
        if walk(tree, *parent) is not None:
            node = tree.add_client(host, pid, *parent)
            assert node is walk(tree, host, pid) or (node.host == host and node.pid == pid)
            known.append((host, pid))
            nodes.append(node)
        action = rng.random()
        target = rng.choice(nodes)
        if action < 0.05:
            rng.choice([tree.root] + tree.root.children).add_child(ClientNode(host, pid))
        elif action < 0.1:
            target.pid = rng.choice(PIDS[:8])
        elif action < 0.15:
            target.host = rng.choice(["h", "g"])
        elif action < 0.2:
            target.children.append(ClientNode(host, "x%d" % rng.randrange(5)))
        elif action < 0.25 and target.children:
            del target.children[rng.randrange(len(target.children))]
        elif action < 0.28:
            target.children.reverse()
        elif action < 0.3:
            target.children = list(target.children)
        host, pid = rng.choice(known + [("h", "x1")])
        assert tree.find_client(host, pid) is walk(tree, host, pid)
    check(tree, QUERIES)
