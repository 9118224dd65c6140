#!/usr/bin/env python3
"""Capture time of small pages against wget -p -k, on loopback servers.

Serves the Python documentation set of Debian's python3.11-doc package from two
servers on 127.0.0.1: `python3 -m http.server` (HTTP/1.0, one connection per request)
and a keep-alive server (HTTP/1.1, connections kept open). For each page and server
it runs, interleaved and alternating which goes first, `webkeep` with a fresh
-resources folder (so nothing comes from its disk cache) and `wget -p -k` into a fresh
folder, many times each, and prints the medians and their ratio (webkeep / wget), of
the wall-clock time and of the CPU time (user and system), which a busy machine
disturbs less.
Timings on loopback swing by tens of milliseconds from run to run, so only the
medians of interleaved runs are worth comparing. It also prints the median time of
`webkeep -help` against `wget --version`: what starting each process costs.

    python3 bench/bench_small_pages.py [--binary build/webkeep] [--runs 25]
                                       [--pages library/json.html,...]

Never run as a test: it prints figures. Without the documentation set (apt-get install
python3.11-doc) or wget it says so and stops.
"""
import argparse
import http.server
import os
import resource
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import time

DOC_ROOT = "/usr/share/doc/python3.11/html"
PAGES = ("library/json.html", "tutorial/index.html", "library/turtle.html")


class KeepAliveHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The header and the body go out in separate writes: without this each response
    # on a kept connection would wait for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass


class KeepAliveServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve_keepalive(root):
    """The keep-alive server, run as a process of its own: prints its port, serves."""
    handler = lambda *a, **k: KeepAliveHandler(*a, directory=root, **k)
    srv = KeepAliveServer(("127.0.0.1", 0), handler)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


def start_server(cmd):
    """Starts a server process that names its port on its first line of output."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    digits = "".join(ch if ch.isdigit() else " " for ch in line).split()
    # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ...", or the bare port.
    port = int(digits[4]) if len(digits) > 4 else int(digits[0]) if digits else 0
    if not port:
        proc.kill()
        sys.exit("server did not start: %r" % line)
    return proc, port


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, check_ok):
    """Wall-clock and CPU seconds (user and system) of one run of a command."""
    cpu = cpu_seconds()
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    elapsed = time.monotonic() - start
    cpu = cpu_seconds() - cpu
    if not check_ok(proc.returncode):
        sys.exit("%s failed (%d):\n%s" % (cmd[0], proc.returncode, proc.stdout.decode("utf-8", "replace")[-2000:]))
    return elapsed, cpu


def run_webkeep(binary, url):
    with tempfile.TemporaryDirectory() as tmp:
        return timed([binary, "-url=" + url, "-out=" + os.path.join(tmp, "o.mht"),
                      "-resources=" + os.path.join(tmp, "res")], lambda rc: rc == 0)


def run_wget(url):
    with tempfile.TemporaryDirectory() as tmp:
        # 8: a requisite the server does not have (a 404); the rest was still fetched.
        return timed(["wget", "-p", "-k", "-q", "-P", tmp, url], lambda rc: rc in (0, 8))


def median_ms(runs, which=0):
    return 1000.0 * statistics.median(r[which] for r in runs)


def row(label, a, b):
    """Wall-clock medians and their ratio, then the CPU-time medians and theirs."""
    wall, cpu = median_ms(a) / median_ms(b), median_ms(a, 1) / median_ms(b, 1)
    print("%-32s %8.1f %8.1f %6.2fx %8.1f %8.1f %6.2fx" % (label, median_ms(a), median_ms(b), wall,
                                                         median_ms(a, 1), median_ms(b, 1), cpu))
    sys.stdout.flush()
    return wall


def header(label):
    print("%-32s %8s %8s %7s %8s %8s %7s" % (label, "webkeep", "wget", "ratio", "cpu wk", "cpu wget", "ratio"))


def compare(runs, first, second):
    """Interleaved runs of two commands, alternating which goes first; the times of each."""
    a, b = [], []
    for i in range(runs):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "webkeep"))
    ap.add_argument("--runs", type=int, default=25)
    ap.add_argument("--pages", default=",".join(PAGES))
    ap.add_argument("--serve-keepalive", metavar="ROOT", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve_keepalive:
        serve_keepalive(args.serve_keepalive)
        return
    pages = [p for p in args.pages.split(",") if p]
    missing = [p for p in pages if not os.path.isfile(os.path.join(DOC_ROOT, p))]
    if missing:
        print("skipped: %s not found (apt-get install python3.11-doc)" % os.path.join(DOC_ROOT, missing[0]))
        return
    if not shutil.which("wget"):
        print("skipped: wget not found")
        return
    binary = os.path.abspath(args.binary)

    print("%d interleaved runs each; medians in ms of the wall-clock time, then of the CPU time" % args.runs)
    a, b = compare(args.runs, lambda: timed([binary, "-help"], lambda rc: True),
                   lambda: timed(["wget", "--version"], lambda rc: rc == 0))
    header("process start")
    row("(webkeep -help, wget --version)", a, b)

    servers = (
        ("http.server", [sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                         "--directory", DOC_ROOT]),
        ("keep-alive", [sys.executable, "-u", os.path.abspath(__file__), "--serve-keepalive", DOC_ROOT]),
    )
    ratios = {}
    for name, cmd in servers:
        proc, port = start_server(cmd)
        try:
            header(name)
            for page in pages:
                url = "http://127.0.0.1:%d/%s" % (port, page)
                # One of each first, so that the page files sit in the page cache.
                run_webkeep(binary, url)
                run_wget(url)
                a, b = compare(args.runs, lambda: run_webkeep(binary, url), lambda: run_wget(url))
                ratios.setdefault(page, []).append(row(page, a, b))
        finally:
            proc.kill()
            proc.wait()
    print("wall-clock ratios webkeep/wget (http.server, keep-alive):")
    for page in pages:
        print("  %-32s %s" % (page, ", ".join("%.2fx" % r for r in ratios[page])))


if __name__ == "__main__":
    main()
