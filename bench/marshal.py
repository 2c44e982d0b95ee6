"""CPU per call of the endpoint's _marshaled_dispatch against the standard dispatcher's, in this process.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/marshal.py [--calls N] [--rounds R]
Two measures, both on the requests of the test-case cycle (start_testcase, set_result, stop_testcase):
  codec   the body read and the reply written around a dispatch that does nothing (the dispatch_method
          argument), so only the reading and writing are measured;
  cycle   a Corvane behind the endpoint answering the cycle (the service log written), each round in a
          test script of its own, so every round sees the same number of test cases.
Ours and the standard run in alternating rounds on the same endpoint object; each figure is the median of
the rounds' CPU per call (process time), with the spread (lowest-highest) beside it.
"""
import argparse
import itertools
import logging
import os
import shutil
import statistics
import tempfile
import time
import xmlrpc.client
import xmlrpc.server

STANDARD = xmlrpc.server.SimpleXMLRPCServer._marshaled_dispatch
HOST, PID = "benchhost", "4242"


def call(name, *params):
    return xmlrpc.client.dumps(params, name, allow_none=True).encode("utf-8")


def cycle_bodies(tcid, script_log):
    me = {"clienthost": HOST, "pid": PID}
    return [("start_testcase", call("start_testcase", dict(me, tcid=tcid, logfilepath=script_log))),
            ("set_result", call("set_result", dict(me, result={"mode": "auto", "value": "passed"}))),
            ("stop_testcase", call("stop_testcase", me))]


def cpu_per_call(fn, args, calls):
    began = time.process_time()
    for _ in range(calls):
        fn(*args)
    return (time.process_time() - began) / calls


def line(name, ours, standard):
    def fmt(samples):
        return "%7.1f (%5.1f-%5.1f)" % (statistics.median(samples) * 1e6, min(samples) * 1e6, max(samples) * 1e6)
    print("%-22s %24s %24s %7.2f" % (name, fmt(ours), fmt(standard),
                                     statistics.median(ours) / statistics.median(standard)))


def checked(reply):
    try:
        xmlrpc.client.loads(reply)
    except xmlrpc.client.Fault as fault:
        raise SystemExit("unexpected fault: %s" % fault) from None
    return reply


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    parser.add_argument("--rounds", type=int, default=7, help="alternating rounds per measure")
    args = parser.parse_args()

    from zelto.tavrin import corvane
    logsdir = tempfile.mkdtemp(prefix="bench-marshal-")
    script_log = os.path.join(logsdir, "script.log")
    with open(script_log, "w") as f:
        f.write("x" * 1000)
    server = corvane.Corvane(logsdir, "tavrin.log")
    endpoint = corvane.OrphanFreeSimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=corvane.RequestHandler,
                                                    allow_none=True, logRequests=0)
    try:
        endpoint.register_introspection_functions()
        endpoint.register_instance(server)
        ours = endpoint._marshaled_dispatch
        root = {"clienthost": HOST, "pid": "root"}
        for body in [call("register_client", HOST, "root", "", ""),
                     call("start_testsuite", dict(root, name="bench", submitter="b", user="b", archivefile="")),
                     call("start_ambrel", root),
                     call("register_client", HOST, PID, HOST, "root"),
                     call("start_testscript", {"clienthost": HOST, "pid": PID, "logfilepath": script_log})]:
            checked(ours(body))

        print("CPU per call, us: median (lowest-highest) of %d alternating rounds of %d calls"
              % (args.rounds, args.calls))
        print("%-22s %24s %24s %7s" % ("request", "ours", "standard", "ratio"))

        def noop(method, params):
            return None

        for name, body in cycle_bodies("tc0", script_log):
            samples = {"ours": [], "standard": []}
            for _ in range(args.rounds):
                samples["ours"].append(cpu_per_call(ours, (body, noop), args.calls))
                samples["standard"].append(cpu_per_call(STANDARD, (endpoint, body, noop), args.calls))
            line("codec " + name, samples["ours"], samples["standard"])

        numbers = itertools.count()
        cycles = max(1, args.calls // 3)
        script = {"clienthost": HOST, "pid": PID, "logfilepath": script_log}

        def run_cycles(dispatch):
            """CPU per call of `cycles` test-case cycles in a new test script."""
            checked(ours(call("stop_testscript", dict(script, result="passed"))))
            checked(ours(call("start_testscript", script)))
            bodies = [body for _ in range(cycles) for _, body in cycle_bodies("tc%d" % next(numbers), script_log)]
            began = time.process_time()
            for body in bodies:
                dispatch(body)
            return (time.process_time() - began) / len(bodies)

        samples = {"ours": [], "standard": []}
        for _ in range(args.rounds):
            samples["ours"].append(run_cycles(ours))
            samples["standard"].append(run_cycles(lambda b: STANDARD(endpoint, b)))
        line("cycle (served)", samples["ours"], samples["standard"])
    finally:
        endpoint.server_close()
        for handler in list(logging.getLogger("zelto.tavrin").handlers):
            handler.close()
            logging.getLogger("zelto.tavrin").removeHandler(handler)
        shutil.rmtree(logsdir, ignore_errors=True)


if __name__ == "__main__":
    main()
