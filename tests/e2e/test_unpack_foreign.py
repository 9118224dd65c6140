"""Archives that other programs wrote, unpacked and opened offline in headless
Chromium next to Chromium's own view of the archive: the unpacked page looks the
same (but for anti-aliasing), frames and style sheets included.

The archives: one that Chromium itself writes of a small page (its style sheets kept
as parts, those of style elements at cid: addresses; a sheet at a .php address; url()
and @import references absolute, root-relative, relative and with a query; an SVG
image at an address without extension; an inline frame; sheets linked with
crossorigin), one with the base tag an archiving extension writes (and sheets linked
with crossorigin and integrity), and one with a frame written as a
multipart/alternative of its text and HTML forms. The unpacked pages are opened as a
person's browser opens files, where a file asked for across origins or checked
against a hash is refused: the tags pointed at part files have lost those
attributes, while a tag left at its web address keeps them."""

import base64
import hashlib
import os
import sys
import unittest
from html.parser import HTMLParser

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from images import assert_look_alike, png  # noqa: E402
from webkeep_run import UNPACK_ARCHIVE, BinaryTest, unpack_archive  # noqa: E402

CSS, HTML, PNG, SVG = "text/css", "text/html", "image/png", "image/svg+xml"
A, B, C = png(30, 20, (200, 0, 0)), png(40, 20, (0, 160, 0)), png(20, 20, (0, 0, 200))
ICON = b'<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#f80"/></svg>'

SITE = {
    "http://site.test/shop/index.html": (b"""<!DOCTYPE html><html><head><title>shop</title>
<link crossorigin="anonymous" rel="stylesheet" href="/css/main.css?v35.6.18">
<link rel="stylesheet" href="../w/load.php?modules=site&amp;only=styles" CROSSORIGIN>
<style>.inline { width: 30px; height: 20px; background: url(img/b.png) }</style>
</head><body><p class="lead">hello</p><div class="x"></div><div class="inline"></div><div class="w"></div>
<img src="/img/icon?v=2" width="20" height="20"><img src="img/b.png">
<iframe src="frame.html" width="200" height="80"></iframe></body></html>""", HTML),
    "http://site.test/css/main.css?v35.6.18": (b"""@import "more.css";
body { background: url(../img/a.png) }
.x { width: 40px; height: 20px; background-image: url("/img/c.png") }""", CSS),
    "http://site.test/css/more.css": (b".lead { color: rgb(0, 128, 0) }", CSS),
    "http://site.test/w/load.php?modules=site&only=styles":
        (b".w { width: 30px; height: 20px; background: url(http://site.test/img/a.png) }", CSS),
    "http://site.test/shop/frame.html": (b"""<html><head><link rel="stylesheet" href="../css/frame.css">
</head><body><p>in the frame</p><img src="/img/c.png"></body></html>""", HTML),
    "http://site.test/css/frame.css": (b'body { background: url("../shop/img/b.png") }', CSS),
    "http://site.test/img/a.png": (A, PNG),
    "http://site.test/shop/img/b.png": (B, PNG),
    "http://site.test/img/c.png": (C, PNG),
    "http://site.test/img/icon?v=2": (ICON, SVG),
}


def b64(data):
    return base64.encodebytes(data).decode("ascii").replace("\n", "\r\n")


def archive(from_line, parts, boundary="----=_Part_0"):
    """A multipart/related archive of parts, each (header lines, body text)."""
    out = ([from_line] if from_line else []) + [
        "MIME-Version: 1.0", 'Content-Type: multipart/related; type="text/html"; boundary="%s"' % boundary, ""]
    for headers, body in parts:
        out += ["--" + boundary] + headers + ["", body]
    out.append("--%s--" % boundary)
    return "\r\n".join(out).encode("ascii")


def sri(data):
    """The integrity attribute's value for a resource's bytes."""
    return "sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode("ascii")


BASED_STYLE = ".t { color: rgb(0, 0, 160) } body { background: url(images/b.png) }"
BASED_PLAIN = ".plain { width: 50px; height: 20px; background: rgb(160, 0, 160) }"


def based_archive():
    """A page saved by an archiving extension: a base tag at a host that is no more,
    its references relative to that base. Its sheets are linked with crossorigin and
    integrity: one whose references the unpacker rewrites, one kept byte for byte and
    one left at a web address."""
    page = ('<html><head><base href="http://localhost/">'
            '<link rel="stylesheet" href="style.css" crossorigin="anonymous" integrity="%s">'
            "<link rel=stylesheet integrity='%s' crossorigin href=plain.css>"
            '<link rel="stylesheet" crossorigin="anonymous" integrity="%s" href="http://cdn.test/gone.css"></head>'
            '<body><p class="t">saved page</p><div class="plain"></div>'
            '<img src="images/a.png"><img src="http://localhost/images/c.png">'
            '</body></html>') % (sri(BASED_STYLE.encode()), sri(BASED_PLAIN.encode()), sri(b"gone"))
    return archive("From: <Saved by an archiving extension>", [
        (["Content-Type: text/html; charset=utf-8", "Content-Location: http://blog.test/post/1.html"], page),
        (["Content-Type: text/css", "Content-Location: http://localhost/style.css"], BASED_STYLE),
        (["Content-Type: text/css", "Content-Location: http://localhost/plain.css"], BASED_PLAIN),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64",
          "Content-Location: http://localhost/images/a.png"], b64(A)),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64",
          "Content-Location: http://localhost/images/b.png"], b64(B)),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64",
          "Content-Location: http://localhost/images/c.png"], b64(C)),
    ])


def alternative_frame_archive():
    """A frameset whose frame is written as a multipart/alternative of its text and
    HTML forms inside the related root."""
    page = ('<html><head></head><frameset cols="50%,50%"><frame src="http://localhost/frame_0.html">'
            '<frame src="http://localhost/frame_1.html"></frameset></html>')
    frame0 = '<html><body><p>first frame</p><img src="http://localhost/a.png"></body></html>'
    frame1 = '<html><body><p>second frame</p></body></html>'
    alternative = "\r\n".join([
        'Content-Type: multipart/alternative; boundary="----=_Alt_1"', "",
        "------=_Alt_1", "Content-Type: text/plain", "", "first frame",
        "------=_Alt_1", "Content-Type: text/html", "Content-Location: http://localhost/frame_0.html", "", frame0,
        "------=_Alt_1--", ""])
    return archive("From: <Saved by Microsoft Internet Explorer 11>", [
        (["Content-Type: text/html", "Content-Location: http://localhost/"], page),
        ([alternative.split("\r\n", 1)[0]], alternative.split("\r\n", 2)[2]),
        (["Content-Type: text/html", "Content-Location: http://localhost/frame_1.html"], frame1),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64", "Content-Location: http://localhost/a.png"],
         b64(A)),
    ])


def documents(shown):
    """The page and each of its frames, at any depth in document order: the text and
    the natural width of each image."""
    docs = [shown] + shown["frames"]
    return [(normalise_text(d["text"]), [i["width"] for i in d["images"]]) for d in docs]


class _Tags(HTMLParser):
    """The attributes of every tag of an HTML text that names a resource by src or
    href, in document order."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.found = []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "src" in attrs or "href" in attrs:
            self.found.append((tag, attrs))


@unittest.skipUnless(chromium_path(), "no Chromium")
@unittest.skipUnless(UNPACK_ARCHIVE, "no unpack_archive program")
class ForeignArchivesInBrowserTest(BinaryTest):
    def test_unpacked_pages_look_like_the_archives(self):
        with Browser(file_access=False) as browser:
            cases = [
                ("written by Chromium", browser.snapshot("http://site.test/shop/index.html", SITE).encode("latin-1")),
                ("with an extension's base tag", based_archive()),
                ("with a frame as an alternative", alternative_frame_archive()),
            ]
            for k, (what, data) in enumerate(cases):
                with self.subTest(what):
                    folder = os.path.join(self.tmp, "case%d" % k)
                    os.mkdir(folder)
                    mht = os.path.join(folder, "page.mht")
                    with open(mht, "wb") as f:
                        f.write(data)
                    r = unpack_archive(mht, os.path.join(folder, "out"))
                    self.assertEqual(r.returncode, 0, r.text)
                    saved = browser.open(mht, frames=True, screenshot=True)
                    unpacked = browser.open(os.path.join(folder, "out", "default.html"), frames=True,
                                            screenshot=True)
                    shown = documents(unpacked)
                    self.assertEqual(shown, documents(saved))
                    for _, widths in shown:
                        self.assertTrue(all(w > 0 for w in widths), shown)
                    assert_look_alike(self, unpacked["screenshot"], saved["screenshot"], folder,
                                      "%s: the unpacked page beside the archive" % what)

    def test_tags_pointed_at_part_files_lose_crossorigin_and_integrity(self):
        with Browser() as browser:
            chromium = browser.snapshot("http://site.test/shop/index.html", SITE).encode("latin-1")
        for k, (what, data, local, kept) in enumerate([
                # The page's two linked sheets (Chromium keeps no integrity attribute).
                ("written by Chromium", chromium, 2, []),
                ("with an extension's base tag", based_archive(), 2,
                 [{"rel": "stylesheet", "crossorigin": "anonymous", "integrity": sri(b"gone"),
                   "href": "http://cdn.test/gone.css"}])]):
            with self.subTest(what):
                folder = os.path.join(self.tmp, "case%d" % k)
                os.mkdir(folder)
                mht = os.path.join(folder, "page.mht")
                with open(mht, "wb") as f:
                    f.write(data)
                self.assertIn(b"crossorigin", data.lower())
                r = unpack_archive(mht, os.path.join(folder, "out"))
                self.assertEqual(r.returncode, 0, r.text)
                with open(os.path.join(folder, "out", "default.html"), encoding="utf-8", errors="replace") as f:
                    tags = _Tags(f.read()).found
                at_parts = [(tag, a) for tag, a in tags if "://" not in a.get("src", a.get("href", ""))]
                for tag, attrs in at_parts:
                    self.assertNotIn("crossorigin", attrs, (tag, attrs))
                    self.assertNotIn("integrity", attrs, (tag, attrs))
                sheets = [a for tag, a in at_parts if tag == "link" and a.get("rel") == "stylesheet"]
                self.assertGreaterEqual(len(sheets), local, tags)
                for attrs in kept:
                    self.assertIn(("link", attrs), tags)


if __name__ == "__main__":
    unittest.main()
