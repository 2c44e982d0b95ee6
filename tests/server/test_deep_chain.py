"""A client chain of 100,000 processes: every walk is iterative, none crashes or recurses."""
from serverfixture import Client
from standins import build, stack
from zelto.tavrin.corvane import ClientNode

DEPTH = 100_000


def test_chain(srv):
    root = Client("0")
    root.register(srv)
    node = srv._clients.root
    for i in range(1, DEPTH + 1):
        child = ClientNode("testhost", str(i))
        node.add_child(child)
        node = child
    deepest, middle = Client(str(DEPTH)), Client(str(DEPTH // 2))

    assert srv._clients.find_client(deepest.host, deepest.pid) is node
    suite, ambrel = build(srv, root, "suite", "ambrel")
    assert srv._get_current_context(deepest.host, deepest.pid) is ambrel
    mid_script, = build(srv, middle, "script")
    script, case = build(srv, deepest, "script", "case")
    assert srv.get_stack_size({}) == 5

    srv.stop_open_contexts({})
    assert [e for e, _, _ in srv.calls] == ["stop_testscript", "stop_testcase", "stop_testscript"]
    assert srv.get_stack_size({}) == 2 and mid_script.isstopped() and case.isstopped()

    build(srv, deepest, "script")
    srv.calls.clear()
    srv.stop_client(root.host, root.pid)
    assert [(e, pid) for e, _, pid in srv.calls] == [
        ("stop_testscript", deepest.pid), ("stop_ambrel", "0"), ("stop_testsuite", "0")]
    assert node.terminated and srv._clients.root.terminated and stack(srv, root) == []
