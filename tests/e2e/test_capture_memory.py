"""Memory of a capture of large parts, through the real binary: the peak resident
memory of the child stays within about twice the archive it writes, and the parts
come back byte for byte through an independent reader (GMime).

The images are files the test generates beside a local page, so the figures are
those of holding and writing parts, not of a server. The style sheets come from a
loopback server and are taken into the page's HTML part.
"""
import hashlib
import json
import os
import quopri
import re
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import deadlines  # noqa: E402
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import WEBKEEP, BinaryTest, built_with_address_sanitizer, capture  # noqa: E402

MIB = 1024 * 1024
# What the program holds whatever it captures (code, libraries, buffers).
PROGRAM = 64 * MIB
GMIME_CHECK = os.environ.get("WEBKEEP_GMIME_CHECK", "")


def write_image(path, size, seed):
    """A PNG signature and size - 8 bytes of a pattern of its own; its sha256."""
    block = hashlib.sha256(b"seed %d" % seed).digest() * (MIB // 32)
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        head = b"\x89PNG\r\n\x1a\n"
        f.write(head)
        digest.update(head)
        left = size - len(head)
        while left > 0:
            piece = block[:left]
            f.write(piece)
            digest.update(piece)
            left -= len(piece)
    return digest.hexdigest()


def gzip_zeros(total):
    """gzip of total zero bytes, made a block at a time: about a thousandth of total."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(MIB)
    pieces = [z.compress(block) for _ in range(total // MIB)]
    pieces.append(z.flush())
    return b"".join(pieces)


def peak_resident(pid):
    """The most resident memory the process has had so far, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def gmime_parts(path):
    out = subprocess.run([GMIME_CHECK, path], stdout=subprocess.PIPE, check=True, timeout=600).stdout
    return json.loads(out)


class MemoryBoundTest(BinaryTest):
    def test_large_images_peak_below_twice_the_archive(self):
        count, size = 4, 100 * MIB
        digests = {}
        tags = []
        for i in range(count):
            name = "big%d.png" % i
            digests[name] = write_image(os.path.join(self.tmp, name), size, i)
            tags.append('<img src="%s">' % name)
        page = os.path.join(self.tmp, "page.html")
        with open(page, "w") as f:
            f.write("<html><head><title>big</title></head><body>%s</body></html>" % "".join(tags))

        r, out = capture(page, self.tmp, timeout=300, measure_peak=True)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(r.stderr, b"")
        archive = os.path.getsize(out)
        self.assertGreater(archive, count * size)
        if not built_with_address_sanitizer():
            self.assertLess(r.peak, 2 * archive,
                            "peak %d MiB, archive %d MiB" % (r.peak // MIB, archive // MIB))

        if GMIME_CHECK:
            summary = gmime_parts(out)
            self.assertEqual(summary["defects"], [])
            got = {p["name"]: p["sha256"] for p in summary["parts"] if p["type"] == "image/png"}
            self.assertEqual(got, digests)

    def test_large_style_sheets_peak_about_twice_the_archive(self):
        count, size = 4, 25 * MIB
        routes = {}
        links = []
        for i in range(count):
            rule = b".k%d { color: red; margin: 0 }\n" % i
            routes["/s%d.css" % i] = Route(rule * (size // len(rule)), content_type="text/css")
            links.append('<link rel="stylesheet" href="s%d.css">' % i)
        page = "<html><head><title>t</title>%s</head><body>x</body></html>" % "".join(links)
        routes["/p.html"] = Route(page.encode())
        with LoopbackServer(routes) as srv:
            r, out = capture(srv.url("/p.html"), self.tmp, timeout=300, measure_peak=True)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(r.stderr, b"")
        archive = os.path.getsize(out)
        self.assertGreater(archive, count * size)
        with open(out, "rb") as f:
            text = quopri.decodestring(f.read())
        for i in range(count):
            self.assertEqual(text.count(b".k%d { color: red; margin: 0 }" % i), size // len(b".k0 { color: red; margin: 0 }\n"))
        if not built_with_address_sanitizer():
            self.assertLess(r.peak, 2 * archive + PROGRAM,
                            "peak %d MiB, archive %d MiB" % (r.peak // MIB, archive // MIB))

    def test_raw_text_elements_cost_a_small_constant_each(self):
        # Pages of many small textarea and script elements, whose contents are set
        # aside while the passes run, against a twin of the same size whose elements
        # are paragraphs: setting the contents aside may not cost much per element,
        # however short they are. The peaks are the program's own (measure_peak): a
        # peak that counted this process's size would flatter the ratio.
        head = "<html><head><title>t</title></head><body>\n"
        rows = {
            # name: (pieces, elements, a piece of the page, its piece in the twin)
            # 400,000 elements of eight characters, textarea and script in turn.
            "alternate": (400000, 400000,
                          lambda i: "<script>v%07d</script>" % i if i % 2 else "<textarea>t%07d</textarea>" % i,
                          lambda i: "<p>p%07d</p>" % i),
            # 400,000 pairs of elements of one character each (800,000 elements).
            "pairs": (400000, 800000, lambda i: "<textarea>t</textarea><script>s</script>",
                      lambda i: "<p>t</p><p>s</p>"),
        }
        for row, (count, elements, raw_piece, plain_piece) in rows.items():
            with self.subTest(row=row):
                pages = {name: os.path.join(self.tmp, "%s-%s.html" % (row, name)) for name in ("raw", "plain")}
                with open(pages["raw"], "w") as raw_page, open(pages["plain"], "w") as plain_page:
                    raw_page.write(head)
                    plain_page.write(head)
                    for i in range(count):
                        raw, plain = raw_piece(i), plain_piece(i)
                        raw_page.write(raw)
                        plain_page.write(plain + " " * (len(raw) - len(plain)))
                    raw_page.write("</body></html>")
                    plain_page.write("</body></html>")
                # Both captures first, then the archives are read: the test holds
                # as little as it can while the children run.
                runs = {name: capture(page, self.tmp, "%s-%s.mht" % (row, name), "%s-%s-res" % (row, name),
                                      timeout=300, measure_peak=True) for name, page in pages.items()}
                peaks = {}
                for name, (r, out) in runs.items():
                    self.assertEqual(r.returncode, 0, r.text)
                    self.assertEqual(r.stderr, b"")
                    peaks[name] = r.peak
                    with open(out, "rb") as f:
                        text = quopri.decodestring(f.read())
                    # Every element comes back as written.
                    found = sum(1 for _ in re.finditer(rb"<textarea>t\d*</textarea>|<script>[sv]\d*</script>", text))
                    self.assertEqual(found, elements if name == "raw" else 0)
                    del text
                    os.remove(out)
                # Measured as the program's own peak, the pairs page peaked at
                # 1.55x its twin (70 MiB against 45) while the scripts' buffer was
                # made beside both rooms of the passes. Since the passes change the
                # page where it lies, both are leaner, 45 MiB against 31 (1.45x): the
                # twin holds its text once, the pairs page its text with the
                # placeholders and, for a while, its scripts set aside. The bound
                # leaves little room: a cost per element come back, or a second
                # page-sized buffer, fails it.
                if not built_with_address_sanitizer():
                    self.assertLessEqual(peaks["raw"], 1.5 * peaks["plain"],
                                         "raw-text page %d MiB, plain page %d MiB"
                                         % (peaks["raw"] // MIB, peaks["plain"] // MIB))


class HeldAheadMemoryTest(BinaryTest):
    def test_compressed_bodies_fetched_ahead_stay_near_the_cap_while_the_capture_waits(self):
        # 5 hosts x 6 images of 64 MB of zeros sent gzip-encoded (about 65 KB each on
        # the wire); the first image stalls, so the others are fetched ahead while the
        # capture waits for it. The cap on bodies held ahead counts decoded bytes, so
        # resident memory stays near it however far each body would inflate.
        hosts, per_host, size = 5, 6, 64 * MIB
        body = gzip_zeros(size)
        release = threading.Event()

        def stalled(path, query, n):
            release.wait(deadlines.seconds(120))
            return Route(body, content_type="image/png", headers=[("Content-Encoding", "gzip")])

        servers = [LoopbackServer() for _ in range(hosts)]
        tags = []
        for k in range(per_host):
            for h, srv in enumerate(servers):
                path = "/i%d.png" % k
                srv.routes[path] = Route(body, content_type="image/png", headers=[("Content-Encoding", "gzip")])
                tags.append('<img src="%s">' % srv.url(path))
        servers[0].routes["/i0.png"] = stalled
        servers[0].routes["/p.html"] = Route(("<html><body>%s</body></html>" % "".join(tags)).encode())
        for srv in servers:
            srv.start()
            self.addCleanup(srv.stop)
        self.addCleanup(release.set)

        proc = subprocess.Popen([WEBKEEP, "-url=" + servers[0].url("/p.html"), "-out=" + os.path.join(self.tmp, "o.mht"),
                                 "-resources=" + os.path.join(self.tmp, "res")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        # Most of the images are asked for ahead (at most 23 transfers at once); then
        # a while for their bodies to arrive and be held.
        end = time.monotonic() + deadlines.seconds(60)
        while sum(len(srv.requests_for("/i%d.png" % k)) for srv in servers for k in range(per_host)) < 20:
            self.assertIsNone(proc.poll(), "the capture ended before fetching ahead")
            self.assertLess(time.monotonic(), end, "images not asked for ahead")
            time.sleep(0.05)
        time.sleep(deadlines.seconds(3))
        self.assertIsNone(proc.poll())
        peak = peak_resident(proc.pid)
        if not built_with_address_sanitizer():
            self.assertLess(peak, 150 * MIB, "peak %d MiB while the capture waits" % (peak // MIB))


if __name__ == "__main__":
    unittest.main()
