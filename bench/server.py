"""Calls per second of the report server against a plain standard-library XML-RPC server.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server.py [--seconds S] [--clients 1 4] [--repeat N]
Our server is started with start_server and answers two workloads per client process:
  pair       register_client of the caller's own identity (a tree walk plus its log_it lines),
             then get_stack_size;
  testcase   the test-case cycle start_testcase, set_result, stop_testcase in the client's own test script
             (each client a registered child of the root, which holds the suite and the job
             execution), the service log written as in production.
The standard SimpleXMLRPCServer, forked the same way, answers a no-op with the same structs. Both
are driven by the same client processes over loopback, one call per HTTP request, in the same run;
the ratio is ours / standard (above 1.0: faster than the standard server doing nothing).
"""
import argparse
import itertools
import multiprocessing
import os
import shutil
import tempfile
import time
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCServer

FORK = multiprocessing.get_context("fork")


def standard_server(ready):
    server = SimpleXMLRPCServer(("127.0.0.1", 0), allow_none=True, logRequests=False)
    server.register_function(lambda *args: None, "noop")
    ready.put(server.server_address[1])
    server.serve_forever()


def start_standard():
    ready = FORK.Queue()
    process = FORK.Process(target=standard_server, args=(ready,), daemon=True)
    process.start()
    return process, ready.get(timeout=30)


# A workload: (name, setup(proxy, identity), one round(proxy, identity) -> calls made).
def ours_setup(proxy, me):
    proxy.register_client("benchhost", me, "benchhost", "root")


def ours_round(proxy, me):
    proxy.register_client("benchhost", me, "benchhost", "root")
    proxy.get_stack_size({"clienthost": "benchhost", "pid": me})
    return 2


def standard_setup(proxy, me):
    pass


def standard_round(proxy, me):
    proxy.noop()
    return 1


SCRIPT_LOG = None  # a log file of the scripts, made in the logs directory by main()
_case_numbers = itertools.count()


def case_structs(me):
    struct = {"clienthost": "benchhost", "pid": me}
    tcid = "tc%d" % next(_case_numbers)
    result = dict(struct, result={"mode": "auto", "value": "passed"})
    return dict(struct, tcid=tcid, logfilepath=SCRIPT_LOG), result, struct


def ours_case_setup(proxy, me):
    ours_setup(proxy, me)
    proxy.start_testscript({"clienthost": "benchhost", "pid": me, "logfilepath": SCRIPT_LOG})


def ours_case_round(proxy, me):
    start, result, stop = case_structs(me)
    proxy.start_testcase(start)
    proxy.set_result(result)
    proxy.stop_testcase(stop)
    return 3


def standard_case_round(proxy, me):
    start, result, stop = case_structs(me)
    proxy.noop(start)
    proxy.noop(result)
    proxy.noop(stop)
    return 3


WORKLOADS = [("pair", ours_setup, ours_round, standard_round),
             ("testcase", ours_case_setup, ours_case_round, standard_case_round)]


def client(port, setup, round_, seconds, start, results):
    proxy = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
    me = str(os.getpid())
    setup(proxy, me)
    start.wait()
    calls = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        calls += round_(proxy, me)
    results.put(calls)


def drive(port, setup, round_, clients, seconds):
    """Calls per second that `clients` processes get through in `seconds`."""
    start = FORK.Event()
    results = FORK.Queue()
    workers = [FORK.Process(target=client, args=(port, setup, round_, seconds, start, results))
               for _ in range(clients)]
    for w in workers:
        w.start()
    time.sleep(0.5)  # every client registered
    began = time.perf_counter()
    start.set()
    total = sum(results.get(timeout=seconds + 60) for _ in workers)
    elapsed = time.perf_counter() - began
    for w in workers:
        w.join(30)
    return total / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--clients", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--repeat", type=int, default=3, help="alternating measures per client count")
    args = parser.parse_args()

    global SCRIPT_LOG
    from zelto.tavrin.corvane import Corvane
    logsdir = tempfile.mkdtemp(prefix="bench-server-")
    SCRIPT_LOG = os.path.join(logsdir, "script.log")
    with open(SCRIPT_LOG, "w") as f:
        f.write("x" * 1000)
    ours = Corvane(logsdir, "tavrin.log")
    try:
        _, port, _ = ours.start_server()
        root = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
        root.register_client("benchhost", "root", "", "")
        me = {"clienthost": "benchhost", "pid": "root"}
        root.start_testsuite(dict(me, name="bench", submitter="bench", user="bench", archivefile=""))
        root.start_ambrel(me)
        standard, standard_port = start_standard()
        print("server: calls/s over loopback, one call per HTTP request, best of %d alternating measures of %.0f s"
              % (args.repeat, args.seconds))
        print("%-9s %-8s %14s %14s %7s" % ("workload", "clients", "ours", "standard no-op", "ratio"))
        for name, setup, round_, standard_round_ in WORKLOADS:
            for n in args.clients:
                # Alternating measures, the best of each: a busy machine slows both alike.
                ours_rate = standard_rate = 0.0
                for _ in range(args.repeat):
                    ours_rate = max(ours_rate, drive(port, setup, round_, n, args.seconds))
                    standard_rate = max(standard_rate,
                                        drive(standard_port, standard_setup, standard_round_, n, args.seconds))
                print("%-9s %-8d %14.0f %14.0f %7.2f" % (name, n, ours_rate, standard_rate,
                                                         ours_rate / standard_rate))
        standard.terminate()
        standard.join(10)
    finally:
        if ours._isserverstarted:
            ours.terminate_server()
        shutil.rmtree(logsdir, ignore_errors=True)


if __name__ == "__main__":
    main()
