#!/usr/bin/env python3
"""The device endpoints of velmora-service against velmora-sim, with baselines from the same run.

Rows:
  - a read of SIGO_TA through the service (GET read/ on a kept-alive connection) against the
    command line's read of the same simulated device (velmora -m r, a whole process), as the
    ratio of the two whole times; and the service's time per request against the wire time of
    the request's frames at 9600 baud (the simulator answers at once, so on the
    pseudo-terminal the whole request time is the service's own);
  - loading a PACTware project of about 20 MB (.pw5 from velmora-pwgen) through the service,
    against reading the same file from disk (the floor for any load), and the service's peak
    resident memory (VmHWM) above its resident memory when idle before the load.

Prints the load average beside the rows: on a busy machine every wall time grows.

    bench/web/device_bench.py [BUILD_BIN_DIR] [--runs N] [--project-mb MB]
"""
import argparse
import base64
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from whole_process import Sim  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PASSWORD = "Bench-Mark-Horse-7"


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Service:
    """velmora-service on a free port with a package folder of its own and one account."""

    def __init__(self, bin_dir, ports):
        self.work = tempfile.mkdtemp(prefix="velmora-device-bench-")
        # A base directory of its own; the data comes from the build's share/velmora.
        base = os.path.join(self.work, "var", "velmora")
        os.makedirs(base)
        with open(os.path.join(self.work, "var", "config_service.json"), "w") as f:
            json.dump({"ports": ports}, f)
        exe = os.path.join(bin_dir, "velmora-service")
        subprocess.run([exe, "createuser", "bench", "--base-dir", base], input=PASSWORD.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        self.port = free_port()
        self.proc = subprocess.Popen([exe, "serve", "--port", str(self.port), "--base-dir", base],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                self.connection().request("GET", "/version/")
                break
            except OSError:
                time.sleep(0.01)
        c = self.connection()
        auth = base64.b64encode(f"bench:{PASSWORD}".encode()).decode()
        c.request("POST", "/login/", headers={"Authorization": "Basic " + auth, "Host": "localhost"})
        self.token = json.loads(c.getresponse().read())["token"]

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def headers(self, extra=None):
        h = {"Authorization": "Bearer " + self.token, "Host": "localhost"}
        h.update(extra or {})
        return h

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def cpu_ms(pid):
    """User and system time of a process so far: unlike the wall time it does not grow while
    other work holds the cores."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def median_ms(action, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        samples.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--project-mb", type=float, default=20)
    args = parser.parse_args()
    velmora = os.path.join(args.bin_dir, "velmora")
    work = tempfile.mkdtemp(prefix="velmora-device-bench-files-")
    sim = Sim(args.bin_dir, "-i", "SIGO_TA")
    service = Service(args.bin_dir, [sim.port])
    try:
        print(f"load average before: {os.getloadavg()[0]:.2f}")

        # ---- SIGO_TA read: command line against service ----------------------------------
        out = os.path.join(work, "sigo.xml")

        def cli_read():
            proc = subprocess.run([velmora, "-m", "r", "-i", "SIGO_TA", "-c", sim.port, "-p", out],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if proc.returncode != 0:
                sys.exit("velmora read failed: " + proc.stderr.decode())

        connection = service.connection()
        path = "/api/tools/100/devices/sigo_ta/read/?port=" + sim.port

        def service_read():
            connection.request("GET", path, headers=service.headers())
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                sys.exit(f"service read failed: {response.status} {body[:200]!r}")

        sim.wire_bytes()
        cli_ms = median_ms(cli_read, args.runs)
        cli_bytes, cli_exchanges = sim.wire_bytes()
        cpu_before = cpu_ms(service.proc.pid)
        service_ms = median_ms(service_read, args.runs)
        service_cpu = (cpu_ms(service.proc.pid) - cpu_before) / args.runs
        service_bytes, service_exchanges = sim.wire_bytes()
        wire_ms = service_bytes / args.runs * 11 / 9600 * 1000
        print(f"SIGO_TA read, command line (whole process): median {cli_ms:.2f} ms, "
              f"{cli_exchanges // args.runs} exchanges")
        print(f"SIGO_TA read, service (one request): median {service_ms:.2f} ms, "
              f"{service_exchanges // args.runs} exchanges")
        print(f"  service / command line = {service_ms / cli_ms:.3f}; service CPU time {service_cpu:.2f} ms per request "
              f"(mean)")
        print(f"  wire time of the request's frames at 9600 baud: {wire_ms:.1f} ms; service / wire = "
              f"{service_ms / wire_ms * 100:.2f} %; the service adds {service_ms:.2f} ms per request above the "
              f"device traffic (goal < 5 ms)")

        # ---- a 20 MB project loaded through the service -----------------------------------
        project = os.path.join(work, "plant.pw5")
        subprocess.run([os.path.join(args.bin_dir, "velmora-pwgen"), project, "--device", "SIGO_TA",
                        "--filler-devices", "40", "--min-size-mb", str(args.project_mb)], check=True,
                       stdout=subprocess.DEVNULL)
        size_mb = os.path.getsize(project) / 1e6
        with open(project, "rb") as f:
            content = f.read()
        boundary = "velmoraBenchBoundary"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plant.pw5\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
        del content

        def read_file():
            with open(project, "rb") as f:
                while f.read(1 << 20):
                    pass

        def service_load():
            connection = service.connection()  # the kept-alive one may have timed out meanwhile
            connection.request("POST", "/api/tools/100/devices/sigo_ta/load/", body=body, headers=service.headers(
                {"Content-Type": f"multipart/form-data; boundary={boundary}"}))
            response = connection.getresponse()
            answer = response.read()
            if response.status != 200:
                sys.exit(f"service load failed: {response.status} {answer[:300]!r}")

        time.sleep(1.5)  # the service hands freed memory back after a quiet second
        idle_kb = status_kb(service.proc.pid, "VmRSS")
        runs = max(3, args.runs // 4)
        file_ms = median_ms(read_file, runs)
        cli_convert_ms = median_ms(lambda: subprocess.run(
            [velmora, "-m", "c", "-i", "SIGO_TA", "-p", project], cwd=work, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, check=True), runs)
        cpu_before = cpu_ms(service.proc.pid)
        load_ms = median_ms(service_load, runs)
        load_cpu = (cpu_ms(service.proc.pid) - cpu_before) / runs
        peak_kb = status_kb(service.proc.pid, "VmHWM")
        print(f"{size_mb:.1f} MB .pw5 loaded through the service: median {load_ms:.1f} ms (goal < 300 ms); "
              f"reading the file from disk {file_ms:.1f} ms, load / read = {load_ms / file_ms:.1f}; "
              f"service CPU time {load_cpu:.1f} ms per load (mean)")
        print(f"  the command line's conversion of the same project (velmora -m c, whole process): median "
              f"{cli_convert_ms:.1f} ms; service load / command-line conversion = {load_ms / cli_convert_ms:.2f}")
        print(f"  service memory: idle {idle_kb / 1024:.1f} MiB, peak {peak_kb / 1024:.1f} MiB, "
              f"peak above idle {(peak_kb - idle_kb) / 1024:.1f} MiB (goal < 100 MB); "
              f"above idle / file size = {(peak_kb - idle_kb) * 1024 / 1e6 / size_mb:.2f}")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        service.close()
        sim.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
