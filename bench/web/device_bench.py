#!/usr/bin/env python3
"""The device endpoints of velmora-service against velmora-sim, with baselines from the same run.

Rows:
  - a read of SIGO_TA through the service (GET read/ on a kept-alive connection) against the
    command line's read of the same simulated device (velmora -m r, a whole process), as the
    ratio of the two whole times; and the service's time per request against the wire time of
    the request's frames at 9600 baud (the simulator answers at once, so on the
    pseudo-terminal the whole request time is the service's own);
  - a write of SIGO_TA with one changed field through the service, on a simulator paced like a
    real line at 9600 baud, against three baselines of the same run: a read; a full write (the
    command line writing the file it read from the same device: every telegram goes out); and
    the wire time of the frames such a write cannot do without (one read of the device, the
    changed telegram's write and its read-back);
  - loading a PACTware project of about 20 MB (.pw5 from velmora-pwgen) through the service,
    against reading the same file from disk (the floor for any load), and the service's peak
    resident memory (VmHWM) above its resident memory when idle before the load;
  - the same for a project of --big-project-mb (default 250) whose other device's data make up
    nearly all of it, with the peak disk space its upload takes in the service's upload
    folder against the file's size.

Prints the load average beside the rows: on a busy machine every wall time grows.

With --baseline-bin DIR (the bin folder of another build, an earlier version say), the same
one-field write also goes through that build's service on the same simulator in the same run.

    bench/web/device_bench.py [BUILD_BIN_DIR] [--runs N] [--project-mb MB] [--big-project-mb MB]
                              [--baseline-bin DIR]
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
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from whole_process import Sim  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PASSWORD = "Bench-Mark-Horse-7"
# The commands that write a SIGO_TA's telegrams (message, tag and descriptor, sensor limits,
# output range, failure behaviour, support points, coefficients, analog mode, relays); command
# 141 is left out, it both reads and writes the input operation mode.
WRITE_COMMANDS = {17, 18, 35, 65, 131, 133, 135, 137, 139}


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

    def __init__(self, bin_dir, ports, config=None):
        self.work = tempfile.mkdtemp(prefix="velmora-device-bench-")
        # A base directory of its own; the data comes from the build's share/velmora.
        base = os.path.join(self.work, "var", "velmora")
        self.spool = os.path.join(base, "spool")
        os.makedirs(base)
        with open(os.path.join(self.work, "var", "config_service.json"), "w") as f:
            json.dump({"ports": ports, **(config or {})}, f)
        exe = os.path.join(bin_dir, "velmora-service")
        subprocess.run([exe, "createuser", "bench", "--base-dir", base], input=PASSWORD.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        self.port = free_port()
        self.proc = subprocess.Popen([exe, "serve", "--port", str(self.port), "--no-ui", "--base-dir", base],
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
    parser.add_argument("--big-project-mb", type=float, default=250)
    parser.add_argument("--baseline-bin", help="bin folder of another build whose one-field write is timed too")
    args = parser.parse_args()
    velmora = os.path.join(args.bin_dir, "velmora")
    work = tempfile.mkdtemp(prefix="velmora-device-bench-files-")
    sim = Sim(args.bin_dir, "-i", "SIGO_TA")
    paced = Sim(args.bin_dir, "-i", "SIGO_TA", "--baud", "9600")
    service = Service(args.bin_dir, [sim.port, paced.port])
    baseline = Service(args.baseline_bin, [paced.port]) if args.baseline_bin else None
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

        # ---- SIGO_TA write against read, on a line paced at 9600 baud -------------------------
        paced_path = "/api/tools/100/devices/sigo_ta/"
        connection.request("GET", paced_path + "read/?port=" + paced.port, headers=service.headers())
        fields = json.loads(connection.getresponse().read())
        tag = next(f for f in fields if f["attribute_name"] == "tag")
        counter = [0]

        def paced_read():
            connection.request("GET", paced_path + "read/?port=" + paced.port, headers=service.headers())
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                sys.exit(f"paced read failed: {response.status} {body[:200]!r}")

        def paced_write():
            counter[0] += 1
            changed = dict(tag, value=f"BENCH{counter[0] % 100}")
            connection.request("POST", paced_path + "write/?port=" + paced.port, body=json.dumps([changed]),
                               headers=service.headers({"Content-Type": "application/json"}))
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                sys.exit(f"paced write failed: {response.status} {body[:200]!r}")

        # The full write: the service writing a whole list that differs from the device in every
        # telegram it can, as a write did before it sent only what changed. The device's own list
        # and the default values (GET on the device) take turns, so every run changes as much.
        connection.request("GET", paced_path, headers=service.headers())
        defaults = json.loads(connection.getresponse().read())
        whole_lists = [defaults, fields]
        full_counter = [0]

        def full_write():
            full_counter[0] += 1
            connection.request("POST", paced_path + "write/?port=" + paced.port,
                               body=json.dumps(whole_lists[full_counter[0] % 2]),
                               headers=service.headers({"Content-Type": "application/json"}))
            response = connection.getresponse()
            body = response.read()
            if response.status != 200:
                sys.exit(f"paced full write failed: {response.status} {body[:200]!r}")

        paced_runs = max(3, args.runs // 4)
        paced.wire_bytes()
        read_ms = median_ms(paced_read, paced_runs)
        read_bytes, _ = paced.wire_bytes()
        write_ms = median_ms(paced_write, paced_runs)
        write_frames = paced.frames()
        write_bytes = sum(n for _, _, n in write_frames)
        # The changed telegram (tag, descriptor, message: command 18 writes it, 13 reads it): its
        # write, and its read-back (half of the write's command-13 frames: the other half is the
        # write's first read of the device).
        tag_write_bytes = sum(n for _, c, n in write_frames if c == 18) / paced_runs
        tag_read_bytes = sum(n for _, c, n in write_frames if c == 13) / paced_runs / 2
        needed_bytes = read_bytes / paced_runs + tag_write_bytes + tag_read_bytes
        needed_ms = needed_bytes * 11 / 9600 * 1000
        full_write()  # the device now holds the defaults: the next run writes its own list back
        paced.wire_bytes()
        full_ms = median_ms(full_write, paced_runs)
        full_frames = paced.frames()
        full_bytes = sum(n for _, _, n in full_frames)
        full_writes = sum(1 for kind, c, _ in full_frames if kind == "request" and c in WRITE_COMMANDS) / paced_runs
        one_writes = sum(1 for kind, c, _ in write_frames if kind == "request" and c in WRITE_COMMANDS) / paced_runs
        print(f"SIGO_TA on a line at 9600 baud: read median {read_ms:.0f} ms ({read_bytes // paced_runs} bytes on the "
              f"wire), write of one field median {write_ms:.0f} ms ({write_bytes // paced_runs} bytes, {one_writes:.0f} write "
              f"commands), full write median {full_ms:.0f} ms ({full_bytes // paced_runs} bytes, {full_writes:.0f} write "
              f"commands)")
        print(f"  one-field write / full write of a whole list = {write_ms / full_ms:.2f}; write / read = "
              f"{write_ms / read_ms:.2f}")
        print(f"  one-field write / wire time of one read plus the changed telegram's write and read-back "
              f"({needed_ms:.0f} ms) = {write_ms / needed_ms:.2f} (goal within 1.2)")
        if baseline:
            other = baseline.connection()

            def baseline_write():
                counter[0] += 1
                changed = dict(tag, value=f"BENCH{counter[0] % 100}")
                other.request("POST", paced_path + "write/?port=" + paced.port, body=json.dumps([changed]),
                              headers=baseline.headers({"Content-Type": "application/json"}))
                response = other.getresponse()
                body = response.read()
                if response.status != 200:
                    sys.exit(f"baseline write failed: {response.status} {body[:200]!r}")

            paced.wire_bytes()
            baseline_ms = median_ms(baseline_write, paced_runs)
            baseline_bytes, _ = paced.wire_bytes()
            print(f"  the same one-field write through {args.baseline_bin}: median {baseline_ms:.0f} ms "
                  f"({baseline_bytes // paced_runs} bytes); this build / that one = {write_ms / baseline_ms:.2f} (goal at most "
                  f"0.5 against a build that writes every telegram)")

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
        # ---- a project of hundreds of megabytes: memory and disk ----------------------------
        big = os.path.join(work, "big.pw5")
        subprocess.run([os.path.join(args.bin_dir, "velmora-pwgen"), big, "--device", "SIGO_TA", "--filler-devices",
                        "1", "--min-size-mb", str(args.big_project_mb)], check=True, stdout=subprocess.DEVNULL)
        big_mb = os.path.getsize(big) / 1e6
        head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pw5\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode()
        tail = f"\r\n--{boundary}--\r\n".encode()
        peak_disk = [0]
        done = threading.Event()

        def watch_spool():
            while not done.is_set():
                used = 0
                for root, _, files in os.walk(service.spool):
                    for f in files:
                        try:
                            used += os.stat(os.path.join(root, f)).st_blocks * 512
                        except OSError:
                            pass
                peak_disk[0] = max(peak_disk[0], used)
                time.sleep(0.005)

        def big_load():
            c = service.connection()
            c.putrequest("POST", "/api/tools/100/devices/sigo_ta/load/", skip_host=True)
            for k, v in service.headers({"Content-Type": f"multipart/form-data; boundary={boundary}",
                                         "Content-Length": str(len(head) + os.path.getsize(big) + len(tail))}).items():
                c.putheader(k, v)
            c.endheaders()
            c.send(head)
            with open(big, "rb") as f:
                while chunk := f.read(1 << 20):
                    c.send(chunk)
            c.send(tail)
            response = c.getresponse()
            answer = response.read()
            if response.status != 200:
                sys.exit(f"big load failed: {response.status} {answer[:300]!r}")

        time.sleep(1.5)
        idle_kb = status_kb(service.proc.pid, "VmRSS")
        with open(f"/proc/{service.proc.pid}/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current resident size
        watcher = threading.Thread(target=watch_spool)
        watcher.start()
        big_ms = median_ms(big_load, 1)
        done.set()
        watcher.join()
        peak_kb = status_kb(service.proc.pid, "VmHWM")
        cli_big_ms = median_ms(lambda: subprocess.run([velmora, "-m", "c", "-i", "SIGO_TA", "-p", big], cwd=work,
                                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True), 1)
        print(f"{big_mb:.0f} MB .pw5 loaded through the service: {big_ms:.0f} ms (the command line's conversion of it: "
              f"{cli_big_ms:.0f} ms)")
        print(f"  service memory: peak above idle {(peak_kb - idle_kb) / 1024:.1f} MiB (goal < 32 MB), "
              f"{(peak_kb - idle_kb) * 1024 / 1e6 / big_mb * 100:.1f} % of the file; peak disk in the upload folder "
              f"{peak_disk[0] / 1e6:.0f} MB = {peak_disk[0] / 1e6 / big_mb:.2f} x the file (goal 1x)")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        service.close()
        if baseline:
            baseline.close()
        sim.close()
        paced.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
