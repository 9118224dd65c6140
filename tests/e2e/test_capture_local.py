"""Capturing a page that is a file on disk, through the real binary: the page named
by its path or by a file:/// address, its images, a frame in a sub-folder whose own
image is named relative to the frame (and named like another image of the page),
server-side includes, an image from a loopback web server, and a UTF-16 page; the
archive is read back with the email package. Every resource of a local page is
found by its Content-ID and labelled with its file: address."""

import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer  # noqa: E402
from webkeep_run import FAILED_EXIT, BinaryTest, capture, read_archive  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00" + bytes(40)
FRAME_PNG = PNG + b"frame"
WEB_PNG = PNG + b"web"
PAGE_PNG = PNG + b"page"


def image_server():
    """Serves WEB_PNG at /web.png on 127.0.0.1."""
    return LoopbackServer(files={"/web.png": (WEB_PNG, "image/png")}).start()


def resource_parts(msg):
    """(Content-Location, part) of every part after the HTML part, in order."""
    parts = list(msg.iter_parts())
    return [(p["Content-Location"], p) for p in parts[1:]]


def html_part(msg):
    return next(msg.iter_parts()) if msg.is_multipart() else msg


class LocalCaptureTest(BinaryTest):
    def setUp(self):
        super().setUp()
        self.site = os.path.join(self.tmp, "site")

    def write(self, rel, data):
        path = os.path.join(self.site, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def capture(self, url, name="out.mht", cwd=None):
        """Captures url with an empty environment; (exit code, stdout, stderr, archive)."""
        r, out = capture(url, self.tmp, out=name, cwd=cwd, env={})
        return (*r, out)

    def test_files_named_like_devices_are_read_by_their_names(self):
        page = self.write("aux.html", '<html><head><link rel="stylesheet" href="con.css"></head>'
                                      '<body><p>device names</p><img src="aux.png"></body></html>')
        self.write("con.css", "p { color: rgb(1, 2, 3) }")
        self.write("aux.png", PAGE_PNG)
        rc, stdout, stderr, out = self.capture(page)
        self.assertEqual((rc, stdout, stderr), (0, b"", b""))
        _, msg = read_archive(out)
        text = html_part(msg).get_content()
        self.assertIn("<p>device names</p>", text)
        self.assertIn("color: rgb(1, 2, 3)", text)
        self.assertEqual([p.get_content() for _, p in resource_parts(msg)], [PAGE_PNG])

    def test_page_with_frame_includes_and_web_image(self):
        server = image_server()
        self.addCleanup(server.stop)
        page = self.write("page.html", "\n".join([
            "<html><head><title>local</title></head><body>",
            "<p>page text</p>",
            '<!--#include file="inc/header.inc" -->',
            '<img src="img/a.gif">',
            '<iframe src="sub/frame.html"></iframe>',
            '<img src="pic.png">',
            '<img src="%s/web.png">' % server.url(),
            "</body></html>", ""]))
        # Nested includes are named relative to the page's folder.
        self.write("inc/header.inc", '<p>included header</p><!--#include file="inc/footer.inc" -->')
        self.write("inc/footer.inc", "<p>included footer</p>")
        self.write("img/a.gif", GIF)
        self.write("sub/frame.html",
                   '<html><head><title>frame</title></head><body><img src="pic.png"><p>frame text</p>'
                   "</body></html>")
        self.write("sub/pic.png", FRAME_PNG)
        self.write("pic.png", PAGE_PNG)

        cases = [
            ("path", page, None),
            ("file url", "file://" + page, None),
            ("relative path", "page.html", self.site),
        ]
        for i, (label, url, cwd) in enumerate(cases):
            with self.subTest(label):
                rc, stdout, stderr, out = self.capture(url, "out%d.mht" % i, cwd)
                self.assertEqual((rc, stdout, stderr), (0, b"", b""))
                _, msg = read_archive(out)
                self.assertEqual(msg.get_content_type(), "multipart/related")

                html = html_part(msg)
                self.assertEqual(html.get_content_type(), "text/html")
                # The page and each part are labelled with their file: addresses, and
                # every part is found by its Content-ID.
                site = "file://" + self.site
                self.assertEqual(html["Content-Location"], site + "/page.html")
                text = html.get_content()
                for piece in ("<p>page text</p>", "<p>included header</p><p>included footer</p>"):
                    self.assertIn(piece, text)
                self.assertNotIn("#include", text)

                parts = resource_parts(msg)
                # The frame's own image comes before the frame, then the page's images.
                # The frame's image stays apart from a page image of the same name.
                frame_pic = site + "/sub/pic.png"
                web_png = server.url() + "/web.png"
                self.assertEqual([loc for loc, _ in parts],
                                 [frame_pic, site + "/sub/frame.html", site + "/img/a.gif", site + "/pic.png",
                                  web_png])
                bodies = {loc: p for loc, p in parts}
                cid = {loc: p["Content-ID"].strip("<>") for loc, p in parts}
                self.assertEqual(bodies[frame_pic].get_content_type(), "image/png")
                self.assertEqual(bodies[frame_pic].get_payload(decode=True), FRAME_PNG)
                self.assertEqual(bodies[site + "/pic.png"].get_payload(decode=True), PAGE_PNG)
                self.assertEqual(bodies[site + "/img/a.gif"].get_content_type(), "image/gif")
                self.assertEqual(bodies[site + "/img/a.gif"].get_payload(decode=True), GIF)
                self.assertEqual(bodies[web_png].get_payload(decode=True), WEB_PNG)
                for piece in ('<img src="cid:%s">' % cid[site + "/img/a.gif"],
                              '<iframe src="cid:%s">' % cid[site + "/sub/frame.html"],
                              '<img src="cid:%s">' % cid[site + "/pic.png"],
                              '<img src="cid:%s">' % cid[web_png]):
                    self.assertIn(piece, text)
                frame = bodies[site + "/sub/frame.html"]
                self.assertEqual(frame.get_content_type(), "text/html")
                frame_text = frame.get_content()
                self.assertIn("<p>frame text</p>", frame_text)
                self.assertIn('<img src="cid:%s">' % cid[frame_pic], frame_text)

    def test_unreadable_resources_keep_their_file_addresses(self):
        """A local resource that cannot be read keeps its file: address wherever it
        stands: an image tag, a style element, a linked sheet in another folder; no
        cid: of the page is left without a part."""
        page = self.write("page.html", "".join([
            '<html><head><style>p { background: url(missing2.png) } '
            'h1 { background-image: url("pic.png") }</style>',
            '<link rel="stylesheet" href="css/s.css"></head>',
            '<body><img src="missing1.png"><p>t</p></body></html>']))
        self.write("css/s.css", "div { background-image: url(missing3.png) }\n"
                                "em { background: url('../pic.png') }\n")
        self.write("pic.png", PAGE_PNG)
        rc, stdout, stderr, out = self.capture(page)
        self.assertEqual((rc, stdout, stderr), (0, b"", b""))
        _, msg = read_archive(out)
        text = html_part(msg).get_content()
        site = "file://" + self.site
        self.assertIn('<img src="%s/missing1.png">' % site, text)
        self.assertIn("url(%s/missing2.png)" % site, text)
        self.assertIn("url(%s/css/missing3.png)" % site, text)
        ids = {p["Content-ID"].strip("<>") for _, p in resource_parts(msg)}
        cids = re.findall(r"cid:([^)\"'\s>]+)", text)
        self.assertEqual(len(cids), 2, text)
        for cid in cids:
            self.assertIn(cid, ids)

    def test_local_names_read_as_a_browser_reads_them(self):
        # (what the page writes, the file a browser reads, a file the name must not
        # be taken for). Character references are decoded once, then "%XX" alone: a
        # '+' is a plus, and a decoded backslash is part of the name, while one the
        # page writes is a separator.
        rows = [
            ("plus", "p+q.png", "p+q.png", "p q.png"),
            ("references once", "amp&amp;amp;x.png", "amp&amp;x.png", "amp&x.png"),
            ("escaped backslash", "back%5Csl.png", "back\\sl.png", "back/sl.png"),
            ("written backslash", "lit\\sub.png", "lit/sub.png", "lit\\sub.png"),
            ("fragment", "frag.png#f", "frag.png", None),
            ("escaped name", "bild%20%C3%A4.png", "bild \u00e4.png", "bild%20%C3%A4.png"),
        ]
        tags = []
        for i, (label, ref, name, decoy) in enumerate(rows):
            self.write(name, PNG + b"right %d" % i)
            if decoy:
                self.write(decoy, PNG + b"wrong %d" % i)
            tags.append('<img id="%s" src="%s">' % (label, ref))
        # The same file without its fragment, and a name written with escapes and
        # as it is: one part for each file, however the page writes its name.
        tags.append('<img id="plain" src="frag.png">')
        tags.append('<img id="unescaped" src="bild \u00e4.png">')
        page = self.write("names.html", "<html><body>%s</body></html>" % "".join(tags))
        rc, stdout, stderr, out = self.capture(page)
        self.assertEqual((rc, stdout, stderr), (0, b"", b""))
        _, msg = read_archive(out)
        text = html_part(msg).get_content()
        located = resource_parts(msg)
        parts = dict(located)
        site = "file://" + self.site
        self.assertEqual(len(located), len(rows), [location for location, _ in located])
        for i, (label, ref, name, _) in enumerate(rows):
            with self.subTest(label):
                location = site + "/" + urllib.parse.quote(name, safe="/!$&'()*+,;=:@~")
                self.assertIn(location, parts)
                part = parts[location]
                self.assertEqual(part.get_payload(decode=True), PNG + b"right %d" % i)
                # (A browser finds no part for a "cid:" reference with a fragment.)
                cid = "cid:" + part["Content-ID"].strip("<>")
                self.assertIn('<img id="%s" src="%s">' % (label, cid), text)
        cid = "cid:" + parts[site + "/frag.png"]["Content-ID"].strip("<>")
        self.assertIn('<img id="plain" src="%s">' % cid, text)
        cid = "cid:" + parts[site + "/bild%20%C3%A4.png"]["Content-ID"].strip("<>")
        self.assertIn('<img id="unescaped" src="%s">' % cid, text)

    def test_utf16_pages_become_utf8(self):
        text = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-16">'
                "<title>caf\u00e9</title></head><body><p>\u65e5\u672c \u20ac</p>"
                '<img src="a.gif"></body></html>')
        self.write("a.gif", GIF)
        for i, (label, data) in enumerate([("le", b"\xff\xfe" + text.encode("utf-16-le")),
                                           ("be", b"\xfe\xff" + text.encode("utf-16-be"))]):
            with self.subTest(label):
                page = self.write("u16%s.html" % label, data)
                rc, stdout, stderr, out = self.capture(page, "u%d.mht" % i)
                self.assertEqual((rc, stdout, stderr), (0, b"", b""))
                _, msg = read_archive(out)
                html = html_part(msg)
                self.assertEqual(html.get_content_charset(), "utf-8")
                content = html.get_content()
                self.assertIn("<title>caf\u00e9</title>", content)
                self.assertIn("<p>\u65e5\u672c \u20ac</p>", content)
                self.assertIn('<META http-equiv="Content-Type" content="text/html;charset=utf-8">', content)
                self.assertNotIn("utf-16", content)
                self.assertNotIn("\ufeff", content)
                parts = resource_parts(msg)
                self.assertEqual([loc for loc, _ in parts], ["file://%s/a.gif" % self.site])
                self.assertEqual(parts[0][1].get_payload(decode=True), GIF)

    def test_includes_never_run_anything_and_always_end(self):
        marker = os.path.join(self.tmp, "ran")
        page = self.write("page.html", "".join([
            "<html><head><title>t</title></head><body>",
            '<!--#exec cmd="touch %s" -->' % marker,
            '<!--#include file="loop.inc" -->',
            '<!--#include file="missing.inc" -->',
            "<p>end</p></body></html>"]))
        self.write("loop.inc", '<p>loop</p><!--#include file="loop.inc" -->')
        rc, stdout, stderr, out = self.capture(page)
        self.assertEqual((rc, stdout, stderr), (0, b"", b""))
        self.assertFalse(os.path.exists(marker))
        text = html_part(read_archive(out)[1]).get_content()
        self.assertIn('<body><!--#exec cmd="touch %s" --><p>loop</p><p>end</p>' % marker, text)

    def test_output_that_names_a_file_the_capture_reads_is_refused(self):
        # The page, its image, its style sheet and its include file, named by -out
        # directly, through a symbolic or a hard link, or with the page itself read
        # through a link: nothing is written over any of them, and the page is refused
        # before it is even read.
        page_text = ('<html><head><link rel="stylesheet" href="style.css"></head><body>'
                     '<!--#include file="part.inc" --><img src="pic.png"></body></html>')
        page = self.write("page.html", page_text)
        files = {page: page_text.encode(), self.write("pic.png", PAGE_PNG): PAGE_PNG,
                 self.write("style.css", "p { color: red }"): b"p { color: red }",
                 self.write("part.inc", "<p>included</p>"): b"<p>included</p>"}
        page_link = os.path.join(self.site, "page-link.html")
        os.symlink(page, page_link)
        page_hard = os.path.join(self.site, "page-hard.html")
        os.link(page, page_hard)
        pic_hard = os.path.join(self.tmp, "pic-hard.png")
        os.link(os.path.join(self.site, "pic.png"), pic_hard)
        is_page = "The output file is the page being captured; nothing is written."
        is_read = "The output file is a local file the capture read; nothing is written."
        rows = [
            ("page", page, page, is_page),
            ("page read through a symbolic link", page_link, page, is_page),
            ("symbolic link to the page", page, page_link, is_page),
            ("hard link to the page", page, page_hard, is_page),
            ("page by its file url", "file://" + page, page, is_page),
            ("image", page, os.path.join(self.site, "pic.png"), is_read),
            ("hard link to the image", page, pic_hard, is_read),
            ("style sheet", page, os.path.join(self.site, "style.css"), is_read),
            ("include file", page, os.path.join(self.site, "part.inc"), is_read),
        ]
        for label, url, out, line in rows:
            with self.subTest(label):
                r, _ = capture(url, self.tmp, out=out, env={})
                self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                self.assertEqual(r.stderr, b"")
                self.assertIn(line + "\r\n", r.text)
                # The page is refused before the capture reads it.
                self.assertEqual("convertFile" in r.text, line == is_read, r.text)
                for path, data in files.items():
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data, path)
                self.assertTrue(os.path.islink(page_link))
                self.assertEqual(os.stat(page_hard).st_ino, os.stat(page).st_ino)
                self.assertEqual(os.stat(pic_hard).st_ino, os.stat(os.path.join(self.site, "pic.png")).st_ino)
                self.assertEqual([n for n in os.listdir(self.site) + os.listdir(self.tmp) if n.startswith(".")],
                                 [])
        # A file of the page's folder that the capture does not read is written.
        r, out = capture(page, self.tmp, out=os.path.join(self.site, "other.mht"), env={})
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertIn("<p>included</p>", html_part(read_archive(out)[1]).get_content())

    def test_missing_page_fails_with_its_log(self):
        missing = os.path.join(self.site, "nowhere.html")
        rc, stdout, stderr, out = self.capture(missing)
        self.assertEqual(rc, FAILED_EXIT)
        self.assertEqual(stderr, b"")
        self.assertFalse(os.path.exists(out))
        for line in (b"convertFileUtf8_2:", b"baseDir: " + self.site.encode(), b"Failed to open file",
                     b"Failed."):
            self.assertIn(line, stdout)


if __name__ == "__main__":
    unittest.main()
