"""How long small calls and a large body wait while connections hold large declared bodies they do not send.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/server_holders.py [--holders 1 64] [--megabytes 200] [--seconds 5]
For each count and shape of holders, a fresh server (default settings) gets that many connections that each
declare a body of MAX_BUFFERED_BODIES bytes (the most a request may declare) and then send nothing
("silent") or one byte a second ("trickle"). Beside them, one client sends a body of the given size at full
speed, while another makes small calls (test_connection) one after the other for the given seconds. Printed:
the longest and the median wait of a small call, the seconds until the large body's reply, and its status.
The longest wait includes the time the server spends on the large body itself; --megabytes 0 leaves it out.
"""
import argparse
import socket
import statistics
import threading
import time
import xmlrpc.client

from server import ours_served  # bench/server.py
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--holders", type=int, nargs="+", default=[1, 64])
    parser.add_argument("--shapes", nargs="+", default=["silent", "trickle"])
    parser.add_argument("--megabytes", type=int, default=200, help="the large body's size (10^6 bytes; 0: none)")
    parser.add_argument("--seconds", type=float, default=5.0, help="how long small calls are made")
    args = parser.parse_args()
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


if __name__ == "__main__":
    main()
