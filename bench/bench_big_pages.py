#!/usr/bin/env python3
"""Time and peak memory of big pages: webkeep against wget -p -k.

Writes plain pages of 10, 40 and 100 MB (paragraphs of text and one image) into a
temporary folder and captures each with `webkeep`, as a local file and from a
loopback server (`python3 -m http.server` on 127.0.0.1), and fetches each with
`wget -p -k` from the same server when wget is installed. For every run it prints the
wall-clock time, the peak resident memory and, for webkeep, the archive's size and the
peak's ratio to it; then how much longer the largest page took than the smallest
against how much larger it is. A capture that is linear in the page's size takes
about 10x as long for 100 MB as for 10 MB, and its peak stays under twice its archive.

    python3 bench/bench_big_pages.py [--binary build/webkeep] [--sizes 10,40,100]
                                     [--runs 3]

The figure of each run is the median of --runs runs. Never run as a test: it prints
figures. It needs about three times the largest page in free space under $TMPDIR.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PARAGRAPH = (b"<p class=\"x\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
             b"eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>\n")
# A small GIF, the page's one image.
IMAGE = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
         b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def write_page(folder, megabytes):
    """A page of about that many megabytes of paragraphs, with one image; its file name."""
    name = "page%d.html" % megabytes
    head = b"<html><head><title>big</title></head><body><img src=\"dot.gif\">\n"
    count = megabytes * 1000 * 1000 // len(PARAGRAPH)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(head)
        block = PARAGRAPH * 10000
        for _ in range(count // 10000):
            f.write(block)
        f.write(PARAGRAPH * (count % 10000))
        f.write(b"</body></html>\n")
    return name


def measured(cmd, cwd, ok_codes=(0,)):
    """Wall-clock seconds and peak resident bytes of one run."""
    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in ok_codes:
        sys.exit("%s failed (%d)" % (" ".join(cmd), code))
    return elapsed, usage.ru_maxrss * 1024


def run_webkeep(binary, url, work):
    """(seconds, peak bytes, archive bytes) of one capture into a fresh folder."""
    folder = tempfile.mkdtemp(dir=work)
    try:
        out = os.path.join(folder, "o.mht")
        secs, peak = measured([binary, "-url=" + url, "-out=" + out, "-resources=" + os.path.join(folder, "res")],
                              folder)
        return secs, peak, os.path.getsize(out)
    finally:
        shutil.rmtree(folder)


def run_wget(url, work):
    folder = tempfile.mkdtemp(dir=work)
    try:
        # 8: some requisite was missing on the server; the rest was still fetched.
        secs, peak = measured(["wget", "-p", "-k", "-q", "-P", folder, url], folder, (0, 8))
        return secs, peak, 0
    finally:
        shutil.rmtree(folder)


def median_run(runs, once):
    results = [once() for _ in range(runs)]
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results), results[0][2])


def start_server(root):
    proc = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                             "--directory", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    digits = "".join(ch if ch.isdigit() else " " for ch in line).split()
    # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    if len(digits) < 5:
        proc.kill()
        sys.exit("server did not start: %r" % line)
    return proc, int(digits[4])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "webkeep"))
    ap.add_argument("--sizes", default="10,40,100", help="page sizes in MB")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    sizes = [int(s) for s in args.sizes.split(",") if s]
    wget = shutil.which("wget")
    if not wget:
        print("wget not found: webkeep alone")

    with tempfile.TemporaryDirectory(prefix="webkeep_bench_big_") as work:
        pages = os.path.join(work, "pages")
        os.mkdir(pages)
        with open(os.path.join(pages, "dot.gif"), "wb") as f:
            f.write(IMAGE)
        names = {mb: write_page(pages, mb) for mb in sizes}
        server, port = start_server(pages)
        try:
            print("median of %d runs; peak = peak resident memory, ratio = peak / archive" % args.runs)
            print("%-6s %-22s %9s %10s %11s %6s" % ("page", "run", "seconds", "peak MiB", "archive MiB", "ratio"))
            times = {}
            for mb in sizes:
                path = os.path.join(pages, names[mb])
                url = "http://127.0.0.1:%d/%s" % (port, names[mb])
                runs = [("webkeep, local file", lambda: run_webkeep(binary, path, work)),
                        ("webkeep, loopback", lambda: run_webkeep(binary, url, work))]
                if wget:
                    runs.append(("wget -p -k, loopback", lambda: run_wget(url, work)))
                for label, once in runs:
                    secs, peak, archive = median_run(args.runs, once)
                    times.setdefault(label, {})[mb] = secs
                    ratio = "%6.2f" % (peak / archive) if archive else "%6s" % "-"
                    archive_mib = "%11.1f" % (archive / 1048576.0) if archive else "%11s" % "-"
                    print("%-6s %-22s %9.2f %10.1f %s %s" % ("%d MB" % mb, label, secs, peak / 1048576.0,
                                                             archive_mib, ratio))
                    sys.stdout.flush()
            if len(sizes) > 1:
                small, large = sizes[0], sizes[-1]
                print("time of %d MB / time of %d MB (the pages' sizes: %.1fx):" % (large, small, large / small))
                for label, by_size in times.items():
                    print("  %-22s %.1fx" % (label, by_size[large] / by_size[small]))
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
