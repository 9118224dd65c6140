"""Capture a page from a loopback server, then unpack the archive with -unpack:
default.html in the resources folder, one file per part in the parts folder, and
every reference to a part pointing at a file that holds the part's bytes."""

import email
import os
import re
import subprocess
import sys
import unittest
import urllib.parse
from email import policy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from browser import Browser, chromium_path  # noqa: E402
from images import png  # noqa: E402
from webkeep_run import BinaryTest, built_with_address_sanitizer, capture  # noqa: E402


GIF_A = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
         b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
GIF_B = GIF_A[:-1] + b"\x00;"
GIF_CON = GIF_A + b"\x00con"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256))


def references(html):
    """Every double-quoted src/href/background value of the HTML."""
    return re.findall(rb'(?:src|href|background)="([^"]*)"', html, flags=re.I)


def resource_parts(mht_path):
    with open(mht_path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    return [p for p in msg.iter_parts() if p.get_content_type() != "text/html"]


def capture_unpacked(test, workdir, routes, unpack, page="/index.html"):
    """Serves routes, captures page into workdir/page.mht and unpacks it into
    workdir/res/unpack; asserts the run succeeded and returns workdir/res."""
    with LoopbackServer(routes) as srv:
        r, _ = capture(srv.url(page), workdir, out="page.mht", args=["-unpack=" + unpack], env={})
    test.assertEqual(r.returncode, 0, r.text)
    test.assertEqual(r.stderr, b"")
    return os.path.join(workdir, "res")


class UnpackTest(BinaryTest):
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
        res = capture_unpacked(self, self.tmp, routes, "parts")
        html_path = os.path.join(res, "default.html")
        with open(html_path, "rb") as f:
            html = f.read()
        self.assertIn(b"hello", html)
        self.assertNotIn(b"\n", html.replace(b"\r\n", b""), "line ends are CR LF")

        parts_dir = os.path.join(res, "parts")
        files = sorted(os.listdir(parts_dir))
        self.assertEqual(len(files), len(resource_parts(os.path.join(self.tmp, "page.mht"))))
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
        parts = os.path.join(self.tmp, "abs", "parts")
        res = capture_unpacked(self, self.tmp, routes, parts)
        with open(os.path.join(parts, "a.gif"), "rb") as f:
            self.assertEqual(f.read(), GIF_A)
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        self.assertIn(b'src="file://' + os.path.join(parts, "a.gif").encode() + b'"', html)

    def test_declared_charset_is_kept(self):
        page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
                '</head><body>caf\u00e9 \u20ac</body></html>').encode("windows-1252")
        routes = {"/index.html": Route(page, content_type="text/html; charset=windows-1252")}
        res = capture_unpacked(self, self.tmp, routes, "parts")
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        self.assertIn("caf\u00e9 \u20ac".encode("windows-1252"), html)
        self.assertIn(b"charset=windows-1252", html)




@unittest.skipUnless(chromium_path(), "no Chromium")
class UnpackedPageInBrowserTest(BinaryTest):
    """Every reference the unpacker writes reaches its file in a browser, whatever the
    part's name, the parts folder's name and the page's charset."""

    def test_every_image_loads(self):
        img = png(3, 2)
        w1252 = "text/html; charset=windows-1252"
        meta = '<meta http-equiv="Content-Type" content="%s">'
        cases = [
            # A name outside ASCII in a page written in windows-1252.
            ("non-ASCII name, windows-1252 page", "parts",
             ("<html><head>" + meta % w1252 + '</head><body><img src="gr\u00fc\u00df.png"></body></html>')
             .encode("windows-1252"), w1252, {"/gr%c3%bc%c3%9f.png": img}),
            # A name that holds what reads as a character reference.
            ("name with &copy", "parts", b'<html><head></head><body><img src="x&copy.png"></body></html>',
             "text/html", {"/x&copy.png": img}),
            # Parts folders whose names hold a blank and '#', or '?'.
            ("parts folder with blank and #", "my #parts",
             b'<html><head></head><body><img src="a.png"><img src="b%20c.png"></body></html>',
             "text/html", {"/a.png": img, "/b%20c.png": img}),
            ("parts folder with ?", "p?x", b'<html><head></head><body><img src="a.png"></body></html>',
             "text/html", {"/a.png": img}),
        ]
        with Browser() as browser:
            for what, parts, page, ctype, resources in cases:
                with self.subTest(what):
                    for name in os.listdir(self.tmp):
                        subprocess.run(["rm", "-rf", os.path.join(self.tmp, name)], check=True)
                    routes = {"/index.html": Route(page, content_type=ctype)}
                    for path, body in resources.items():
                        routes[path] = Route(body, content_type="image/png")
                    res = capture_unpacked(self, self.tmp, routes, parts)
                    shown = browser.open(os.path.join(res, "default.html"))
                    self.assertEqual(len(shown["images"]), len(resources), shown)
                    for image in shown["images"]:
                        self.assertGreater(image["width"], 0, (what, image, shown))

    def test_url_references_in_style_text(self):
        bg1, bg2 = png(4, 4, (10, 200, 10)), png(5, 5, (10, 10, 200))
        out = os.path.join(self.tmp, "page.mht")
        res = os.path.join(self.tmp, "res")
        with LoopbackServer({"/bg1.png": Route(bg1, content_type="image/png"),
                             "/bg2.png": Route(bg2, content_type="image/png")}) as srv:
            # Style text names bg1.png (the capture makes it absolute); a style
            # attribute names bg2.png by its absolute address, which an image makes a part.
            srv.routes["/index.html"] = Route(
                ('<html><head><style>body { background: url(bg1.png) }</style></head><body>'
                 '<div style="background-image: url(&quot;%s&quot;)">x</div>'
                 "<div style='background: url(%s)'>y</div><img src=\"bg2.png\"></body></html>"
                 % (srv.url("/bg2.png"), srv.url("/bg2.png"))).encode("ascii"))
            r, _ = capture(srv.url("/index.html"), self.tmp, out=out, res=res, args=["-unpack=parts"], env={})
        self.assertEqual(r.returncode, 0, r.text)
        with open(os.path.join(res, "default.html"), "rb") as f:
            html = f.read()
        urls = re.findall(rb"url\(\s*(?:&quot;|['\"])?([^'\"&)]*)", html)
        self.assertEqual(len(urls), 3, html)
        seen = []
        for ref in urls:
            self.assertTrue(ref.startswith(b"parts/"), html)
            with open(os.path.join(res, urllib.parse.unquote(ref.decode("ascii"))), "rb") as f:
                seen.append(f.read())
        self.assertEqual(seen, [bg1, bg2, bg2])
        with Browser() as browser:
            shown = browser.open(os.path.join(res, "default.html"))
        self.assertEqual([i["width"] for i in shown["images"]], [5])


if __name__ == "__main__":
    unittest.main()


class MimeLibraryLoadingTest(BinaryTest):
    """The MIME library is loaded only by a run that reads an archive: a capture
    without -unpack never maps it (the dynamic loader's own list of the files it
    loads tells), a capture with -unpack does and still unpacks."""

    def loaded_files(self, args):
        page = b"<html><body><p>hello</p><img src=\"a.gif\"></body></html>"
        routes = {"/index.html": Route(page), "/a.gif": Route(GIF_A, content_type="image/gif")}
        traces = os.path.join(self.tmp, "ld-" + "-".join(args))
        os.makedirs(traces)
        trace = os.path.join(traces, "ld")
        with LoopbackServer(routes) as srv:
            r, out = capture(srv.url("/index.html"), self.tmp, args=args,
                             env={"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": trace})
        self.assertEqual(r.returncode, 0, r.text)
        self.assertTrue(os.path.getsize(out) > 0)
        text = ""
        for name in os.listdir(traces):
            if name.startswith("ld."):
                with open(os.path.join(traces, name), errors="replace") as f:
                    text += f.read()
        self.assertIn("file=", text, "the dynamic loader wrote no list of the files it loads")
        return text

    def test_library_loaded_only_for_unpacking(self):
        rows = [
            ([], False),
            (["-unpack=parts"], True),
        ]
        # The sanitizer build loads the library at start (see CMakeLists.txt).
        if built_with_address_sanitizer():
            rows = [(["-unpack=parts"], True)]
        for args, loaded in rows:
            with self.subTest(args=args):
                text = self.loaded_files(args)
                self.assertEqual("libgmime-3.0.so" in text, loaded, args)
                if loaded:
                    with open(os.path.join(self.tmp, "res", "default.html"), "rb") as f:
                        self.assertIn(b"hello", f.read())
