"""Text that looks like markup stays as written: what xmp, textarea, title and
plaintext elements hold (tag text such as <IMG SRC="x.gif">, <TITLE>, <TABLE) and
the words of a paragraph (BACKGROUND-IMAGE) come through a capture byte for byte,
and no image named only there is fetched. listing and noscript content is markup
where an archive is shown (a browser reads listing as markup, and shows an archive
without running its scripts, so noscript content too): its images are fetched and
shown.

One page per row, served from 127.0.0.1 and captured by address; the HTML part is
read back with python's email parser, and the loopback server's request log tells
what was fetched. Each archive is then opened offline in headless Chromium beside
the same page opened from disk, and must show the same text, title, textarea
contents and images (the noscript row: the page without its scripts, as the archive
is shown)."""
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from loopback import LoopbackServer  # noqa: E402
from webkeep_run import capture, needs_binary, read_related  # noqa: E402


def png(width):
    row = b"\x00" + b"\x00\x80\xff\xff" * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 1, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row)) + chunk(b"IEND", b""))


# name: (head, body, text that must stay exactly so, images that must not be fetched,
#        images that must be fetched)
ROWS = {
    "xmp": ("<TITLE>xmp</TITLE>",
            '<P>Shapes:</P><XMP><TABLE BORDER=1><TR><TD><IMG SRC="xmp-only.png"> <TITLE>t</TITLE>'
            '</TD></TR></TABLE>\n<IMAGE SRC="xmp-image.png"></XMP><IMG SRC="real.png">',
            '<XMP><TABLE BORDER=1><TR><TD><IMG SRC="xmp-only.png"> <TITLE>t</TITLE></TD></TR></TABLE>\n'
            '<IMAGE SRC="xmp-image.png"></XMP>',
            ["xmp-only.png", "xmp-image.png"], ["real.png"]),
    "textarea": ("<TITLE>textarea</TITLE>",
                 '<TEXTAREA ROWS=4 COLS=60><TITLE>in a textarea</TITLE>\n<IMG SRC="ta-only.png"> '
                 '<TABLE BACKGROUND="ta-bg.png"><SCRIPT SRC="ta.js"></SCRIPT></TEXTAREA><IMG SRC="real.png">',
                 '<TITLE>in a textarea</TITLE>\n<IMG SRC="ta-only.png"> <TABLE BACKGROUND="ta-bg.png">'
                 '<SCRIPT SRC="ta.js"></SCRIPT></TEXTAREA>',
                 ["ta-only.png", "ta-bg.png", "ta.js"], ["real.png"]),
    "title": ('<TITLE>Tags: <TITLE>, <TABLE> &amp; <IMG SRC="title-only.png"></TITLE>',
              '<P>after the title</P><IMG SRC="real.png">',
              'Tags: <TITLE>, <TABLE> &amp; <IMG SRC="title-only.png"></title>',
              ["title-only.png"], ["real.png"]),
    "plaintext": ("<TITLE>plaintext</TITLE>",
                  '<IMG SRC="real.png"><P>before</P><PLAINTEXT><IMG SRC="plain-only.png"> <TITLE> <TABLE\n'
                  '<A HREF="x.html">a</A> BACKGROUND-IMAGE</PLAINTEXT><P>still plain</P>',
                  '<PLAINTEXT><IMG SRC="plain-only.png"> <TITLE> <TABLE\n<A HREF="x.html">a</A> BACKGROUND-IMAGE'
                  '</PLAINTEXT><P>still plain</P>',
                  ["plain-only.png"], ["real.png"]),
    "words": ("<TITLE>words</TITLE>",
              "<P>Set BACKGROUND-IMAGE, or Background-Image, or <B>BACKGROUND-IMAGE</B>: url(words.png).</P>"
              '<IMG SRC="real.png">',
              "<P>Set BACKGROUND-IMAGE, or Background-Image, or <B>BACKGROUND-IMAGE</B>: url(words.png).</P>",
              ["words.png"], ["real.png"]),
    "listing": ("<TITLE>listing</TITLE>",
                '<LISTING><IMG SRC="listing.png"> <B>listed</B> text</LISTING>',
                "<B>listed</B> text</LISTING>", [], ["listing.png"]),
    "noscript": ("<TITLE>noscript</TITLE>",
                 '<NOSCRIPT><IMG SRC="noscript.png"> <P>shown without scripts</P></NOSCRIPT><P>after</P>',
                 "<P>shown without scripts</P></noscript>", [], ["noscript.png"]),
}

IMAGES = ["real.png", "listing.png", "noscript.png", "xmp-only.png", "xmp-image.png", "ta-only.png", "ta-bg.png",
          "title-only.png", "plain-only.png", "words.png"]


def page(name):
    head, body, _, _, _ = ROWS[name]
    return ('<!DOCTYPE html>\n<HTML><HEAD><META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=utf-8">'
            "%s</HEAD>\n<BODY>%s</BODY></HTML>\n" % (head, body)).encode()


FILES = {"/raw/%s.html" % name: (page(name), "text/html") for name in ROWS}
for _i, _name in enumerate(IMAGES):
    FILES["/raw/" + _name] = (png(3 + _i), "image/png")
FILES["/raw/ta.js"] = (b"var a;", "application/javascript")

# What the browser shows besides the body's text: the title and each textarea's text.
_FORMS = "Array.from(document.querySelectorAll('textarea')).map(t => t.value)"


@needs_binary
class RawTextCapture(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        for path, (body, _) in FILES.items():
            local = os.path.join(cls.tmp.name, path.lstrip("/"))
            os.makedirs(os.path.dirname(local), exist_ok=True)
            with open(local, "wb") as f:
                f.write(body)
        cls.server = LoopbackServer(files=FILES).start()
        # Every row captured once, with the requests the capture made.
        cls.captured = {}
        for name in ROWS:
            cls.server.clear_requests()
            run, archive = capture(cls.server.url("/raw/%s.html" % name), cls.tmp.name, out=name + ".mht",
                                   res="res-" + name)
            requested = [p.rsplit("/", 1)[-1] for p in cls.server.all_paths()]
            cls.captured[name] = (run, archive, requested)

    def archive_of(self, name):
        run, archive, requested = self.captured[name]
        self.assertEqual(run.returncode, 0, run.text)
        with open(archive, "rb") as f:
            return f.read(), archive, requested

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def test_text_stays_as_written_and_only_markup_is_fetched(self):
        for name, (_, _, kept, unfetched, fetched) in ROWS.items():
            with self.subTest(row=name):
                raw, _, requested = self.archive_of(name)
                msg = read_related(self, raw)
                parts = list(msg.iter_parts())
                html = parts[0].get_content()
                self.assertIn(kept, html)
                locations = [p["Content-Location"] for p in parts]
                for image in unfetched:
                    self.assertNotIn(image, requested)
                for image in fetched:
                    self.assertIn(image, requested)
                    self.assertIn(self.server.url("/raw/" + image), locations)

    @unittest.skipUnless(chromium_path(), "no Chromium")
    def test_archive_shows_what_the_live_page_shows(self):
        with Browser() as b:
            for name in ROWS:
                with self.subTest(row=name):
                    _, archive, _ = self.archive_of(name)
                    live = b.open(os.path.join(self.tmp.name, "raw", name + ".html"), expression=_FORMS,
                                  scripts=name != "noscript")
                    saved = b.open(archive, expression=_FORMS)
                    self.assertEqual(normalise_text(saved["text"]), normalise_text(live["text"]))
                    self.assertEqual(saved["title"], live["title"])
                    self.assertEqual(saved["value"], live["value"])
                    self.assertTrue(all(i["width"] > 0 for i in live["images"]), live["images"])
                    self.assertEqual([i["width"] for i in saved["images"]], [i["width"] for i in live["images"]])


if __name__ == "__main__":
    unittest.main()
