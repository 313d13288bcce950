#!/usr/bin/env python3
"""Whole-process timings of velmora against velmora-sim.

The simulator answers at once, so the wall time of a run is the program's own time. The
baseline is the wire time of the same frames on a real line: every byte the run sent and
received (counted from the simulator's frame log) at 9600 baud with 11 bits a byte.

    bench/cli/whole_process.py [BUILD_BIN_DIR] [--runs N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def median_ms(cmd, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        samples.append((time.perf_counter() - start) * 1000.0)
        if proc.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed ({proc.returncode}): {proc.stderr.decode()}")
    return statistics.median(samples)


class Sim:
    def __init__(self, bin_dir, *args):
        self.work = tempfile.mkdtemp()
        self.log = open(os.path.join(self.work, "log"), "w+")
        path_file = os.path.join(self.work, "port")
        self.proc = subprocess.Popen([os.path.join(bin_dir, "velmora-sim"), "-v", "--path-file", path_file, *args],
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        for _ in range(200):
            if os.path.exists(path_file) and open(path_file).read().strip():
                break
            time.sleep(0.01)
        self.port = open(path_file).read().strip()

    def wire_bytes(self):
        """Bytes of every request and reply logged so far; the log is then emptied."""
        self.log.flush()
        self.log.seek(0)
        total = 0
        for line in self.log:
            m = re.search(r"(request|reply)\s+([0-9A-F ]+?)(\s+\(|$)", line.strip())
            if m:
                total += len(m.group(2).split())
        self.log.seek(0)
        self.log.truncate()
        return total

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "../../build/bin"))
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    velmora = os.path.join(args.bin_dir, "velmora")
    work = tempfile.mkdtemp()
    out = os.path.join(work, "relay.xml")

    version_ms = median_ms([velmora, "-v"], args.runs)
    print(f"velmora -v: median {version_ms:.2f} ms (goal < 10 ms)")

    sim = Sim(args.bin_dir, "-i", "ZR", "--sw-rev", "0x40")
    try:
        cases = [
            ("device check (mode c, commands 0 and 16, then a missing file)", None),
            ("read ZR (firmware 4.2)", [velmora, "-m", "r", "-i", "ZR", "-c", sim.port, "-p", out]),
            ("write ZR (firmware 4.2)", [velmora, "-m", "w", "-i", "ZR", "-c", sim.port, "-p", out]),
        ]
        # Device check alone: convert mode with a port runs the check, then fails on the file.
        check = [velmora, "-m", "c", "-i", "ZR", "-c", sim.port, "-p", os.path.join(work, "missing.xml")]
        samples = []
        sim.wire_bytes()
        for _ in range(args.runs):
            start = time.perf_counter()
            subprocess.run(check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            samples.append((time.perf_counter() - start) * 1000.0)
        wire = sim.wire_bytes() / args.runs * 11 / 9600 * 1000
        ours = statistics.median(samples)
        print(f"{cases[0][0]}: median {ours:.2f} ms for 2 exchanges ({ours / 2:.2f} ms each); "
              f"wire time {wire:.1f} ms; ours/wire = {ours / wire * 100:.2f} %")
        for name, cmd in cases[1:]:
            sim.wire_bytes()
            ours = median_ms(cmd, args.runs)
            wire = sim.wire_bytes() / args.runs * 11 / 9600 * 1000
            print(f"{name}: median {ours:.2f} ms; wire time {wire:.1f} ms; ours/wire = {ours / wire * 100:.2f} % "
                  f"(goal < 3 %)")
    finally:
        sim.close()


if __name__ == "__main__":
    main()
