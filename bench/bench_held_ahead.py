#!/usr/bin/env python3
"""Resident memory of a capture while it waits, with bodies fetched ahead.

Five loopback servers (127.0.0.1, each on a port of its own) serve six images each;
the first image of the page stalls, so the capture fetches the others ahead while it
waits for it. Rows: 64 MB of zeros sent gzip-encoded (about 65 KB each on the wire),
and 8 MB plain bodies. For each, the peak resident memory of the child (VmHWM) once
the bodies held ahead have had time to arrive; then the child is stopped. The cap on
bodies held ahead is 16 MB, counted in decoded bytes: both rows should stay near it.

    python3 bench/bench_held_ahead.py [--binary build/webkeep] [--settle 5]

Never run as a test: it prints figures.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from loopback import LoopbackServer, Route  # noqa: E402

MIB = 1024 * 1024


def gzip_zeros(total):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(MIB)
    return b"".join([z.compress(block) for _ in range(total // MIB)] + [z.flush()])


def peak_resident(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def run_once(binary, body, headers, settle, hosts=5, per_host=6):
    release = threading.Event()

    def stalled(path, query, n):
        release.wait(60)
        return Route(body, content_type="image/png", headers=headers)

    servers = [LoopbackServer() for _ in range(hosts)]
    tags = []
    for k in range(per_host):
        for srv in servers:
            srv.routes["/i%d.png" % k] = Route(body, content_type="image/png", headers=headers)
            tags.append('<img src="%s">' % srv.url("/i%d.png" % k))
    servers[0].routes["/i0.png"] = stalled
    servers[0].routes["/p.html"] = Route(("<html><body>%s</body></html>" % "".join(tags)).encode())
    for srv in servers:
        srv.start()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            proc = subprocess.Popen([binary, "-url=" + servers[0].url("/p.html"), "-out=" + os.path.join(tmp, "o.mht"),
                                     "-resources=" + os.path.join(tmp, "res")],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(settle)
                requests = sum(len(s.requests) for s in servers)
                return peak_resident(proc.pid), requests
            finally:
                proc.kill()
                proc.wait()
    finally:
        release.set()
        for srv in servers:
            srv.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "webkeep"))
    ap.add_argument("--settle", type=float, default=5.0, help="seconds the capture waits before the figure")
    args = ap.parse_args()
    print("%-36s %9s %14s" % ("bodies", "requests", "peak RSS MB"))
    rows = (("6 x 5 hosts, 64 MB of zeros, gzip", gzip_zeros(64 * MIB), [("Content-Encoding", "gzip")]),
            ("6 x 5 hosts, 8 MB plain", b"\x89PNG" + bytes(8 * MIB - 4), []))
    for name, body, headers in rows:
        peak, requests = run_once(args.binary, body, headers, args.settle)
        print("%-36s %9d %14.1f" % (name, requests, peak / MIB))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
