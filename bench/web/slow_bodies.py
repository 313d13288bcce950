#!/usr/bin/env python3
"""Clients that announce a large body and trickle it, against everyone else.

Starts velmora-service (without the browser interface's listener) and measures the latency of
GET version/ on fresh connections, first alone (the baseline) and then while N connections
(default 515, more than the service's connection limit of 512) each announce a body of 16 MiB
to login/ and send one byte of it every 100 ms. Prints the median and worst latency of both
phases, how many version/ requests failed, and how long the trickling connections were kept.

    bench/web/slow_bodies.py [BUILD_BIN_DIR] [--connections N] [--seconds S]
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_bench import ROOT, Service  # noqa: E402


def version_ms(port):
    """The time of one GET version/ on a new connection, or None when it failed."""
    start = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(b"GET /version/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        if not answer.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return (time.perf_counter() - start) * 1000.0


def measure(port, seconds):
    samples, failed = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ms = version_ms(port)
        if ms is None:
            failed += 1
        else:
            samples.append(ms)
        time.sleep(0.05)
    return samples, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--connections", type=int, default=515)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    service = Service(args.bin_dir, [])
    try:
        print(f"load average before: {os.getloadavg()[0]:.2f}")
        alone, alone_failed = measure(service.port, 2)

        head = (b"POST /login/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                b"Content-Length: 16777216\r\n\r\n")
        sockets, kept = [], []
        for _ in range(args.connections):
            s = socket.create_connection(("127.0.0.1", service.port))
            s.sendall(head)
            sockets.append([s, time.monotonic(), None])
        stop = threading.Event()

        def trickle():
            while not stop.is_set():
                for entry in sockets:
                    if entry[2] is not None:
                        continue
                    try:
                        entry[0].send(b" ")
                    except OSError:
                        entry[2] = time.monotonic() - entry[1]
                stop.wait(0.1)

        worker = threading.Thread(target=trickle)
        worker.start()
        busy, busy_failed = measure(service.port, args.seconds)
        stop.set()
        worker.join()
        for s, started, ended in sockets:
            if ended is not None:
                kept.append(ended)
            s.close()

        def line(name, samples, failed):
            if not samples:
                return f"{name}: no request answered, {failed} failed"
            return (f"{name}: version/ median {statistics.median(samples):.1f} ms, worst {max(samples):.1f} ms, "
                    f"{len(samples)} answered, {failed} failed")

        print(line("alone", alone, alone_failed))
        print(line(f"beside {args.connections} trickling bodies", busy, busy_failed))
        if alone and busy:
            print(f"  worst beside them / median alone = {max(busy) / statistics.median(alone):.1f}")
        if kept:
            print(f"  {len(kept)} of {args.connections} trickling connections were cut, after "
                  f"{statistics.median(kept):.1f} s (median), {max(kept):.1f} s at the most")
        else:
            print(f"  none of the {args.connections} trickling connections was cut within {args.seconds:.0f} s")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        service.close()


if __name__ == "__main__":
    main()
