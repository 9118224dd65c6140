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


def ie_archive():
    """A page saved by IE, its locations replaced wherever they stand: a sheet and an
    image that point at part files (the image's title named it first), and a sheet
    left at its web address, each linked with crossorigin and integrity."""
    page = ('<html><head><link rel="stylesheet" crossorigin="anonymous" integrity="%s" href="http://site.test/s.css">'
            '<link rel="stylesheet" crossorigin="anonymous" integrity="%s" href="http://cdn.test/gone.css"></head>'
            '<body><img crossorigin title="http://site.test/img/a.png" src="http://site.test/img/a.png">'
            '</body></html>') % (sri(b"p { color: green }"), sri(b"gone"))
    return archive("From: <Saved by Microsoft Internet Explorer 11>", [
        (["Content-Type: text/html; charset=utf-8", "Content-Location: http://site.test/index.html"], page),
        (["Content-Type: text/css", "Content-Location: http://site.test/s.css"], "p { color: green }"),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64",
          "Content-Location: http://site.test/img/a.png"], b64(A)),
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


def ie9_alternative_root_archive():
    """An archive in the form of an IE 9 save of a page with an inline frame: the
    related root's first part is a multipart/alternative holding the page and the
    frame document side by side."""
    page = ('<html><head></head><body><p>the page</p><iframe src="http://localhost/frame_0.html" width="200"'
            ' height="80"></iframe></body></html>')
    frame = '<html><body><p>in the frame</p><img src="http://localhost/a.png"></body></html>'
    alternative = "\r\n".join([
        "------=_Alt_1", "Content-Type: text/html; charset=utf-8", "Content-Location: http://localhost/", "", page,
        "------=_Alt_1", "Content-Type: text/html; charset=utf-8",
        "Content-Location: http://localhost/frame_0.html", "", frame, "------=_Alt_1--", ""])
    return archive("From: <Saved by Windows Internet Explorer 9>".replace("Windows", "Microsoft"), [
        (['Content-Type: multipart/alternative; boundary="----=_Alt_1"'], alternative),
        (["Content-Type: image/png", "Content-Transfer-Encoding: base64", "Content-Location: http://localhost/a.png"],
         b64(A)),
    ])


IMAGE_BOUNDARY = "----MultipartBoundary--Zq3wRm8vKf0iH2eT7yLbP5nX9cJ1sD4gA6uE----"


def image_archive(closed=True, damaged_first=False, image=A):
    """Chromium's save of an image: its only part is the image/png. closed: with the
    closing delimiter. damaged_first: the archive of a page whose first delimiter lost
    a dash, so that the page falls into the preamble and only the image is left."""
    lines = ["From: <Saved by Blink>", "Snapshot-Content-Location: http://site.test/red.png", "Subject: red.png",
             "MIME-Version: 1.0",
             'Content-Type: multipart/related; type="%s"; boundary="%s"' % (
                 HTML if damaged_first else PNG, IMAGE_BOUNDARY), "", ""]
    if damaged_first:
        lines += ["-" + IMAGE_BOUNDARY, "Content-Type: text/html", "Content-Location: http://site.test/page.html", "",
                  '<html><body><p>the page</p><img src="red.png"></body></html>', ""]
    lines += ["--" + IMAGE_BOUNDARY, "Content-Type: image/png", "Content-Transfer-Encoding: base64",
              "Content-Location: http://site.test/red.png", "", b64(image)]
    if closed:
        lines.append("--%s--" % IMAGE_BOUNDARY)
    return "\r\n".join(lines).encode("ascii")


TEXT_PAGE = "Gr\u00fc\u00dfe aus K\u00f6ln\r\n<b>not bold</b>"


def text_archive():
    """A save whose only part is a plain text (quoted-printable, UTF-8), its closing
    delimiter ending in a line break: it shows as a text, markup and all."""
    qp = "".join(c if ord(c) < 128 else "".join("=%02X" % b for b in c.encode("utf-8")) for c in TEXT_PAGE)
    return archive("From: <Saved by Blink>", [
        (["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
          "Content-Location: http://site.test/notes.txt"], qp),
    ]) + b"\r\n"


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
    def unpacked_case(self, k, data):
        """Writes archive data into a folder of its own and unpacks it into out/ there;
        (the folder, the archive's path)."""
        folder = os.path.join(self.tmp, "case%d" % k)
        os.mkdir(folder)
        mht = os.path.join(folder, "page.mht")
        with open(mht, "wb") as f:
            f.write(data)
        r = unpack_archive(mht, os.path.join(folder, "out"))
        self.assertEqual(r.returncode, 0, r.text)
        return folder, mht

    def test_unpacked_pages_look_like_the_archives(self):
        with Browser(file_access=False) as browser:
            cases = [
                ("written by Chromium", browser.snapshot("http://site.test/shop/index.html", SITE).encode("latin-1")),
                ("with an extension's base tag", based_archive()),
                ("with a frame as an alternative", alternative_frame_archive()),
                ("of IE 9 with the page and its frame in one alternative", ie9_alternative_root_archive()),
                ("of an image", image_archive()),
                ("of a page whose damaged first delimiter leaves the image", image_archive(damaged_first=True)),
            ]
            for k, (what, data) in enumerate(cases):
                with self.subTest(what):
                    folder, mht = self.unpacked_case(k, data)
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
                   "href": "http://cdn.test/gone.css"}]),
                ("of IE, its locations replaced wherever they stand", ie_archive(), 1,
                 [{"rel": "stylesheet", "crossorigin": "anonymous", "integrity": sri(b"gone"),
                   "href": "http://cdn.test/gone.css"}])]):
            with self.subTest(what):
                self.assertIn(b"crossorigin", data.lower())
                folder, _ = self.unpacked_case(k, data)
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

    def test_unpacked_pages_of_other_forms_look_like_the_archives(self):
        # Each case: what, the archive unpacked, the archive whose view it is held
        # against. Chromium drops a base64 part that no delimiter ends, so the picture
        # of the unclosed image is that of the same archive closed; a text is shown in
        # a frame of the unpacked page, so only the picture and the words are compared.
        cases = [
            ("an image without the closing delimiter", image_archive(closed=False), image_archive()),
            ("a plain text", text_archive(), text_archive()),
        ]
        with Browser(file_access=False) as browser:
            for k, (what, data, shown_by) in enumerate(cases):
                with self.subTest(what):
                    folder = os.path.join(self.tmp, "other%d" % k)
                    os.mkdir(folder)
                    paths = [os.path.join(folder, name) for name in ("page.mht", "shown.mht")]
                    for path, body in zip(paths, (data, shown_by)):
                        with open(path, "wb") as f:
                            f.write(body)
                    r = unpack_archive(paths[0], os.path.join(folder, "out"))
                    self.assertEqual(r.returncode, 0, r.text)
                    saved = browser.open(paths[1], frames=True, screenshot=True)
                    unpacked = browser.open(os.path.join(folder, "out", "default.html"), frames=True,
                                            screenshot=True)
                    words = [sorted(sum(([t] if t else [] for t, _ in documents(d)), [])) for d in (unpacked, saved)]
                    self.assertEqual(words[0], words[1])
                    widths = [sorted(sum((w for _, w in documents(d)), [])) for d in (unpacked, saved)]
                    self.assertEqual(widths[0], widths[1])
                    assert_look_alike(self, unpacked["screenshot"], saved["screenshot"], folder,
                                      "%s: the unpacked page beside the archive" % what)


@unittest.skipUnless(UNPACK_ARCHIVE, "no unpack_archive program")
class ForeignArchiveFilesTest(BinaryTest):
    """The files an unpack writes for a page that shares an alternative with its frame
    and for a page that is no HTML document."""

    def unpack(self, name, data):
        """(unpack folder, bytes of its default.html) of the archive data."""
        folder = os.path.join(self.tmp, name)
        os.mkdir(folder)
        mht = os.path.join(folder, "page.mht")
        with open(mht, "wb") as f:
            f.write(data)
        out = os.path.join(folder, "out")
        r = unpack_archive(mht, out)
        self.assertEqual(r.returncode, 0, r.text)
        with open(os.path.join(out, "default.html"), "rb") as f:
            return out, f.read()

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_frame_beside_the_page_in_its_alternative_is_written(self):
        out, html = self.unpack("ie9", ie9_alternative_root_archive())
        self.assertIn(b'<iframe src="parts/frame_0.html"', html)
        self.assertNotIn(b"http://localhost/frame_0.html", html)
        self.assertIn(b'<img src="a.png">', self.read(os.path.join(out, "parts", "frame_0.html")))
        self.assertEqual(self.read(os.path.join(out, "parts", "a.png")), A)
        self.assertEqual(sorted(os.listdir(os.path.join(out, "parts"))), ["a.png", "frame_0.html"])

    def test_page_that_is_no_html_is_shown_by_the_html_file(self):
        big = png(300, 200, (0, 0, 200))
        cases = [
            # what, archive, the part file, its bytes, the element naming it
            ("image", image_archive(image=big), "red.png", big, b'<img src="parts/red.png"'),
            ("image without the closing delimiter", image_archive(closed=False, image=big), "red.png", big,
             b'<img src="parts/red.png"'),
            ("damaged first delimiter", image_archive(damaged_first=True, image=big), "red.png", big,
             b'<img src="parts/red.png"'),
            ("plain text", text_archive(), "notes.txt", TEXT_PAGE.encode("utf-8"),
             b'<iframe src="parts/notes.txt"'),
        ]
        for k, (what, data, name, body, element) in enumerate(cases):
            with self.subTest(what):
                out, html = self.unpack("shown%d" % k, data)
                self.assertEqual(self.read(os.path.join(out, "parts", name)), body)
                self.assertEqual(os.listdir(os.path.join(out, "parts")), [name])
                self.assertIn(element, html)
                self.assertIn(b'<META http-equiv="Content-Type" content="text/html;charset=utf-8">', html)
                # Nothing of the part's bytes stands in the HTML file.
                for piece in (b"\x00", b"IHDR", b"IDAT", b"K\xc3\xb6ln", b"not bold"):
                    self.assertNotIn(piece, html)
                html.decode("utf-8")


if __name__ == "__main__":
    unittest.main()
