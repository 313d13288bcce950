#!/usr/bin/env python3
"""What recording in the configuration history adds to a read and to a write of the service.

Two velmora-service processes of the same build run side by side, one with the history (the
default) and one with "history": false in its configuration, each on a SIGO_TA simulator of
its own. Their reads (GET read/) and one-field writes (POST write/ with a changed tag) are
timed alternately on kept-alive connections; the rows give the medians, the difference (goal:
recording adds at most 5 ms to a read or a write) and the ratio of the two.

    bench/web/history_cost.py [BUILD_BIN_DIR] [--runs N]
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from device_bench import ROOT, Service  # noqa: E402
from whole_process import Sim  # noqa: E402


class Station:
    def __init__(self, bin_dir, history):
        self.sim = Sim(bin_dir, "-i", "SIGO_TA")
        self.service = Service(bin_dir, [self.sim.port], None if history else {"history": False})
        self.connection = self.service.connection()
        self.path = "/api/tools/100/devices/sigo_ta/"
        self.fields = self.call("GET", "read/")
        self.tag = next(f for f in self.fields if f["attribute_name"] == "tag")
        self.counter = 0

    def call(self, method, what, body=None):
        headers = self.service.headers({"Content-Type": "application/json"} if body else None)
        self.connection.request(method, self.path + what + "?port=" + self.sim.port, body=body, headers=headers)
        response = self.connection.getresponse()
        data = response.read()
        if response.status != 200:
            sys.exit(f"{method} {what} failed: {response.status} {data[:200]!r}")
        if response.getheader("X-Warnings"):
            sys.exit(f"{method} {what} warned: {response.getheader('X-Warnings')}")
        return json.loads(data)

    def read(self):
        self.call("GET", "read/")

    def write(self):
        self.counter += 1
        changed = dict(self.tag, value=f"BENCH{self.counter % 100}")
        self.call("POST", "write/", json.dumps([changed]))

    def close(self):
        self.service.close()
        self.sim.close()


def timed(action):
    start = time.perf_counter()
    action()
    return (time.perf_counter() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--runs", type=int, default=31)
    args = parser.parse_args()
    on = Station(args.bin_dir, True)
    off = Station(args.bin_dir, False)
    try:
        print(f"load average before: {os.getloadavg()[0]:.2f}")
        for name in ("read", "write"):
            with_history, without = [], []
            for _ in range(args.runs):
                # Alternately, so that a busy spell of the machine hits both alike.
                with_history.append(timed(getattr(on, name)))
                without.append(timed(getattr(off, name)))
            a, b = statistics.median(with_history), statistics.median(without)
            print(f"SIGO_TA {name}: with the history median {a:.2f} ms, without {b:.2f} ms; recording adds "
                  f"{a - b:.2f} ms (goal <= 5 ms), ratio {a / b:.3f}")
    finally:
        on.close()
        off.close()


if __name__ == "__main__":
    main()
