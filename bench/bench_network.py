#!/usr/bin/env python3
"""Capture time on a network where round trips, not CPU, decide.

Three loopback servers (127.0.0.1, 127.0.0.2, 127.0.0.3) answer every request after
a set delay, with the whole response in one write on a TCP_NODELAY socket, as a site
that far away does. A page on the first host names N resources spread over the three:
style sheets that import style sheets, the images those sheets name as backgrounds,
and images in the page. For each page size and delay the benchmark runs webkeep once
with a fresh resources folder (so nothing comes from the disk cache) and prints the
capture time, the requests and connections the servers saw, and the sequential
figure: the time at no delay plus one delay per request, which is what fetching one
resource after another costs.

    python3 bench/bench_network.py [--binary build/webkeep] [--sizes 25,100,300]
                                   [--delays 0,20,50]

Never run as a test: it prints figures.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOSTS = ("127.0.0.1", "127.0.0.2", "127.0.0.3")

# The smallest valid PNG (1x1, transparent), so sniffing types every image part.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


class DelayingServer:
    """HTTP/1.1 with keep-alive: reads a request, waits the delay, answers in one write."""

    def __init__(self, host, files, delay):
        self.files = files
        self.delay = delay
        self.connections = 0
        self.requests = []
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.host = host
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def stop(self):
        self.running = False
        self.sock.close()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                head, buf = buf.split(b"\r\n\r\n", 1)
                path = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
                with self.lock:
                    self.requests.append(path)
                if self.delay:
                    time.sleep(self.delay)
                body, ctype = self.files.get(path, (b"not found", "text/plain"))
                status = "200 OK" if path in self.files else "404 Not Found"
                conn.sendall(("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                              "Cache-Control: max-age=3600\r\n\r\n" % (status, ctype, len(body))).encode()
                             + body)
        except OSError:
            pass
        finally:
            conn.close()


def make_site(servers, n):
    """The files of each server for a page of n resources: groups of five (a linked
    sheet, the sheet it imports, the background image that one names, two images)."""
    tables = [dict() for _ in servers]
    links, imgs = [], []
    for g in range(max(1, n // 5)):
        a, b, c = servers[g % 3], servers[(g + 1) % 3], servers[(g + 2) % 3]
        ta, tb, tc = tables[g % 3], tables[(g + 1) % 3], tables[(g + 2) % 3]
        inner, bg = "/css/inner%d.css" % g, "/img/bg%d.png" % g
        tb[inner] = ((".c%d{background-image:url(%s)}\n" % (g, c.url(bg))).encode(), "text/css")
        tc[bg] = (PNG, "image/png")
        outer = "/css/outer%d.css" % g
        ta[outer] = (('@import url("%s");\n.o%d{color:#123}\n' % (b.url(inner), g)).encode(), "text/css")
        links.append('<link rel="stylesheet" type="text/css" href="%s">' % a.url(outer))
        for k in range(2):
            s = servers[(g + k) % 3]
            path = "/img/i%d_%d.png" % (g, k)
            tables[(g + k) % 3][path] = (PNG, "image/png")
            imgs.append('<img src="%s" class="c%d" alt="">' % (s.url(path), g))
    page = ("<html><head><title>bench</title>%s</head><body><p>%d resources</p>%s</body></html>"
            % ("".join(links), n, "".join(imgs))).encode()
    tables[0]["/page.html"] = (page, "text/html; charset=utf-8")
    return tables


def run_once(binary, n, delay):
    servers = [DelayingServer(h, {}, delay / 1000.0) for h in HOSTS]
    try:
        for srv, table in zip(servers, make_site(servers, n)):
            srv.files.update(table)
        with tempfile.TemporaryDirectory() as tmp:
            start = time.monotonic()
            proc = subprocess.run([binary, "-url=" + servers[0].url("/page.html"),
                                   "-out=" + os.path.join(tmp, "o.mht"),
                                   "-resources=" + os.path.join(tmp, "res")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            elapsed = time.monotonic() - start
        if proc.returncode != 0:
            sys.exit("webkeep failed (%d):\n%s" % (proc.returncode, proc.stdout.decode("utf-8", "replace")))
        requests = sum(len(s.requests) for s in servers)
        connections = sum(s.connections for s in servers)
        paths = [(s.host, p) for s in servers for p in s.requests]
        twice = len(paths) - len(set(paths))
        return elapsed, requests, connections, twice
    finally:
        for s in servers:
            s.stop()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "webkeep"))
    ap.add_argument("--sizes", default="25,100,300")
    ap.add_argument("--delays", default="0,20,50")
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    delays = [int(x) for x in args.delays.split(",")]
    print("%9s %9s %10s %9s %12s %14s %8s" % ("resources", "delay ms", "time s", "requests",
                                               "connections", "sequential s", "speed-up"))
    for n in sizes:
        base = None
        for d in delays:
            elapsed, requests, connections, twice = run_once(args.binary, n, d)
            if base is None or d == 0:
                base = elapsed if d == 0 else None
            sequential = (base if base is not None else 0.0) + requests * d / 1000.0
            print("%9d %9d %10.3f %9d %12d %14.3f %7.1fx%s" % (
                n, d, elapsed, requests, connections, sequential, sequential / elapsed,
                "  (%d requested twice)" % twice if twice else ""))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
