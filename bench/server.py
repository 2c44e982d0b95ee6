"""Calls per second and server CPU per call of the report server against a plain standard-library
XML-RPC server answering a no-op.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server.py [--seconds S] [--clients 1 4] [--repeat N]
Our server is started with start_server and answers two workloads per client process:
  pair       register_client of the caller's own identity (a tree walk plus its log_it lines),
             then get_stack_size;
  testcase   the test-case cycle start_testcase, set_result, stop_testcase in the client's own test script
             (each client a registered child of the root, which holds the suite and the job
             execution), the service log written as in production.
The standard SimpleXMLRPCServer, forked the same way, answers a no-op with the same structs. Both
are driven by the same client processes over loopback, one call per HTTP request, in the same run,
rounds alternated. Server CPU is read from the server process's own counters (the kernel's
schedstat run time, else utime + stime). Each figure is the median of the rounds with their
spread [lowest-highest]; the ratios are ours / standard of the medians (calls/s above 1.0: faster
than the standard server doing nothing; CPU per call below 1.0: cheaper).
"""
import argparse
import contextlib
import itertools
import multiprocessing
import os
import shutil
import statistics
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


def server_cpu(pid):
    """Seconds of CPU the process `pid` has used so far."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def drive(port, setup, round_, clients, seconds, pid):
    """(calls per second, server CPU seconds per call) that `clients` processes get through in `seconds`."""
    start = FORK.Event()
    results = FORK.Queue()
    workers = [FORK.Process(target=client, args=(port, setup, round_, seconds, start, results))
               for _ in range(clients)]
    for w in workers:
        w.start()
    time.sleep(0.5)  # every client registered
    cpu = server_cpu(pid)
    began = time.perf_counter()
    start.set()
    total = sum(results.get(timeout=seconds + 60) for _ in workers)
    elapsed = time.perf_counter() - began
    cpu = server_cpu(pid) - cpu
    for w in workers:
        w.join(30)
    return total / elapsed, cpu / total


def spread(values, scale=1.0, fmt="%.0f"):
    """Median [lowest-highest] of `values` times `scale`."""
    values = [v * scale for v in values]
    return ("%s [%s-%s]" % (fmt, fmt, fmt)) % (statistics.median(values), min(values), max(values))


def start_ours(logsdir):
    """A started report server whose root client "root" of host benchhost holds the suite and the job
    execution, and a script log of 1000 bytes: (server object, server pid, port, script log path)."""
    from zelto.tavrin.corvane import Corvane
    log = os.path.join(logsdir, "script.log")
    with open(log, "w") as f:
        f.write("x" * 1000)
    server = Corvane(logsdir, "tavrin.log")
    pid, port, _ = server.start_server()
    root = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
    root.register_client("benchhost", "root", "", "")
    me = {"clienthost": "benchhost", "pid": "root"}
    root.start_testsuite(dict(me, name="bench", submitter="bench", user="bench", archivefile=""))
    root.start_ambrel(me)
    return server, pid, port, log


@contextlib.contextmanager
def ours_served(prefix):
    """start_ours in a new temporary logs directory: (server object, server pid, port, script log path,
    logs directory). The server is terminated and the directory removed afterwards."""
    logsdir = tempfile.mkdtemp(prefix=prefix)
    server = None
    try:
        server, pid, port, log = start_ours(logsdir)
        yield server, pid, port, log, logsdir
    finally:
        if server is not None and server._isserverstarted:
            server.terminate_server()
        shutil.rmtree(logsdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--clients", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--repeat", type=int, default=3, help="alternating measures per client count")
    args = parser.parse_args()

    global SCRIPT_LOG
    with ours_served("bench-server-") as (ours, pid, port, SCRIPT_LOG, _):
        standard, standard_port = start_standard()
        print("server: calls/s and server CPU per call over loopback, one call per HTTP request, %d alternating "
              "rounds of %.0f s; median [lowest-highest]" % (args.repeat, args.seconds))
        print("%-9s %-7s %-22s %-22s %6s   %-20s %-20s %6s" % (
            "workload", "clients", "ours calls/s", "no-op calls/s", "ratio", "ours CPU us/call",
            "no-op CPU us/call", "ratio"))
        for name, setup, round_, standard_round_ in WORKLOADS:
            for n in args.clients:
                ours_runs, standard_runs = [], []
                for _ in range(args.repeat):  # alternated: a busy machine slows both alike
                    ours_runs.append(drive(port, setup, round_, n, args.seconds, pid))
                    standard_runs.append(drive(standard_port, standard_setup, standard_round_, n, args.seconds,
                                               standard.pid))
                ours_rate, ours_cpu = zip(*ours_runs, strict=True)
                standard_rate, standard_cpu = zip(*standard_runs, strict=True)
                print("%-9s %-7d %-22s %-22s %6.2f   %-20s %-20s %6.2f" % (
                    name, n, spread(ours_rate), spread(standard_rate),
                    statistics.median(ours_rate) / statistics.median(standard_rate),
                    spread(ours_cpu, 1e6), spread(standard_cpu, 1e6),
                    statistics.median(ours_cpu) / statistics.median(standard_cpu)))
        standard.terminate()
        standard.join(10)


if __name__ == "__main__":
    main()
