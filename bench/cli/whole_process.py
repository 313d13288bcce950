#!/usr/bin/env python3
"""Whole-process timings of velmora against velmora-sim.

The simulator answers at once, so the wall time of a run is the program's own time. The
baseline is the wire time of the same frames on a real line: every byte the run sent and
received (counted from the simulator's frame log) at 9600 baud with 11 bits a byte. On a busy
machine the wall time also holds the waits for a core; the CPU time of the program does not.

    bench/cli/whole_process.py [BUILD_BIN_DIR] [--runs N]
"""
import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def children_cpu_ms():
    """User and system time of the finished child processes so far. Unlike the wall time it
    does not grow while other work on a busy machine holds the cores."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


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
        """Bytes and exchanges of every request and reply logged so far; the log is then emptied."""
        self.log.flush()
        self.log.seek(0)
        total = exchanges = 0
        for line in self.log:
            m = re.search(r"(request|reply)\s+([0-9A-F ]+?)(\s+\(|$)", line.strip())
            if m:
                total += len(m.group(2).split())
                exchanges += m.group(1) == "request"
        self.log.seek(0)
        self.log.truncate()
        return total, exchanges

    def frames(self):
        """(kind, command, bytes) of every request and reply logged so far; the log is then emptied."""
        self.log.flush()
        self.log.seek(0)
        out = []
        command = None
        for line in self.log:
            m = re.search(r"(request|reply)\s+([0-9A-F ]+?)(\s+\(command (\d+)\)|$)", line.strip())
            if not m:
                continue
            if m.group(1) == "request":
                command = int(m.group(4)) if m.group(4) else None
            out.append((m.group(1), command, len(m.group(2).split())))
        self.log.seek(0)
        self.log.truncate()
        return out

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

    true_ms = median_ms(["/bin/true"], args.runs)
    version_ms = median_ms([velmora, "-v"], args.runs)
    print(f"baseline /bin/true: median {true_ms:.2f} ms (process start as seen from here)")
    print(f"velmora -v: median {version_ms:.2f} ms, {version_ms - true_ms:.2f} ms above /bin/true (goal < 10 ms)")

    def read_and_write(identifier, suffix=""):
        """Reading the device into a file, then writing that file back."""
        file = os.path.join(work, identifier + ".xml")
        return lambda port: [
            (f"read {identifier}{suffix}", [velmora, "-m", "r", "-i", identifier, "-c", port, "-p", file], True),
            (f"write {identifier}{suffix}", [velmora, "-m", "w", "-i", identifier, "-c", port, "-p", file], True),
        ]

    # Convert mode with a port: the device check (commands 0 and 16), the relay's
    # identification (0, 150, 151), then a missing file ends the run.
    missing = os.path.join(work, "missing.xml")
    relay = read_and_write("ZR", " (firmware 4.2)")
    time_device(args, true_ms, ["-i", "ZR", "--sw-rev", "0x40"], lambda port: [
        ("device check and identification", [velmora, "-m", "c", "-i", "ZR", "-c", port, "-p", missing], False),
        *relay(port),
    ])
    # SIGO_TA has the longest telegram map of the family: the six family telegrams, output
    # range, failure behaviour, operation mode, ten support points and five coefficients.
    time_device(args, true_ms, ["-i", "SIGO_TA"], read_and_write("SIGO_TA"))
    # The air blower: the device check (command 0), then eight telegrams read (one per sensor
    # among them), five written.
    time_device(args, true_ms, ["-i", "ZEPA_AB_I"], read_and_write("ZEPA_AB_I"))


def time_device(args, true_ms, sim_args, cases_for_port):
    """Times the cases against one simulated device; cases_for_port gives them for its port."""
    sim = Sim(args.bin_dir, *sim_args)
    try:
        time_cases(sim, cases_for_port(sim.port), args.runs, true_ms)
    finally:
        sim.close()


def time_cases(sim, cases, runs, true_ms):
    """Prints each case's median time against the wire time of its frames at 9600 baud."""
    for name, cmd, must_succeed in cases:
        sim.wire_bytes()
        samples = []
        cpu_samples = []
        for _ in range(runs):
            start = time.perf_counter()
            cpu_start = children_cpu_ms()
            proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            samples.append((time.perf_counter() - start) * 1000.0)
            cpu_samples.append(children_cpu_ms() - cpu_start)
            if must_succeed and proc.returncode != 0:
                sys.exit(f"{name} failed: {proc.stderr.decode()}")
        ours = statistics.median(samples)
        cpu = statistics.median(cpu_samples)
        wire_total, exchanges = sim.wire_bytes()
        wire = wire_total / runs * 11 / 9600 * 1000
        per_run = exchanges // runs
        print(f"{name}: median {ours:.2f} ms for {per_run} exchanges "
              f"({(ours - true_ms) / per_run:.2f} ms each above process start); wire time {wire:.1f} ms; "
              f"ours/wire = {ours / wire * 100:.2f} %, without process start {(ours - true_ms) / wire * 100:.2f} %; "
              f"CPU time {cpu:.2f} ms, cpu/wire = {cpu / wire * 100:.2f} %")


if __name__ == "__main__":
    main()
