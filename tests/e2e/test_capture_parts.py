"""Resource parts of a captured page, through the real binary against a loopback
server: frames, inline frames and images become parts of the archive, in the
order the page names them, typed by their bytes, named, encoded, labelled with
their addresses, and each address is fetched once.
"""
import collections
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webkeep_run import FileTableCase, capture_archive, read_related  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
GIF2 = GIF[:-1] + b"\x00;"
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(range(256)) + b"\xff\xd9"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00" + bytes(40)
PNG_NOEXT = PNG + b"noext"
PNG_INNER = PNG + b"inner"
PNG_LEFT = PNG + b"left"
SVG = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!-- logo -->\n'
       b'<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd">\n'
       b'<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>\n')
WEBP = b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00"
ICO = b"\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00" + bytes(range(64))
CSS = "body { font-family: \"Caf\u00e9\"; }\n/* \u20ac */\n".encode("utf-8")
WOFF = b"wOFF\x00\x01\x00\x00" + bytes(range(48))
WOFF2 = b"wOF2\x00\x01\x00\x00" + bytes(range(48))
# No known signature, a NUL byte early on, and an address that says HTML.
BLOB = b"\x01\x02\x00\x03<html><body>not a page</body></html>" + bytes(range(256)) * 4


def page(body, title="t", head=""):
    return ("<html><head><title>%s</title>%s</head><body>\n%s\n</body></html>\n"
            % (title, head, body)).encode("latin-1")


META_UTF8 = '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">'
META_LATIN1 = '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">'

MAIN_PAGE = page("\n".join([
    '<iframe src="inner.html" width="100"></iframe>',
    '<iframe src="svgframe.html"></iframe>',
    '<img src="img/a.gif">',
    '<IMG SRC="img/b.jpg" alt="b">',
    "<img alt='c' src='img/c.png'>",
    '<img src="img/noext">',
    '<img src="img/wrong.jpg">',
    '<img src="img/missing.png">',
    '<img src="img/logo.svg">',
    '<img src="img/pic.webp">',
    '<img src="blob.html">',
    '<img src="img/icon">',
    '<img src="fonts/f.woff">',
    '<img src="fonts/g.php">',
    '<img src="style.css">',
    '<img src="file:///etc/hostname">',
    '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">',
    '<img src="img/a.gif" alt="again">',
]), title="main", head=META_UTF8)

INNER_PAGE = page("\n".join([
    "<p>caf\xe9</p>",
    '<img src="img/a.gif">',
    '<img src="img/inner.png">',
    '<iframe src="page.html"></iframe>',
    '<iframe src="inner.html"></iframe>',
]), title="inner", head=META_LATIN1)

FRAMESET_PAGE = ("<html><head><title>fs</title>%s</head>\n"
                 '<frameset cols="50%%,50%%"><frame src="left.html"><frame src="right.html"></frameset>\n'
                 "</html>\n" % META_UTF8).encode("ascii")
LEFT_PAGE = page('<img src="img/left.png">', title="left")
RIGHT_PAGE = page('<img src="img/a.gif">', title="right", head=META_UTF8)

# A page in a Windows code page naming an image whose name is not ASCII: the
# address is fetched and labelled in UTF-8, and stays in the page's own code page.
CP_PAGE = b'<html><head><title>cp</title></head><body><p>\x80 caf\xe9</p><img src="caf\xe9.gif"></body></html>'
CP_IMAGE_PATHS = ["/cp/caf%c3%a9.gif", "/cp/caf%C3%A9.gif", "/cp/caf\xc3\xa9.gif"]

DEPTH = 12


def deep_files():
    files = {"/deep/f0.html": (page('<iframe src="f1.html"></iframe>', title="f0", head=META_UTF8),
                               "text/html")}
    for n in range(1, DEPTH + 1):
        files["/deep/f%d.html" % n] = (
            page('<iframe src="f%d.html"></iframe>' % (n + 1), title="f%d" % n, head=META_UTF8), "text/html")
    return files


FILES = {
    "/site/page.html": (MAIN_PAGE, "text/html"),
    "/site/inner.html": (INNER_PAGE, "text/html"),
    "/site/img/a.gif": (GIF, "image/gif"),
    "/site/img/b.jpg": (JPEG, "image/jpeg"),
    "/site/img/c.png": (PNG, "image/png"),
    "/site/img/noext": (PNG_NOEXT, "application/octet-stream"),
    "/site/img/wrong.jpg": (GIF2, "image/jpeg"),
    "/site/img/logo.svg": (SVG, "text/html"),
    "/site/img/pic.webp": (WEBP, "image/webp"),
    "/site/img/inner.png": (PNG_INNER, "image/png"),
    "/site/blob.html": (BLOB, "text/html"),
    "/site/svgframe.html": (SVG, "text/html"),
    "/site/img/icon": (ICO, "text/html"),
    "/site/fonts/f.woff": (WOFF, "font/woff"),
    "/site/fonts/g.php": (WOFF2, "text/html"),
    "/site/style.css": (CSS, "text/css"),
    "/site/frames.html": (FRAMESET_PAGE, "text/html"),
    "/site/left.html": (LEFT_PAGE, "text/html"),
    "/site/img/left.png": (PNG_LEFT, "image/png"),
    "/site/right.html": (RIGHT_PAGE, "text/html"),
}
FILES.update(deep_files())
FILES["/cp/page.html"] = (CP_PAGE, "text/html; charset=windows-1252")
for _p in CP_IMAGE_PATHS:
    FILES[_p] = (GIF, "image/gif")


class CaptureParts(FileTableCase):
    FILES = FILES

    def capture(self, path):
        """Captures the page at path; returns (parts after the root, request counts)."""
        self.server.clear_requests()
        raw = capture_archive(self, self.server.url(path))
        msg = read_related(self, raw)
        parts = list(msg.iter_parts())
        for p in parts:
            self.assertFalse(p.is_multipart(), "every part is a direct child of the root")
        return parts, collections.Counter(self.server.all_paths())

    def assert_resource(self, part, location, ctype, name, encoding, body):
        self.assertEqual(part.keys(), ["Content-Type", "Content-Disposition", "Content-Transfer-Encoding",
                                       "Content-Location"], location)
        self.assertEqual(part["Content-Location"], self.server.url(location))
        self.assertEqual(part.get_content_type(), ctype, location)
        self.assertEqual(part.get_param("name"), name, location)
        self.assertEqual(part.get_content_disposition(), "inline", location)
        self.assertEqual(part.get_filename(), name, location)
        self.assertEqual(part["Content-Transfer-Encoding"], encoding, location)
        self.assertIsNone(part["Content-ID"])
        if body is not None:
            self.assertEqual(part.get_payload(decode=True), body, location)

    def test_page_with_images_and_inline_frame(self):
        parts, requests = self.capture("/site/page.html")
        u = self.server.url
        # Each address once: the page, the frame, every image (the 404 included);
        # the frame that points back at the page and the one that points at itself
        # are not fetched again; the local file is never read.
        self.assertEqual(dict(requests), {p: 1 for p in [
            "/site/page.html", "/site/inner.html", "/site/img/a.gif", "/site/img/inner.png",
            "/site/img/b.jpg", "/site/img/c.png", "/site/img/noext", "/site/img/wrong.jpg",
            "/site/img/missing.png", "/site/img/logo.svg", "/site/img/pic.webp", "/site/blob.html",
            "/site/svgframe.html", "/site/img/icon", "/site/fonts/f.woff", "/site/fonts/g.php",
            "/site/style.css"]})

        expected = [
            # location, content type, name, encoding, body
            ("/site/img/a.gif", "image/gif", "a.gif", "base64", GIF),
            ("/site/img/inner.png", "image/png", "inner.png", "base64", PNG_INNER),
            ("/site/inner.html", "text/html", "inner.html", "quoted-printable", None),
            # An SVG document is stored as it is, never converted as a frame.
            ("/site/svgframe.html", "image/svg+xml", "svgframe.html", "base64", SVG),
            ("/site/img/b.jpg", "image/jpeg", "b.jpg", "base64", JPEG),
            ("/site/img/c.png", "image/png", "c.png", "base64", PNG),
            ("/site/img/noext", "image/png", "noext.png", "base64", PNG_NOEXT),
            ("/site/img/wrong.jpg", "image/gif", "wrong.gif", "base64", GIF2),
            ("/site/img/logo.svg", "image/svg+xml", "logo.svg", "base64", SVG),
            ("/site/img/pic.webp", "image/webp", "pic.webp", "base64", WEBP),
            ("/site/blob.html", "application/octet-stream", "blob.html", "base64", BLOB),
            ("/site/img/icon", "image/x-icon", "icon", "base64", ICO),
            ("/site/fonts/f.woff", "font/woff", "f.woff", "base64", WOFF),
            ("/site/fonts/g.php", "font/woff2", "g.php", "base64", WOFF2),
            # Declared iso-8859-1, and still the served bytes exactly.
            ("/site/style.css", "text/css", "style.css", "quoted-printable", CSS),
        ]
        self.assertEqual(len(parts), 1 + len(expected),
                         [p["Content-Location"] for p in parts])
        html = parts[0]
        self.assertEqual(html.get_content_type(), "text/html")
        self.assertEqual(html["Content-Location"], u("/site/page.html"))
        self.assertEqual(html["Content-Transfer-Encoding"], "quoted-printable")
        for part, exp in zip(parts[1:], expected):
            self.assert_resource(part, *exp)
        self.assertEqual(parts[-1].get_content_charset(), "iso-8859-1")
        for part in parts[1:]:
            if part.get_content_type() not in ("text/html", "text/css"):
                self.assertIsNone(part.get_content_charset(), part["Content-Location"])

        text = html.get_content()
        for path in ["/site/inner.html", "/site/img/a.gif", "/site/img/b.jpg", "/site/img/c.png",
                     "/site/img/noext", "/site/img/wrong.jpg", "/site/img/missing.png",
                     "/site/img/logo.svg", "/site/img/pic.webp", "/site/blob.html"]:
            self.assertRegex(text, r"""(?i)src=["']%s["']""" % re.escape(u(path)))
        self.assertNotRegex(text, r"""["']img/""")
        self.assertIn('src="file:///etc/hostname"', text)
        self.assertIn('src="data:image/gif;base64,R0lGODlhAQABAAAAACw="', text)
        self.assertEqual(text.count('src="%s"' % u("/site/img/a.gif")), 2)

        # The frame's part declares the charset its body is stored in.
        inner = parts[3]
        self.assertEqual(inner.get_content_charset(), "iso-8859-1")
        inner_text = inner.get_content()
        self.assertIn("caf\xe9", inner_text)
        self.assertIn('src="%s"' % u("/site/img/a.gif"), inner_text)
        self.assertIn('src="%s"' % u("/site/img/inner.png"), inner_text)
        self.assertIn('src="%s"' % u("/site/page.html"), inner_text)
        self.assertIn('src="%s"' % u("/site/inner.html"), inner_text)

    def test_frameset(self):
        parts, requests = self.capture("/site/frames.html")
        self.assertEqual(dict(requests), {p: 1 for p in [
            "/site/frames.html", "/site/left.html", "/site/right.html", "/site/img/left.png",
            "/site/img/a.gif"]})
        locs = [p["Content-Location"] for p in parts]
        self.assertEqual(locs, [self.server.url(p) for p in [
            "/site/frames.html", "/site/img/left.png", "/site/left.html", "/site/img/a.gif",
            "/site/right.html"]])
        self.assert_resource(parts[1], "/site/img/left.png", "image/png", "left.png", "base64", PNG_LEFT)
        self.assert_resource(parts[2], "/site/left.html", "text/html", "left.html", "quoted-printable", None)
        self.assert_resource(parts[3], "/site/img/a.gif", "image/gif", "a.gif", "base64", GIF)
        self.assert_resource(parts[4], "/site/right.html", "text/html", "right.html", "quoted-printable", None)
        text = parts[0].get_content()
        self.assertIn('<frame src="%s">' % self.server.url("/site/left.html"), text)
        self.assertIn('<frame src="%s">' % self.server.url("/site/right.html"), text)
        # A frame without a charset of its own is stored in the page's.
        self.assertEqual(parts[2].get_content_charset(), "utf-8")
        self.assertIn('src="%s"' % self.server.url("/site/img/left.png"), parts[2].get_content())

    def test_page_in_a_windows_code_page(self):
        parts, requests = self.capture("/cp/page.html")
        self.assertEqual(requests["/cp/page.html"], 1)
        self.assertEqual(sum(requests[p] for p in CP_IMAGE_PATHS), 1, requests)
        self.assertEqual(len(parts), 2)
        html, image = parts
        self.assertEqual(html.get_content_charset(), "windows-1252")
        self.assertIn('<img src="%s">' % self.server.url("/cp/caf\xe9.gif"), html.get_content())
        self.assertIn("\u20ac caf\xe9", html.get_content())
        # Written as a reader resolves the reference: percent-encoded UTF-8.
        self.assertEqual(image["Content-Location"], self.server.url("/cp/caf%C3%A9.gif"))
        self.assertEqual(image.get_content_type(), "image/gif")
        self.assertEqual(image.get_param("name"), "caf\xe9.gif")
        self.assertEqual(image.get_payload(decode=True), GIF)

    def test_frame_nesting_is_bounded(self):
        parts, requests = self.capture("/deep/f0.html")
        fetched = ["/deep/f%d.html" % n for n in range(0, 9)]
        self.assertEqual(dict(requests), {p: 1 for p in fetched})
        # Innermost frame first: each frame's part follows the parts of its own frames.
        self.assertEqual([p["Content-Location"] for p in parts],
                         [self.server.url(p) for p in ["/deep/f0.html"] + fetched[:0:-1]])
        innermost = parts[1].get_content()
        self.assertIn('src="%s"' % self.server.url("/deep/f9.html"), innermost)


if __name__ == "__main__":
    unittest.main()
