#!/usr/bin/env python3
"""CPU time of a capture against the number of its resources.

Four loopback servers (127.0.0.1, each on a port of its own) answer at once, with
keep-alive. A page on the first names N one-pixel images, spread over the four, each
a distinct address. For each N the benchmark runs webkeep once with a fresh resources
folder and prints the CPU time of the child (user + system), the wall time, the
requests the servers saw and the image parts of the archive; then the CPU ratio of
each size to the first. Doubling N should about double the CPU.

    python3 bench/bench_many_resources.py [--binary build/webkeep] [--sizes 5000,10000]

Never run as a test: it prints figures.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_network import PNG, DelayingServer  # noqa: E402

HOSTS = 4


def run_once(binary, n):
    servers = [DelayingServer("127.0.0.1", {}, 0) for _ in range(HOSTS)]
    try:
        imgs = []
        for i in range(n):
            s = servers[i % HOSTS]
            path = "/img/i%d.png" % i
            s.files[path] = (PNG, "image/png")
            imgs.append('<img src="%s" alt="">' % s.url(path))
        page = ("<html><head><title>bench</title></head><body>%s</body></html>" % "\n".join(imgs)).encode()
        servers[0].files["/page.html"] = (page, "text/html; charset=utf-8")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "o.mht")
            start = time.monotonic()
            with open(os.path.join(tmp, "log"), "wb") as log:
                proc = subprocess.Popen([binary, "-url=" + servers[0].url("/page.html"), "-out=" + out,
                                         "-resources=" + os.path.join(tmp, "res")],
                                        stdout=log, stderr=subprocess.STDOUT)
                _, status, usage = os.wait4(proc.pid, 0)
            elapsed = time.monotonic() - start
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                with open(os.path.join(tmp, "log"), "rb") as f:
                    sys.exit("webkeep failed (%d):\n%s" % (code, f.read().decode("utf-8", "replace")[-4000:]))
            with open(out, "rb") as f:
                parts = f.read().count(b"Content-Type: image/png")
        requests = sum(len(s.requests) for s in servers)
        return usage.ru_utime + usage.ru_stime, elapsed, requests, parts, usage.ru_maxrss / 1024.0
    finally:
        for s in servers:
            s.stop()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "webkeep"))
    ap.add_argument("--sizes", default="5000,10000")
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    print("%9s %9s %9s %9s %9s %10s %8s" % ("images", "CPU s", "time s", "requests", "parts", "peak MB",
                                            "CPU x"))
    first = None
    for n in sizes:
        cpu, elapsed, requests, parts, peak = run_once(args.binary, n)
        first = first or (n, cpu)
        print("%9d %9.2f %9.2f %9d %9d %10.1f %7.2fx  (%.1fx the resources)" % (
            n, cpu, elapsed, requests, parts, peak, cpu / first[1], n / first[0]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
