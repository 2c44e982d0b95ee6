"""Peak memory of one report server while several clients send large request bodies at once, beside a
plain standard-library SimpleXMLRPCServer taking the same requests.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server_memory.py [--clients 8] [--megabytes 200]
Each client connects and sends one POST whose body (of junk bytes, as a hostile client would) has the given
size, all clients at once, then reads the reply until the server closes. Printed for each server: the peak
resident memory of the server process (VmHWM) against its resident memory before the requests, the time
until every connection ended, and how the requests ended (a status line, or closed without one).
"""
import argparse
import socket
import threading
import time

from server import ours_served, start_standard  # bench/server.py


def resident_mb(pid, field):
    """The field (VmRSS, VmHWM) of /proc/<pid>/status in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise LookupError(field)


def send(port, request, outcomes, seconds):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
            s.sendall(request)
            reply = s.recv(200)
            while s.recv(65536):
                pass
        outcomes.append(reply.split(b"\r\n", 1)[0].decode("latin-1") or "closed without reply")
    except OSError as e:
        outcomes.append("closed without reply (%s)" % type(e).__name__)


def load(port, request, clients, seconds):
    """(seconds until every connection ended, their outcomes)."""
    outcomes = []
    threads = [threading.Thread(target=send, args=(port, request, outcomes, seconds)) for _ in range(clients)]
    began = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 10)
    return time.perf_counter() - began, outcomes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--megabytes", type=int, default=200, help="body size of each request (10^6 bytes)")
    parser.add_argument("--seconds", type=float, default=120.0, help="bound of each connection")
    args = parser.parse_args()

    with ours_served("bench-memory-") as (_, ours_pid, ours_port, _, _):
        standard, standard_port = start_standard()
        try:
            # Made after both servers are forked, so that neither counts it as its own.
            size = args.megabytes * 1000 * 1000
            request = b"POST /RPC2 HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % size + b"A" * size
            print("memory: %d clients at once, each a body of %d MB, over loopback" % (args.clients, args.megabytes))
            print("%-9s %14s %14s %10s   %s" % ("server", "RSS before MB", "peak RSS MB", "seconds", "outcomes"))
            for name, pid, port in (("ours", ours_pid, ours_port), ("standard", standard.pid, standard_port)):
                before = resident_mb(pid, "VmRSS")
                seconds, outcomes = load(port, request, args.clients, args.seconds)
                counts = {o: outcomes.count(o) for o in sorted(set(outcomes))}
                print("%-9s %14.0f %14.0f %10.1f   %s" % (
                    name, before, resident_mb(pid, "VmHWM"), seconds,
                    ", ".join("%d x %s" % (n, o) for o, n in counts.items())))
        finally:
            standard.terminate()
            standard.join(10)


if __name__ == "__main__":
    main()
