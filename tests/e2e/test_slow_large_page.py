"""Large pages through the real binary: a page of more than 50 MB from a loopback
server comes back whole and readable, and a local page of 100 MB is captured with no
more than one copy of its text held beside another at any time: its peak resident
memory stays under twice its archive. They take long (longer still under the
sanitizers), so ctest labels them "slow": `ctest -LE slow` leaves them out.
"""
import binascii
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from test_capture_http import all_defects  # noqa: E402
from webkeep_run import built_with_address_sanitizer, capture, needs_binary, read_archive  # noqa: E402

MIB = 1024 * 1024
# A 1x1 GIF, the big page's one image.
DOT_GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
           b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


@needs_binary
class LargePageTest(unittest.TestCase):
    def test_fifty_megabyte_page_is_captured(self):
        line = b"<p class=\"x\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n"
        big = b"<html><head><title>big</title></head><body>" + line * 700000 + b"</body></html>"
        self.assertGreater(len(big), 50 * 1000 * 1000)
        with tempfile.TemporaryDirectory() as tmp, LoopbackServer({"/u.html": Route(big)}) as srv:
            proc, out = capture(srv.url("/u.html"), tmp)
            self.assertEqual(proc.returncode, 0, proc.stdout.decode("utf-8", "replace"))
            self.assertEqual(proc.stderr, b"")
            _, msg = read_archive(out)
            self.assertEqual(all_defects(msg), [])
            part = msg if not msg.is_multipart() else next(msg.iter_parts())
            self.assertEqual(part.get_content_type(), "text/html")
            self.assertEqual(part.get_content().count("Lorem ipsum"), 700000)

    def test_hundred_megabyte_page_peaks_under_twice_its_archive(self):
        # Paragraphs and one image, as bench/bench_big_pages.py writes them, read from
        # its file and from a loopback server. The passes over the page and the HTML
        # part may not hold the text twice over: two copies and the program itself
        # come to just over twice the archive.
        if built_with_address_sanitizer():
            self.skipTest("the peak is the point, and a sanitizer build's is not the program's "
                          "(the 50 MB page takes the same road under the sanitizers)")
        paragraph = (b"<p class=\"x\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
                     b"eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>\n")
        count = 100 * 1000 * 1000 // len(paragraph)
        page = (b"<html><head><title>big</title></head><body><img src=\"dot.gif\">\n" + paragraph * count
                + b"</body></html>\n")
        with tempfile.TemporaryDirectory() as tmp, LoopbackServer(
                {"/page.html": Route(page), "/dot.gif": Route(DOT_GIF, content_type="image/gif")}) as srv:
            path = os.path.join(tmp, "page.html")
            with open(os.path.join(tmp, "dot.gif"), "wb") as f:
                f.write(DOT_GIF)
            with open(path, "wb") as f:
                f.write(page)
            for road, url in (("local file", path), ("loopback", srv.url("/page.html"))):
                with self.subTest(road):
                    proc, out = capture(url, tmp, "o.mht", "res-" + road.replace(" ", "-"), timeout=600,
                                        measure_peak=True)
                    self.assertEqual(proc.returncode, 0, proc.text)
                    self.assertEqual(proc.stderr, b"")
                    archive = os.path.getsize(out)
                    with open(out, "rb") as f:
                        whole = f.read()
                    # The page's text and its image are in the archive.
                    self.assertGreater(archive, 100 * 1000 * 1000)
                    self.assertIn(b"Content-Type: image/gif", whole)
                    self.assertEqual(binascii.a2b_qp(whole).count(b"Lorem ipsum"), count)
                    del whole
                    os.remove(out)
                    self.assertLess(proc.peak, 2 * archive,
                                    "peak %.1f MiB, archive %.1f MiB" % (proc.peak / MIB, archive / MIB))


if __name__ == "__main__":
    unittest.main()
