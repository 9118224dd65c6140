"""Unpacked pages with frames and with references in any quoting, opened offline in
headless Chromium: every HTML file the unpacker writes (the page, its frames and
inline frames at any depth) reaches its images in the parts folder, and shows the
text the live page shows."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from images import png  # noqa: E402
from webkeep_run import BinaryTest, capture  # noqa: E402




# Every document of the page, frames and inline frames at any depth, in document
# order: its text and the natural width of each of its images.
DOCUMENTS = """(() => {
  const out = [];
  const walk = (w) => {
    let d;
    try { d = w.document; } catch (e) { out.push({text: 'unreachable frame', images: []}); return; }
    const text = d.body && d.body.tagName !== 'FRAMESET' ? d.body.innerText : '';
    out.push({text: text, images: Array.from(d.images).map(i => i.naturalWidth)});
    for (let k = 0; k < w.frames.length; k++) walk(w.frames[k]);
  };
  walk(window);
  return out;
})()"""

A, B, C, D = png(3, 2, (200, 0, 0)), png(4, 2, (0, 200, 0)), png(5, 2, (0, 0, 200)), png(6, 2, (9, 9, 9))
IMAGES = {"/a.png": A, "/sub/b.png": B, "/c.png": C, "/sub/deep/d.png": D}


def doc(body, head="<head><title>t</title></head>"):
    return ("<html>%s<body>%s</body></html>" % (head, body)).encode("ascii")


# Each case: what, the pages served, and what each document shows in document order
# (text, number of images), the live page's view.
CASES = [
    ("frameset with frames holding images, nested", {
        "/index.html": b'<html><head><title>fs</title></head><frameset cols="50%,50%">'
                       b'<frame src="left.html"><frame src="sub/right.html"></frameset></html>',
        "/left.html": doc('<p>left frame</p><img src="a.png">'),
        "/sub/right.html": doc('<p>right frame</p><img src="b.png">'
                               '<iframe src="deep/inner.html"></iframe>'),
        "/sub/deep/inner.html": doc('<p>inner frame</p><img src="d.png"><img src="../../c.png">'),
    }, [("", 0), ("left frame", 1), ("right frame", 1), ("inner frame", 2)]),
    ("iframes holding images, nested", {
        "/index.html": doc('<p>top page</p><img src="c.png"><iframe src="sub/f1.html"></iframe>'),
        "/sub/f1.html": doc('<p>first frame</p><img src="b.png"><img src="/a.png">'
                            '<iframe src="deep/f2.html"></iframe>'),
        "/sub/deep/f2.html": doc('<p>second frame</p><img src="d.png">'),
    }, [("top page", 1), ("first frame", 2), ("second frame", 1)]),
    ("frameset page without head", {
        "/index.html": b'<html><frameset rows="100%"><frame src="left.html"></frameset></html>',
        "/left.html": doc('<p>left frame</p><img src="a.png">'),
    }, [("", 0), ("left frame", 1)]),
    ("frameset page without html and head", {
        "/index.html": b'<frameset rows="100%"><frame src="left.html"></frameset>',
        "/left.html": doc('<p>left frame</p><img src="a.png">'),
    }, [("", 0), ("left frame", 1)]),
    ("single-quoted and unquoted references", {
        "/index.html": doc("<p>quoting</p><img src='sub/b.png'><img src=c.png>"
                           "<img src = 'a.png' ><img\nsrc=sub/deep/d.png alt=x>"),
    }, [("quoting", 4)]),
]


@unittest.skipUnless(chromium_path(), "no Chromium")
class UnpackedFramesInBrowserTest(BinaryTest):
    def test_every_document_shows_its_images_offline(self):
        unpacked = []
        for k, (what, pages, _) in enumerate(CASES):
            routes = {path: Route(body) for path, body in pages.items()}
            for path, body in IMAGES.items():
                routes[path] = Route(body, content_type="image/png")
            work = os.path.join(self.tmp, "case%d" % k)
            os.mkdir(work)
            with LoopbackServer(routes) as srv:
                r, _ = capture(srv.url("/index.html"), work, out="page.mht", args=["-unpack=parts"], env={})
            self.assertEqual(r.returncode, 0, (what, r.text))
            unpacked.append(os.path.join(work, "res", "default.html"))
            # No written HTML file keeps an address of the server.
            for folder, _, files in os.walk(os.path.join(work, "res")):
                for name in files:
                    if name.endswith(".html"):
                        with open(os.path.join(folder, name), "rb") as f, self.subTest(what, file=name):
                            self.assertNotIn(b"127.0.0.1", f.read())
        with Browser() as browser:
            for (what, _, expected), path in zip(CASES, unpacked):
                with self.subTest(what):
                    shown = browser.open(path, expression=DOCUMENTS)["value"]
                    got = [(normalise_text(d["text"]), len(d["images"])) for d in shown]
                    self.assertEqual(got, expected, (what, shown))
                    for d in shown:
                        for width in d["images"]:
                            self.assertGreater(width, 0, (what, shown))


if __name__ == "__main__":
    unittest.main()
