"""Events per second of the test-case cycle as the run grows.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/growth.py [--seconds S] [--cases 1000 10000 100000] [--clients 50 500 5000] [--in-process]
                           [--per-case]
Two series, each point a server forked holding the state already built:
  cases     one test script already holding N test cases; the client runs the test-case cycle
            (start_testcase, set_result, stop_testcase) with new ids in that script;
  clients   N registered client processes; the one registered last runs the cycle in a script of its own.
The state is built in this process before the fork (the service log muted meanwhile), so only the
cycle itself is timed. Prints events/s (calls/s) per point and the ratio to the smallest point.
With --in-process the same cycle is called on the server object in this process (no fork, no
wire), timed in this process's CPU time: what the server's own work costs as the state grows,
without the loopback's noise.
With --per-case it times, instead, what each new test case costs a script of N test cases: the
look-up that misses and the add (get_testcase then add_testcase), in this process's CPU time, the
garbage collector on as in the server; in microseconds per new test case, the best of three rounds.
Every point is measured in a process of its own, forked from this one before anything is built, so each
starts from the same state: no server, log handler or tree left by the points before it.
"""
import argparse
import logging
import multiprocessing
import os
import shutil
import tempfile
import time
import xmlrpc.client

HOST = "benchhost"


def struct(pid, **members):
    return dict(clienthost=HOST, pid=pid, **members)


def build_server(logsdir, script_log, cases, clients):
    """A Corvane holding one script with `cases` test cases and `clients` registered clients;
    returns it with the pid of the client that runs the cycle."""
    from zelto.tavrin.corvane import Corvane
    server = Corvane(logsdir, "tavrin.log")
    package = logging.getLogger("zelto.tavrin")
    level = package.level
    package.setLevel(logging.CRITICAL)  # building is not what is measured
    try:
        server.register_client(HOST, "root", "", "")
        server.start_testsuite(struct("root", name="bench", submitter="b", user="b", archivefile=""))
        server.start_ambrel(struct("root"))
        for n in range(clients):
            server.register_client(HOST, "c%d" % n, HOST, "root")
        me = "runner"
        server.register_client(HOST, me, HOST, "root")
        server.start_testscript(struct(me, logfilepath=script_log))
        script = server._get_current_context(HOST, me)
        for n in range(cases):
            # Straight to the script: the events' duplicate look-up is what is measured later.
            case = script.add_testcase(tcid="pre%d" % n, logfilepath=script_log)
            case.set_parent(script)
            case.stop()
    finally:
        package.setLevel(level)
    return server, me


def cycle_rate(port, me, seconds, script_log):
    proxy = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
    result = struct(me, result={"mode": "auto", "value": "passed"})
    stop = struct(me)
    calls = n = 0
    began = time.perf_counter()
    end = began + seconds
    while time.perf_counter() < end:
        proxy.start_testcase(struct(me, tcid="new%d" % n, logfilepath=script_log))
        proxy.set_result(result)
        proxy.stop_testcase(stop)
        calls += 3
        n += 1
    return calls / (time.perf_counter() - began)


def cycle_rate_in_process(server, me, seconds, script_log):
    """Calls per second of this process's CPU time (a loaded machine disturbs it less than the
    wall clock), the best of three rounds."""
    result = struct(me, result={"mode": "auto", "value": "passed"})
    stop = struct(me)
    n = 0
    best = 0.0
    for _ in range(3):
        calls = 0
        began = time.process_time()
        end = began + seconds / 3
        while time.process_time() < end:
            for _ in range(50):  # the clock read once per 50 cycles
                server.start_testcase(struct(me, tcid="new%d" % n, logfilepath=script_log))
                server.set_result(result)
                server.stop_testcase(stop)
                n += 1
            calls += 150
        best = max(best, calls / (time.process_time() - began))
    return best


def per_case_cost(cases, rounds=3, per_round=2000):
    """Microseconds of CPU time per new test case (a miss, then the add) in a script of `cases`."""
    from zelto.tavrin import LoggingMode, testscript
    logsdir = tempfile.mkdtemp(prefix="bench-growth-")
    try:
        script = testscript.TestScript(os.path.join(logsdir, "script.log"), LoggingMode.SingleFile)
        for n in range(cases):
            script.add_testcase(tcid="pre%d" % n)
        script.get_testcase("warm")
        best = None
        n = 0
        for _ in range(rounds):
            began = time.process_time()
            for _ in range(per_round):
                tcid = "new%d" % n
                n += 1
                if script.get_testcase(tcid) is None:
                    script.add_testcase(tcid=tcid)
            cost = (time.process_time() - began) / per_round * 1e6
            best = cost if best is None else min(best, cost)
        return best
    finally:
        shutil.rmtree(logsdir, ignore_errors=True)


def in_own_process(work, *args):
    """work(*args), run in a child forked from this process, which ends with it."""
    fork = multiprocessing.get_context("fork")
    receive, send = fork.Pipe(duplex=False)

    def child():
        send.send(work(*args))

    process = fork.Process(target=child)
    process.start()
    send.close()
    try:
        return receive.recv()
    except EOFError:
        process.join()
        raise RuntimeError("the point's process ended without a result (exit code %s)" % process.exitcode) from None
    finally:
        process.join()


def per_case_series(points):
    print("%-8s %9s %12s %9s" % ("cases", "N", "us per new", "vs first"))
    first = None
    for n in points:
        cost = in_own_process(per_case_cost, n)
        first = first or cost
        print("%-8s %9d %12.1f %9.2f" % ("cases", n, cost, cost / first))


def measure(cases, clients, seconds, in_process=False):
    logsdir = tempfile.mkdtemp(prefix="bench-growth-")
    script_log = os.path.join(logsdir, "script.log")
    with open(script_log, "w") as f:
        f.write("x" * 1000)
    server = None
    try:
        built = time.perf_counter()
        server, me = build_server(logsdir, script_log, cases, clients)
        built = time.perf_counter() - built
        if in_process:
            return cycle_rate_in_process(server, me, seconds, script_log), built
        _, port, _ = server.start_server()
        return cycle_rate(port, me, seconds, script_log), built
    finally:
        if server is not None and server._isserverstarted:
            server.terminate_server()
        shutil.rmtree(logsdir, ignore_errors=True)


def series(name, points, make, seconds, in_process):
    print("%-8s %9s %12s %9s %10s" % (name, "N", "events/s", "vs first", "build s"))
    first = None
    for n in points:
        rate, built = in_own_process(measure, *make(n), seconds, in_process)
        first = first or rate
        print("%-8s %9d %12.0f %9.2f %10.1f" % (name, n, rate, rate / first, built))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--cases", type=int, nargs="*", default=[1000, 10000, 100000])
    parser.add_argument("--clients", type=int, nargs="*", default=[50, 500, 5000])
    parser.add_argument("--in-process", action="store_true",
                        help="call the server object in this process instead of over loopback")
    parser.add_argument("--per-case", action="store_true",
                        help="time a new test case's miss and add in a script of N test cases")
    args = parser.parse_args()
    if args.per_case:
        print("new test case (get_testcase miss + add_testcase), in process, GC on")
        per_case_series(args.cases)
        return
    where = "in process" if args.in_process else "over loopback, one client process"
    print("test-case cycle %s, %.0f s per point, each point in a process of its own" % (where, args.seconds))
    if args.cases:
        series("cases", args.cases, lambda n: (n, 0), args.seconds, args.in_process)
    if args.clients:
        series("clients", args.clients, lambda n: (0, n), args.seconds, args.in_process)


if __name__ == "__main__":
    main()
