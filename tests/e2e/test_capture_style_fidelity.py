"""What a saved page keeps and applies: no text lost to a quote that a tag opens and
the page closes later, no markup injected by an imported sheet,
each sheet's references read against its own address, the media of links and
imports kept, commented-out imports and alternate sheets not applied, every
background after a colour-only one saved, and SVG images left as SVG. Each row runs
the real binary against a loopback server holding the page and its sheets in two
folders, and reads the archive back with python's email parser.

The last test opens the archive in headless Chromium, offline, beside the same
files opened from disk, and compares what the two show.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from images import assert_look_alike  # noqa: E402
from webkeep_run import FileTableCase, capture_archive, needs_binary, read_related  # noqa: E402
from loopback import LoopbackServer  # noqa: E402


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
<a href="x.html" title=Eve's>anchor</a><p>anchor text</p><a onmouseover="sw('img/m.png')">over</a><p>it's</p>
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


class StyleFidelity(FileTableCase):
    FILES = FILES

    def capture(self, path):
        self.server.clear_requests()
        msg = read_related(self, capture_archive(self, self.server.url(path)))
        parts = list(msg.iter_parts())
        return parts[0].get_content(), [p["Content-Location"] for p in parts], self.server.all_paths()

    def test_text_after_a_quote_that_closes_later_is_kept(self):
        html, locations, requests = self.capture("/site/quotes.html")
        u = self.server.url
        # Every piece of page text survives every pass, in order.
        pieces = ["start ", " text <b>bold</b> isn't it ", " end</p>", "<p>after the frame</p><p>it's here</p>",
                  "<tr><td>cell</td></tr></table><p>mid text's</p>", "<p>script text's</p>",
                  ">anchor</a><p>anchor text</p>", ">over</a><p>it's</p>", "<p>link text's</p>",
                  ">closing link</a>"]
        at = 0
        for piece in pieces:
            found = html.find(piece, at)
            self.assertGreaterEqual(found, 0, "lost: %r\n%s" % (piece, html))
            at = found + len(piece)
        # The tags after the one that opened the quote are still handled.
        for path in ["/site/img/a.png", "/site/img/b.png", "/site/frame.html", "/site/img/t1.png",
                     "/site/img/t2.png", "/site/js/a.js", "/site/img/in.png", "/site/img/m.png",
                     "/site/css/q.css"]:
            self.assertIn(path, requests)
        for path in ["/site/img/a.png", "/site/img/b.png", "/site/img/in.png", "/site/img/m.png"]:
            self.assertIn(u(path), locations)
        self.assertIn('src="%s"' % u("/site/img/b.png"), html)
        self.assertIn('href="%s"' % u("/site/y.html"), html)
        self.assertIn(".q { color: green }", html)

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


# Read in the browser: the computed look of every element of the body, with the file
# name of its background image (the archive names it by its web address, the page on
# disk by its path).
_LOOK = """(() => Array.from(document.body.querySelectorAll('*')).map(el => {
  const cs = getComputedStyle(el);
  const m = /url\\("?([^")]*)"?\\)/.exec(cs.backgroundImage);
  return [el.tagName, cs.color, cs.backgroundColor, cs.display, cs.fontWeight, m ? m[1].split('/').pop() : ''];
}))()"""


@needs_binary
@unittest.skipUnless(chromium_path(), "no Chromium")
class StyleFidelityInBrowser(unittest.TestCase):
    """Every case on one page, opened live from disk and from the archive."""

    PAGE = b"""<!DOCTYPE html>
<html><head><title>all</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<link rel="stylesheet" type="text/css" href="gimp/gimp.css">
<link rel="alternate stylesheet" type="text/css" href="gimp/gimp-alt.css" title="Alt">
<link rel="stylesheet" href="theme/linked.css" media="screen and (min-width: 10px)">
<link rel="stylesheet" href="css/printed.css" media="print">
<link rel="stylesheet" type="text/css" href="dox/doxygen.css">
<style>
/* @import "css/commented.css"; */
@import url(theme/imp.css) screen;
@import "css/print-imp.css" print;
</style></head><body>
<p class="page">start <img src="img/a.png" alt=Bob's> text <b>bold</b> isn't it <img src="img/b.png"> end</p>
<p class="imp">imp</p><p class="deep">deep</p><p class="alt">alt</p><p class="linked">linked</p>
<p class="commented">commented</p><p class="printed">printed</p><p class="print-imp">print-imp</p>
<div class="tabs"><span class="tab2">2</span><span class="tab4">4</span></div>
<svg width="8" height="8"><image href="data:image/png;base64,SVGPNG" width="8" height="8"/></svg>
<table background="img/t1.png" summary=Cat's><tr><td>cell</td></tr></table><p>it's the end</p>
</body></html>"""

    SHEETS = {
        "/site/gimp/gimp.css": (b"body { color: #333 } .alt { font-weight: bold }", CSS),
        "/site/gimp/gimp-alt.css": (b"body { color: red; background-color: yellow } p { display: inline }", CSS),
        "/site/dox/doxygen.css": (b""".tabs { background: #F1F1F1; }
.background { color: red }
.tab2 { background-color: #fff; background: url(tab_a.png) repeat-x }
.tab4 { background-image: url(tab_b.png) }
""", CSS),
        "/site/dox/tab_a.png": (png(17), IMG),
        "/site/dox/tab_b.png": (png(18), IMG),
    }

    @classmethod
    def setUpClass(cls):
        files = dict(FILES)
        files.update(cls.SHEETS)
        import base64
        page = cls.PAGE.replace(b"SVGPNG", base64.b64encode(png(9, 9)))
        files["/site/all.html"] = (page, "text/html")
        cls.tmp = tempfile.TemporaryDirectory()
        for path, (body, _) in files.items():
            local = os.path.join(cls.tmp.name, path.lstrip("/"))
            os.makedirs(os.path.dirname(local), exist_ok=True)
            with open(local, "wb") as f:
                f.write(body)
        cls.server = LoopbackServer(files=files).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def test_archive_shows_what_the_live_page_shows(self):
        archive = os.path.join(self.tmp.name, "all.mht")
        with open(archive, "wb") as f:
            f.write(capture_archive(self, self.server.url("/site/all.html")))
        with Browser() as b:
            live = b.open(os.path.join(self.tmp.name, "site", "all.html"), expression=_LOOK, screenshot=True)
            saved = b.open(archive, expression=_LOOK, screenshot=True)
        self.assertEqual(normalise_text(saved["text"]), normalise_text(live["text"]))
        self.assertEqual([i["width"] for i in saved["images"]], [i["width"] for i in live["images"]])
        self.assertTrue(all(i["width"] > 0 for i in live["images"]), live["images"])
        self.maxDiff = None
        self.assertEqual(saved["value"], live["value"])
        # The backgrounds after the colour-only one apply, from the archive too.
        backgrounds = [row[5] for row in saved["value"]]
        for name in ["tab_a.png", "tab_b.png", "i.png", "d.png", "l.png", "t1.png"]:
            self.assertIn(name, backgrounds)
        # And the two look the same, but for what anti-aliasing changes.
        assert_look_alike(self, saved["screenshot"], live["screenshot"], self.tmp.name,
                          "the archive beside the live page")


if __name__ == "__main__":
    unittest.main()
