"""How the server fares while connections hold large declared bodies they do not send: the wait of small
calls and a large body, the server CPU per small call, and the server's address-space growth.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server_holders.py [--only wait cpu space] [--holders 1 64] [--megabytes 200] [--seconds 5]
                                   [--calls 2000] [--waiting 1000] [--rounds 3]
                                   [--tricklers 200] [--declare 64] [--trickles 12] [--interval 0.5]
Each table has a fresh server (default settings); --only picks the tables (default: all three).

wait: for each count and shape of holders, that many connections each declare a body of
MAX_BUFFERED_BODIES bytes (the most a request may declare) and then send nothing ("silent") or one byte
a second ("trickle"). Beside them, one client sends a body of the given size at full speed, while another
makes small calls (test_connection) one after the other for the given seconds. Printed: the longest and
the median wait of a small call, the seconds until the large body's reply, and its status. The longest
wait includes the time the server spends on the large body itself; --megabytes 0 leaves it out.

cpu: the server's CPU per small call (test_connection, one HTTP request each, --calls of them) with no
other connection ("alone") and beside --waiting connections that each declared MAX_BUFFERED_BODIES bytes
and sent one byte of it ("beside"). The two are alternated in one server for --rounds rounds; each round
opens a new set of waiting connections and closes it after its calls, so that none reaches the handler's
timeout (the whole request must come within it) while it is measured. Printed: median [lowest-highest]
microseconds per call of each, the ratio of the medians, and how many waiting connections the server
still held open after the calls (lowest of the rounds).

space: --tricklers connections each declare a body of --declare MiB, then send one byte every --interval
seconds, --trickles times. Printed: the growth of the server's VmSize (largest seen at any round and at
the end) and of its VmRSS at the end, in MiB, from /proc/<pid>/status. The server is forked from this
process, so its VmSize at the start includes what this process has mapped by then (after the wait table,
the heap arenas of its threads).
"""
import argparse
import resource
import socket
import statistics
import threading
import time
import xmlrpc.client

from server import ours_served, server_cpu, spread  # bench/server.py
from zelto.tavrin import corvane

HOST = "127.0.0.1"


def holder(port, shape, stop):
    head = b"POST /RPC2 HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % corvane.MAX_BUFFERED_BODIES
    try:
        with socket.create_connection((HOST, port), timeout=5) as s:
            s.sendall(head)
            while not stop.wait(1.0):
                if shape == "trickle":
                    s.sendall(b" ")
    except OSError:
        pass  # closed at its deadline


def large(port, megabytes, outcome):
    size = megabytes * 1000 * 1000
    body = b"<?xml version='1.0'?><methodCall><methodName>test_connection</methodName></methodCall>"
    request = b"POST /RPC2 HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % size + body + b" " * (size - len(body))
    began = time.perf_counter()
    try:
        with socket.create_connection((HOST, port), timeout=120) as s:
            s.sendall(request)
            reply = s.recv(200)
            while s.recv(65536):
                pass
        outcome["status"] = reply.split(b"\r\n", 1)[0].decode("latin-1") or "closed without reply"
    except OSError as e:
        outcome["status"] = "failed (%s)" % type(e).__name__
    outcome["seconds"] = time.perf_counter() - began


def measure(holders, shape, megabytes, seconds):
    with ours_served("bench-holders-") as (_, _, port, _, _):
        stop = threading.Event()
        threads = [threading.Thread(target=holder, args=(port, shape, stop)) for _ in range(holders)]
        for t in threads:
            t.start()
        time.sleep(1.5)  # every holder has sent its head (and a trickler its first byte)
        outcome = {}
        sender = threading.Thread(target=large, args=(port, megabytes, outcome))
        if megabytes:
            sender.start()
        proxy = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, port))
        waits = []
        ends = time.perf_counter() + seconds
        while time.perf_counter() < ends or not waits:
            began = time.perf_counter()
            proxy.test_connection()
            waits.append(time.perf_counter() - began)
        if megabytes:
            sender.join(130)
        stop.set()
        for t in threads:
            t.join(10)
        return max(waits), statistics.median(waits), len(waits), outcome


def wait_table(args):
    print("holders: connections declaring %d bytes, beside a %d MB body and small calls for %.0f s"
          % (corvane.MAX_BUFFERED_BODIES, args.megabytes, args.seconds))
    print("%8s %8s %16s %16s %7s %14s   %s" % ("holders", "shape", "longest wait ms", "median wait ms", "calls",
                                              "large body s", "large body"))
    for n in args.holders:
        for shape in args.shapes:
            longest, median, calls, outcome = measure(n, shape, args.megabytes, args.seconds)
            seconds = "%14.1f" % outcome["seconds"] if "seconds" in outcome else "%14s" % "-"
            print("%8d %8s %16.1f %16.2f %7d %s   %s" % (
                n, shape, longest * 1000, median * 1000, calls, seconds,
                outcome.get("status", "none sent" if not args.megabytes else "no reply")))


def declared(port, count, length):
    """`count` connections that have sent the head of a POST declaring a body of `length` bytes."""
    head = b"POST /RPC2 HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % length
    socks = []
    for _ in range(count):
        s = socket.create_connection((HOST, port), timeout=10)
        s.sendall(head)
        socks.append(s)
    return socks


def still_open(socks):
    """How many of `socks` the server has neither closed nor answered."""
    held = 0
    for s in socks:
        s.setblocking(False)
        try:
            s.recv(1, socket.MSG_PEEK)  # b"": closed; bytes: answered
        except BlockingIOError:
            held += 1
        except OSError:
            pass  # reset
    return held


def cpu_per_call(proxy, pid, calls):
    cpu = server_cpu(pid)
    for _ in range(calls):
        proxy.test_connection()
    return (server_cpu(pid) - cpu) / calls


def cpu_table(args):
    alone, beside, held = [], [], []
    with ours_served("bench-holders-cpu-") as (_, pid, port, _, _):
        proxy = xmlrpc.client.ServerProxy("http://%s:%d/RPC2" % (HOST, port))
        cpu_per_call(proxy, pid, 100)  # warm
        for _ in range(args.rounds):
            alone.append(cpu_per_call(proxy, pid, args.calls))
            socks = declared(port, args.waiting, corvane.MAX_BUFFERED_BODIES)
            try:
                time.sleep(0.5)
                for s in socks:
                    s.sendall(b" ")
                time.sleep(1.0)  # the server has read every byte
                beside.append(cpu_per_call(proxy, pid, args.calls))
                held.append(still_open(socks))
            finally:
                for s in socks:
                    s.close()
            time.sleep(0.5)  # the server has closed them too
    print("cpu: server CPU per small call (%d calls), alone and beside %d connections that declared %d bytes "
          "and sent 1; %d alternating rounds, median [lowest-highest]; handler timeout %s s"
          % (args.calls, args.waiting, corvane.MAX_BUFFERED_BODIES, args.rounds, corvane.RequestHandler.timeout))
    print("%-22s %-22s %6s   %s" % ("alone CPU us/call", "beside CPU us/call", "ratio", "waiting still open"))
    print("%-22s %-22s %6.2f   %d of %d" % (
        spread(alone, 1e6, "%.1f"), spread(beside, 1e6, "%.1f"),
        statistics.median(beside) / statistics.median(alone), min(held), args.waiting))


def memory(pid):
    """(VmSize, VmRSS) of the process `pid` in MiB."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmSize", "VmRSS"):
                fields[key] = int(value.split()[0]) / 1024  # kB
    return fields["VmSize"], fields["VmRSS"]


def space_table(args):
    length = args.declare * 1024 * 1024
    with ours_served("bench-holders-space-") as (_, pid, port, _, _):
        size0, rss0 = memory(pid)
        socks = declared(port, args.tricklers, length)
        try:
            for s in socks:
                s.settimeout(None)
            peak = size0
            failed = 0
            for _ in range(args.trickles):
                time.sleep(args.interval)
                peak = max(peak, memory(pid)[0])
                for s in socks:
                    try:
                        s.send(b" ", socket.MSG_DONTWAIT)
                    except BlockingIOError:
                        pass
                    except OSError:
                        failed += 1
            time.sleep(args.interval)
            size, rss = memory(pid)
            peak = max(peak, size)
            held = still_open(socks)
        finally:
            for s in socks:
                s.close()
    print("space: server VmSize and VmRSS growth while %d connections declare %d bytes each and send 1 byte "
          "every %.1f s, %d times" % (args.tricklers, length, args.interval, args.trickles))
    print("%-10s %-10s %14s %14s %14s %14s   %s" % ("VmSize MiB", "VmRSS MiB", "VmSize +MiB", "peak +MiB",
                                                     "VmRSS +MiB", "failed sends", "still open"))
    print("%-10.0f %-10.0f %14.0f %14.0f %14.0f %14d   %d of %d" % (
        size0, rss0, size - size0, peak - size0, rss - rss0, failed, held, args.tricklers))


TABLES = {"wait": wait_table, "cpu": cpu_table, "space": space_table}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="+", choices=list(TABLES), default=list(TABLES), help="tables to print")
    parser.add_argument("--holders", type=int, nargs="+", default=[1, 64])
    parser.add_argument("--shapes", nargs="+", default=["silent", "trickle"])
    parser.add_argument("--megabytes", type=int, default=200, help="the large body's size (10^6 bytes; 0: none)")
    parser.add_argument("--seconds", type=float, default=5.0, help="how long small calls are made")
    parser.add_argument("--calls", type=int, default=2000, help="cpu: small calls per measure")
    parser.add_argument("--waiting", type=int, default=1000, help="cpu: waiting connections beside the calls")
    parser.add_argument("--rounds", type=int, default=3, help="cpu: alternating rounds")
    parser.add_argument("--tricklers", type=int, default=200, help="space: trickling connections")
    parser.add_argument("--declare", type=int, default=64, help="space: declared body of each (MiB)")
    parser.add_argument("--trickles", type=int, default=12, help="space: bytes each sends")
    parser.add_argument("--interval", type=float, default=0.5, help="space: seconds between bytes")
    args = parser.parse_args()
    # Before any server is forked, which inherits it: room for the waiting connections.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    chosen = [name for name in TABLES if name in args.only]
    for name in chosen:
        if name != chosen[0]:
            print()
        TABLES[name](args)


if __name__ == "__main__":
    main()
