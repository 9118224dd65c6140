"""A page of more than 50 MB captured through the real binary from a loopback
server: the archive comes back whole and readable. It takes long (longer still under
the sanitizers), so ctest labels it "slow": `ctest -LE slow` leaves it out.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from test_capture_http import all_defects  # noqa: E402
from webkeep_run import capture, needs_binary, read_archive  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
