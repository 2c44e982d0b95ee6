"""Load on one report server: many client processes reporting test cases at once over loopback.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server_load.py [--clients 64] [--seconds 20]
Each client process registers as a child of the root (which holds the suite and the job execution),
starts its own test script and then repeats the test-case cycle start_testcase, set_result,
stop_testcase with test case ids of its own, timing every call. Printed: calls made, the longest call,
the calls that took longer than 1 s (a connection that waited on a refused SYN takes 1 s or more), and
whether every acknowledged result reached the reports: ResultsSummary counts at least the acknowledged
test cases as passed, and ResultsDetails names every acknowledged test case id.
"""
import argparse
import multiprocessing
import re
import time
import xmlrpc.client

from server import ours_served  # bench/server.py

FORK = multiprocessing.get_context("fork")
HOST = "benchhost"  # the root client of start_ours is (benchhost, root)


def client(port, index, seconds, log, start, results):
    proxy = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
    me = {"clienthost": HOST, "pid": "c%d" % index}
    proxy.register_client(HOST, me["pid"], HOST, "root")
    proxy.start_testscript(dict(me, logfilepath=log))
    start.wait()
    latencies, acknowledged, failures = [], [], 0
    end = time.perf_counter() + seconds
    n = 0
    while time.perf_counter() < end:
        tcid = "c%d-t%d" % (index, n)
        n += 1
        calls = [("start_testcase", dict(me, tcid=tcid, logfilepath=log)),
                 ("set_result", dict(me, result={"mode": "auto", "value": "passed"})),
                 ("stop_testcase", me)]
        try:
            for name, struct in calls:
                began = time.perf_counter()
                getattr(proxy, name)(struct)
                latencies.append(time.perf_counter() - began)
        except (OSError, xmlrpc.client.Error):
            failures += 1
            continue
        acknowledged.append(tcid)
    results.put((latencies, acknowledged, failures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()

    with ours_served("bench-load-") as (_, _, port, log, _):
        root = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % port, allow_none=True)
        start = FORK.Event()
        results = FORK.Queue()
        workers = [FORK.Process(target=client, args=(port, i, args.seconds, log, start, results))
                   for i in range(args.clients)]
        for w in workers:
            w.start()
        time.sleep(2)  # every client registered
        start.set()
        outcomes = [results.get(timeout=args.seconds + 120) for _ in workers]
        for w in workers:
            w.join(30)
        latencies = [t for outcome in outcomes for t in outcome[0]]
        acknowledged = [tcid for outcome in outcomes for tcid in outcome[1]]
        failures = sum(outcome[2] for outcome in outcomes)

        summary = root.generate_resultssummary()
        details = root.generate_resultsdetails("root")
        passed = int(re.search(r"<passed>(\d+)</passed>", summary).group(1))
        total = int(re.search(r"<total>(\d+)</total>", summary).group(1))
        named = set(re.findall(r">(c\d+-t\d+)<", details))
        missing = [tcid for tcid in acknowledged if tcid not in named]

        print("load: %d client processes for %.0f s against one server over loopback" % (args.clients, args.seconds))
        print("  calls %d (%.0f calls/s), cycles acknowledged %d, cycles failed %d"
              % (len(latencies), len(latencies) / args.seconds, len(acknowledged), failures))
        print("  longest call %.3f s, calls above 1 s: %d" % (max(latencies), sum(t > 1.0 for t in latencies)))
        # A failed cycle may still have reached the server: the reports hold at least what was acknowledged.
        print("  ResultsSummary passed %d total %d, ResultsDetails lacks %d acknowledged test cases: %s"
              % (passed, total, len(missing), "every acknowledged result reported"
                 if passed >= len(acknowledged) and not missing else "ACKNOWLEDGED RESULTS LOST"))


if __name__ == "__main__":
    main()
