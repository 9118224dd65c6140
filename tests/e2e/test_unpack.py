"""Capture a page from a loopback server, then unpack the archive with -unpack:
default.html in the resources folder, one file per part in the parts folder, and
every reference to a part pointing at a file that holds the part's bytes."""

import email
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
from email import policy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from page_server import PageServer, Route  # noqa: E402

WEBKEEP = os.environ.get("WEBKEEP", "webkeep")

GIF_A = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
         b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
GIF_B = GIF_A[:-1] + b"\x00;"
GIF_CON = GIF_A + b"\x00con"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256))


def run(args, cwd):
    p = subprocess.run([WEBKEEP] + list(args), cwd=cwd, env={}, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr


def references(html):
    """Every double-quoted src/href/background value of the HTML."""
    return re.findall(rb'(?:src|href|background)="([^"]*)"', html, flags=re.I)


def resource_parts(mht_path):
    with open(mht_path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    return [p for p in msg.iter_parts() if p.get_content_type() != "text/html"]


class UnpackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="webkeep_e2e_unpack_")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def capture(self, routes, unpack, page="/index.html"):
        with PageServer(routes) as srv:
            rc, out, err = run(["-url=" + srv.url(page), "-out=" + os.path.join(self.dir, "page.mht"),
                                "-resources=" + os.path.join(self.dir, "res"), "-unpack=" + unpack], self.dir)
        self.assertEqual(rc, 0, out.decode("utf-8", "replace"))
        self.assertEqual(err, b"")
        return os.path.join(self.dir, "res")

    def test_round_trip(self):
        page = (b'<html><head><title>t</title></head><body>\n'
                b'<img src="img/a.gif"><img src="img/b.png">\n'
                b'<img src="other/a.gif"><img src="img/con.gif">\n'
                b'<p>hello</p></body></html>\n')
        routes = {
            "/index.html": Route(page),
            "/img/a.gif": Route(GIF_A, content_type="image/gif"),
            "/img/b.png": Route(PNG, content_type="image/png"),
            "/other/a.gif": Route(GIF_B, content_type="image/gif"),
            "/img/con.gif": Route(GIF_CON, content_type="image/gif"),
        }
        res = self.capture(routes, "parts")
        html_path = os.path.join(res, "default.html")
        with open(html_path, "rb") as f:
            html = f.read()
        self.assertIn(b"hello", html)
        self.assertNotIn(b"\n", html.replace(b"\r\n", b""), "line ends are CR LF")

        parts_dir = os.path.join(res, "parts")
        files = sorted(os.listdir(parts_dir))
        self.assertEqual(len(files), len(resource_parts(os.path.join(self.dir, "page.mht"))))
        self.assertEqual(len(files), 4)
        self.assertIn("_con.gif", files)

        # Every image reference resolves to a part file holding the original bytes.
        expected = {GIF_A, PNG, GIF_B, GIF_CON}
        seen = set()
        for ref in references(html):
            if not ref.startswith(b"parts/"):
                continue
            path = os.path.join(res, urllib.parse.unquote(ref.decode("utf-8")))
            self.assertTrue(os.path.isfile(path), ref)
            with open(path, "rb") as f:
                seen.add(f.read())
        self.assertEqual(seen, expected)
        self.assertEqual(references(html).count(b"parts/_con.gif"), 1)
        # Nothing but default.html, the cache entries and the parts folder in res.
        for name in os.listdir(res):
            self.assertTrue(name == "default.html" or name == "parts" or name.endswith(".dat"), name)

    def test_absolute_unpack_folder(self):
        routes = {
            "/index.html": Route(b'<html><head></head><body><img src="a.gif"></body></html>'),
            "/a.gif": Route(GIF_A, content_type="image/gif"),
        }
        parts = os.path.join(self.dir, "abs", "parts")
        res = self.capture(routes, parts)
        with open(os.path.join(parts, "a.gif"), "rb") as f:
            self.assertEqual(f.read(), GIF_A)
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        self.assertIn(b'src="file://' + os.path.join(parts, "a.gif").encode() + b'"', html)

    def test_declared_charset_is_kept(self):
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
                '</head><body>caf\u00e9 \u20ac</body></html>').encode("windows-1252")
        res = self.capture({"/index.html": Route(page, content_type="text/html; charset=windows-1252")}, "parts")
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        self.assertIn("caf\u00e9 \u20ac".encode("windows-1252"), html)
        self.assertIn(b"charset=windows-1252", html)


if __name__ == "__main__":
    unittest.main()
