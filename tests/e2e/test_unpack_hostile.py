"""-unpack against hostile pages: it never writes over the archive it unpacks, the
HTML file it writes or a dot-file; a parts folder that is a symbolic link is refused;
references keep the case of their path."""

import os
import re
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import BinaryTest, FAILED_EXIT, capture  # noqa: E402

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
       b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def refs(html):
    return re.findall(rb'src="([^"]*)"', html)


class UnpackHostileTest(BinaryTest):
    def test_archive_html_and_dot_files_are_never_replaced(self):
        # With -unpack=. the part files go into the resources folder, beside the
        # archive; the page names the archive, the HTML file, a dot-file and an
        # ordinary file.
        res = os.path.join(self.tmp, "res")
        os.mkdir(res)
        for name, body in ((".bashrc", b"keep me"), ("notes.txt", b"old notes")):
            with open(os.path.join(res, name), "wb") as f:
                f.write(body)
        names = ["o.mht", "default.html", ".bashrc", "notes.txt"]
        routes = {"/index.html": Route(b"<html><head></head><body><p>hostile</p>" + b"".join(
            b'<iframe src="%s"></iframe>' % n.encode() for n in names) + b"</body></html>")}
        for k, n in enumerate(names):
            routes["/" + n] = Route(b"<html><body>frame %d</body></html>" % k)
        with LoopbackServer(routes) as srv:
            r, out = capture(srv.url("/index.html"), self.tmp, out="res/o.mht", args=["-unpack=."], env={})
        self.assertEqual(r.returncode, 0, r.text)
        with open(out, "rb") as f:
            archive = f.read()
        self.assertIn(b"multipart/related", archive[:400])
        self.assertIn(b"hostile", archive)
        with open(os.path.join(res, ".bashrc"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        self.assertIn(b"<p>hostile</p>", html)
        # Every image reference reaches a file holding that image; an ordinary file
        # of the same name is replaced, as the README says.
        got = refs(html)
        self.assertEqual(len(got), 4, html)
        for k, ref in enumerate(got):
            name = urllib.parse.unquote(ref.decode())
            self.assertFalse(os.path.basename(name).startswith("."), ref)
            with open(os.path.join(res, name), "rb") as f:
                self.assertIn(b"frame %d" % k, f.read(), ref)
        self.assertEqual(got[3], b"./notes.txt")
        self.assertNotIn(got[0], (b"./o.mht", b"o.mht"))

    def test_parts_folder_that_is_a_link_is_refused(self):
        res = os.path.join(self.tmp, "res")
        os.mkdir(res)
        os.symlink(".", os.path.join(res, "parts"))
        routes = {"/index.html": Route(b'<html><head></head><body><p>page</p><img src="default.html"></body></html>'),
                  "/default.html": Route(GIF, content_type="image/gif")}
        with LoopbackServer(routes) as srv:
            r, out = capture(srv.url("/index.html"), self.tmp, args=["-unpack=parts"], env={})
        self.assertEqual(r.returncode, FAILED_EXIT, r.text)
        self.assertIn("The parts folder is a symbolic link; nothing is unpacked.", r.text)
        self.assertFalse(os.path.exists(os.path.join(res, "default.html")))
        self.assertTrue(os.path.islink(os.path.join(res, "parts")))

    def test_references_keep_the_case_of_their_path(self):
        routes = {"/index.html": Route(b'<html><head></head><body><img src="a.gif"><img src="A.gif"></body></html>'),
                  "/a.gif": Route(GIF + b"lower", content_type="image/gif"),
                  "/A.gif": Route(GIF + b"upper", content_type="image/gif")}
        with LoopbackServer(routes) as srv:
            r, _ = capture(srv.url("/index.html"), self.tmp, args=["-unpack=parts"], env={})
        self.assertEqual(r.returncode, 0, r.text)
        res = os.path.join(self.tmp, "res")
        with open(os.path.join(res, "default.html"), "rb") as f:
            got = refs(f.read())
        self.assertEqual(len(got), 2)
        bodies = []
        for ref in got:
            with open(os.path.join(res, urllib.parse.unquote(ref.decode())), "rb") as f:
                bodies.append(f.read())
        self.assertEqual(bodies, [GIF + b"lower", GIF + b"upper"])


if __name__ == "__main__":
    unittest.main()
