"""Header lines of archives captured from pages served in charsets that cannot carry
header text as it stands (UTF-32 in either order, ISO-2022-*) and in multibyte
ones, through the real binary against a loopback server: every header
line is printable ASCII, and python's email reads the parts' types, charsets,
names and addresses without a defect, with either policy.
"""
import email
import email.policy
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webkeep_run import FileTableCase, capture_archive  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
# The image's file name is the usual high-density naming, with '@' before ','.
PAGE = ('<html><head><title>t</title></head><body><p>\u65e5\u672c</p>'
        '<img src="img/Fot%C3%B3@2x,1.gif"></body></html>')
# (charset served, python codec of the page bytes)
# (UTF-16 pages are stored as UTF-8, so they are not among them; UTF-32 pages are
# too, which STORED_AS tells.)
CHARSETS = [("utf-32", "utf-32-le"), ("utf-32be", "utf-32-be"), ("iso-2022-jp", "iso2022_jp"),
            ("iso-2022-kr", "iso2022_kr"), ("gb18030", "gb18030"), ("shift_jis", "shift_jis")]
STORED_AS = {"utf-32": "utf-8", "utf-32be": "utf-8"}

FILES = {}
for _cs, _codec in CHARSETS:
    try:
        _body = PAGE.encode(_codec)
    except UnicodeEncodeError:
        _body = PAGE.replace("\u65e5\u672c", "ok").encode(_codec)
    FILES["/%s/page.html" % _cs] = (_body, "text/html; charset=%s" % _cs)
    FILES["/%s/img/Fot%%C3%%B3@2x,1.gif" % _cs] = (GIF, "image/gif")


def header_blocks(raw):
    """The header lines of every entity of the archive."""
    lines, in_header = [], True
    for line in raw.split(b"\r\n"):
        if in_header:
            if line == b"":
                in_header = False
            else:
                lines.append(line)
        elif line.startswith(b"--") and not line.endswith(b"--"):
            in_header = True
    return lines


class CaptureHeaderCharsets(FileTableCase):
    FILES = FILES

    def test_header_lines_are_readable_in_every_charset(self):
        for cs, _codec in CHARSETS:
            with self.subTest(charset=cs):
                page_url = self.server.url("/%s/page.html" % cs)
                raw = capture_archive(self, page_url)
                for line in header_blocks(raw):
                    self.assertTrue(all(0x20 <= b < 0x7F or b == 0x09 for b in line), line)
                msg = email.message_from_bytes(raw, policy=email.policy.default)
                entities = list(msg.walk())
                for part in entities:
                    self.assertEqual(part.defects, [], cs)
                    for name, value in part.items():
                        self.assertEqual(list(getattr(value, "defects", ())), [], (cs, name, str(value)))
                html = [p for p in entities if p.get_content_type() == "text/html"]
                self.assertEqual(len(html), 1, cs)
                self.assertEqual(html[0].get_content_charset(), STORED_AS.get(cs, cs))
                images = [p for p in entities if p.get_content_type() == "image/gif"]
                for image in images:  # found where the engine reads the page's text
                    self.assertEqual(image.get_payload(decode=True), GIF)
                    self.assertEqual(image["Content-Location"],
                                     self.server.url("/%s/img/Fot%%C3%%B3@2x,1.gif" % cs))
                # compat32 sees the same type and charset of the page.
                old = email.message_from_bytes(raw, policy=email.policy.compat32)
                self.assertEqual([p.get_content_charset() for p in old.walk() if p.get_content_type() == "text/html"],
                                 [STORED_AS.get(cs, cs)])


if __name__ == "__main__":
    unittest.main()
