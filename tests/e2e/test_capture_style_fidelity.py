"""What a saved page keeps and applies: no markup injected by an imported sheet,
each sheet's references read against its own address, the media of links and
imports kept, commented-out imports and alternate sheets not applied, every
background after a colour-only one saved, and SVG images left as SVG. Each row runs
the real binary against a loopback server holding the page and its sheets in two
folders, and reads the archive back with python's email parser.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from capture_run import capture_archive, read_related  # noqa: E402
from parts_server import PartsServer  # noqa: E402

WEBKEEP = os.environ.get("WEBKEEP", "")

# Images of distinct sizes, so that the browser check can tell them apart.
def png(width, height=1):
    import struct
    import zlib
    row = b"\x00" + b"\xff\x00\x00\xff" * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


CSS = "text/css"
IMG = "image/png"

# One file set holds every case; each test looks at its own part of it.
FILES = {
    # Finding: quotes that close later in the page.
    "/site/quotes.html": (b"""<html><head><title>q</title></head><body>
<p>start <img src="img/a.png" alt=Bob's> text <b>bold</b> isn't it <img src="img/b.png"> end</p>
<iframe title='Ann's' src="frame.html"></iframe><p>after the frame</p><p>it's here</p>
<table background="img/t1.png" summary=Cat's><tr><td>cell</td></tr></table><p>mid text's</p>
<td background="img/t2.png">x</td>
<script src="js/a.js" data-x=Dan's></script><p>script text's</p><input type=image src="img/in.png">
<a href="x.html" title=Eve's onmouseover="sw('img/m.png')">anchor</a><p>anchor text's</p>
<link rel=icon href="fav.ico" title=Fay's><p>link text's</p><link rel=stylesheet href="css/q.css">
<a href="y.html">closing link</a>
</body></html>""", "text/html"),
    "/site/frame.html": (b"<html><body>frame</body></html>", "text/html"),
    "/site/js/a.js": (b"var a;", "application/javascript"),
    "/site/css/q.css": (b".q { color: green }", CSS),

    # Findings: imported sheets (injection, own address, media, comments) and links.
    "/site/styles.html": (b"""<html><head><title>s</title>
<link rel="stylesheet" href="theme/linked.css" media="screen and (min-width: 10px)">
<link rel="stylesheet" href="theme/all.css" media="all">
<link rel="stylesheet" href="css/printed.css" media="print">
<link rel="alternate stylesheet" type="text/css" href="css/alt.css" title="Alt">
<style>
/* @import "css/commented.css"; */
@import url(theme/imp.css) screen;
@import "css/print-imp.css" print;
@import url('css/plain.css');
.page { color: black }
</style></head><body>
<p class="page">page</p><p class="imp">imp</p><p class="deep">deep</p><p class="alt">alt</p>
</body></html>""", "text/html"),
    "/site/theme/linked.css": (b".linked { background-image: url(l.png) }", CSS),
    "/site/theme/all.css": (b".all { color: navy }", CSS),
    "/site/css/printed.css": (b".printed { color: red }", CSS),
    "/site/css/alt.css": (b".alt { color: red }", CSS),
    "/site/css/commented.css": (b".commented { color: red }", CSS),
    "/site/css/print-imp.css": (b".print-imp { color: red }", CSS),
    "/site/css/plain.css": (b".plain { color: olive }", CSS),
    "/site/theme/imp.css": (b"""@import "../css/deep.css";
/* </style><p id="injected">INJECTED ONE</p><style> */
.imp { color: teal; background-image: url(i.png) }
""", CSS),
    "/site/css/deep.css": (b"""/* </STYLE ><p id="injected2">INJECTED TWO</p><style> */
.deep { color: maroon; background: url(d.png) no-repeat }
""", CSS),
    "/site/theme/l.png": (png(3), IMG),
    "/site/theme/i.png": (png(4), IMG),
    "/site/css/d.png": (png(5), IMG),

    # Finding: colour-only backgrounds and "background" words before url() ones.
    "/site/bg.html": (b"""<html><head><title>b</title>
<style>
.tabs { background: #F1F1F1; }
.background { color: black }
.tab2 { background-color: #fff; background: url(img/tab2.png) repeat-x }
.tab3 { background-image: none; }
.tab4 { background-image: url(img/tab4.png) }
.tab5 { background: #fff url('img/tab5.png') }
</style></head><body><div class="tab2">2</div><div class="tab4">4</div><div class="tab5">5</div>
<svg width="8" height="8"><image href="img/svg.png" width="8" height="8"/></svg>
<IMAGE src="img/old.png">
</body></html>""", "text/html"),
    "/site/img/tab2.png": (png(6), IMG),
    "/site/img/tab4.png": (png(7), IMG),
    "/site/img/tab5.png": (png(8), IMG),
    "/site/img/svg.png": (png(9), IMG),
    "/site/img/old.png": (png(10), IMG),
}
for _name, _w in [("a", 11), ("b", 12), ("t1", 13), ("t2", 14), ("in", 15), ("m", 16)]:
    FILES["/site/img/%s.png" % _name] = (png(_w), IMG)


class StyleFidelity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WEBKEEP:
            raise unittest.SkipTest("WEBKEEP is not set")
        cls.server = PartsServer(FILES).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def capture(self, path):
        self.server.clear_requests()
        msg = read_related(self, capture_archive(self, WEBKEEP, self.server.url(path)))
        parts = list(msg.iter_parts())
        return parts[0].get_content(), [p["Content-Location"] for p in parts], self.server.requests

    def test_imported_sheets(self):
        html, locations, requests = self.capture("/site/styles.html")
        u = self.server.url
        # No sheet closes the page's style element: the end tags in the imported
        # comments stay CSS.
        self.assertNotRegex(html, r"(?i)</style\s*><p id=\"injected")
        # Both comments kept, their end tags written in a form that CSS reads alike.
        self.assertIn('<\\/style><p id="injected">INJECTED ONE', html)
        self.assertIn('<\\/STYLE ><p id="injected2">INJECTED TWO', html)
        # Each sheet's references against its own address.
        for path in ["/site/theme/imp.css", "/site/css/deep.css", "/site/theme/i.png", "/site/css/d.png",
                     "/site/theme/l.png", "/site/css/plain.css", "/site/theme/all.css"]:
            self.assertIn(path, requests)
        self.assertIn("url(%s)" % u("/site/theme/i.png"), html)
        self.assertIn("url(%s)" % u("/site/css/d.png"), html)
        self.assertIn(u("/site/theme/i.png"), locations)
        self.assertIn(u("/site/css/d.png"), locations)
        # Media: the import's address ends at its ')'; the media list wraps the text.
        self.assertFalse([r for r in requests if "screen" in r or ")" in r], requests)
        self.assertRegex(html, r"@media screen \{[^}]*\.deep \{")
        self.assertRegex(html, r"@media screen and \(min-width: 10px\) \{\s*\.linked")
        self.assertIn(".all { color: navy }", html)
        self.assertNotIn("@media all", html)
        self.assertIn(".plain { color: olive }", html)
        # Sheets for print only, commented-out imports and alternate sheets are
        # neither fetched nor applied.
        for path in ["/site/css/printed.css", "/site/css/print-imp.css", "/site/css/commented.css",
                     "/site/css/alt.css"]:
            self.assertNotIn(path, requests)
        self.assertIn('/* @import "css/commented.css"; */', html)
        self.assertIn('<link rel="alternate stylesheet" type="text/css" href="%s" title="Alt">'
                      % u("/site/css/alt.css"), html)

    def test_backgrounds_after_colour_only_ones(self):
        html, locations, requests = self.capture("/site/bg.html")
        u = self.server.url
        for name in ["tab2", "tab4", "tab5"]:
            self.assertIn("/site/img/%s.png" % name, requests)
            self.assertIn(u("/site/img/%s.png" % name), locations)
        self.assertIn("background:url(%s) repeat-x" % u("/site/img/tab2.png"), html)
        self.assertIn("background-image: url(%s)" % u("/site/img/tab4.png"), html)
        self.assertIn("background: #fff url('%s')" % u("/site/img/tab5.png"), html)
        self.assertIn(".tabs { background: #F1F1F1; }", html)
        self.assertIn(".background { color: black }", html)
        # The SVG image keeps its name; an HTML <IMAGE> is still an image.
        self.assertIn('<image href="img/svg.png" width="8" height="8"/>', html)
        self.assertIn('<img src="%s">' % u("/site/img/old.png"), html)


if __name__ == "__main__":
    unittest.main()
