"""A local page's archive opens in a browser: a page on disk with images in its own
folder, in a sub-folder and above it ("../"), a style sheet that names an image, and
inline frames (one in the page's folder, one in a sub-folder) that hold images, is
captured by path and by file: address, from a folder without and with a blank in its
name; so is a frameset page whose frames hold images. Each archive is opened offline in headless Chromium and must show every image
(the page's, the frames', the sheet's) and the text the live page shows; it is read
back by an independent reader, which must find every resource under a Content-ID
that the HTML references with "cid:", labelled with the file: address a browser gives
that file; links are absolute file: addresses. The archive is then unpacked and the
unpacked page must show every image of its own as well."""

import email
import os
import re
import sys
import unittest
from email import policy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import mime_check  # noqa: E402
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from images import pixel, png  # noqa: E402
from webkeep_run import BinaryTest, capture  # noqa: E402




GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

# path below the site folder -> bytes
SITE = {
    "doc/page.html": b"""<!DOCTYPE html>
<html><head><title>local page</title>
<link rel="stylesheet" type="text/css" href="css/style.css">
</head><body>
<h1>A page on disk</h1>
<p>Images here <img src="a.png" alt="a">, in a sub-folder <img src="img/sub.png">
and above <img src="../images/up.gif">.</p>
<div class="boxed"></div>
<iframe src="frame.html" width="200" height="100"></iframe>
<iframe src="frames/other.html" width="200" height="100"></iframe>
<p><a href="next.html#part">next page</a> <a href="#top">top</a></p>
<form action="send.html"><input type="submit" value="send"></form>
</body></html>
""",
    "doc/css/style.css": b"h1 { color: rgb(1, 2, 3) }\n.boxed { width: 40px; height: 20px; background-image: url(../img/bg.png) }\n",
    "doc/a.png": png(3, 2, (200, 30, 30)),
    "doc/img/sub.png": png(4, 2, (30, 200, 30)),
    "doc/img/bg.png": png(5, 5, (30, 30, 200)),
    "doc/img/frame.png": png(6, 2, (100, 100, 0)),
    "images/up.gif": GIF,
    "doc/frame.html": b'<html><head><title>frame</title></head><body><p>frame text</p>'
                      b'<img src="img/frame.png"><img src="a.png"></body></html>',
    "doc/frames/other.html": b'<html><head><title>other</title></head><body><p>other frame</p>'
                             b'<img src="deep.png"><img src="../a.png"></body></html>',
    "doc/frames/deep.png": png(7, 3, (0, 100, 100)),
    "doc/frameset.html": b'<html><head><title>frameset</title></head><frameset cols="50%,50%">'
                         b'<frame src="frame.html"><frame src="frames/other.html"></frameset></html>',
}

# The files that become parts, and the page.
PARTS = {"doc/a.png", "doc/img/sub.png", "doc/img/bg.png", "doc/img/frame.png", "images/up.gif",
         "doc/frame.html", "doc/frames/other.html", "doc/frames/deep.png"}
PAGE = "doc/page.html"

# Where the box styled by the sheet's image stands (a page in an archive runs no
# script of its own, so the image is looked for on the screen).
BOX = "(() => { const r = document.querySelector('.boxed').getBoundingClientRect(); " \
      "return [r.x, r.y, r.width, r.height]; })()"
BG_COLOUR = (30, 30, 200)


@unittest.skipUnless(chromium_path(), "no Chromium")
class LocalPageInBrowserTest(BinaryTest):
    def make_site(self, folder):
        for rel, data in SITE.items():
            path = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def check_archive(self, label, mht, page_url):
        """The archive as an independent reader sees it: the HTML part labelled with
        the page's file: address, every resource with a Content-ID and its file:
        address, every image and frame of the HTML referenced by "cid:"."""
        with open(mht, "rb") as f:
            raw = f.read()
        summary = mime_check.summary(raw, False)
        self.assertIn('"defects":[]', summary, label)
        msg = email.message_from_bytes(raw, policy=policy.default)
        self.assertEqual(msg.get_content_type(), "multipart/related", label)
        parts = list(msg.iter_parts())
        html = parts[0]
        self.assertEqual(html.get_content_type(), "text/html", label)
        self.assertEqual(html["Content-Location"], page_url, label)
        folder = page_url[:page_url.rindex("/doc/") + 1]
        cids = {}
        locations = set()
        for p in parts[1:]:
            cid = p["Content-ID"]
            self.assertIsNotNone(cid, (label, p["Content-Location"]))
            self.assertTrue(cid.startswith("<") and cid.endswith(">"), (label, cid))
            cids[cid[1:-1]] = p
            locations.add(p["Content-Location"])
        self.assertEqual(locations, {folder + rel for rel in PARTS}, label)

        text = html.get_content()
        refs = re.findall(r'<(?:img|iframe)[^>]* src="([^"]*)"', text, flags=re.I)
        self.assertEqual(len(refs), 5, (label, refs))
        for ref in refs:
            self.assertTrue(ref.startswith("cid:") and ref[4:] in cids, (label, ref, list(cids)))
        # Frame documents reference their own images by Content-ID as well.
        for p in parts[1:]:
            if p.get_content_type() == "text/html":
                for ref in re.findall(r'<img[^>]* src="([^"]*)"', p.get_content(), flags=re.I):
                    self.assertTrue(ref.startswith("cid:") and ref[4:] in cids, (label, ref))
        # Links and the form name absolute file: addresses; a fragment stays as written.
        self.assertIn('href="%sdoc/next.html#part"' % folder, text, label)
        self.assertIn('href="#top"', text, label)
        self.assertIn('action="%sdoc/send.html"' % folder, text, label)
        self.assertIn("color: rgb(1, 2, 3)", text, label)

    def shown(self, browser, path):
        """What the browser shows of the page at path: its text, the width of each
        image of the page and of each of its frames, and the colour in the middle of
        the box the sheet gives a background image."""
        shown = browser.open(path, expression=BOX, screenshot=True, frames=True)
        x, y, w, h = shown["value"]
        return {"text": normalise_text(shown["text"]),
                "images": [i["width"] for i in shown["images"]],
                "frames": [[i["width"] for i in f["images"]] for f in shown["frames"]],
                "bg": pixel(shown["screenshot"], int(x + w / 2), int(y + h / 2))}

    def test_archive_and_unpacked_page_show_every_image(self):
        cases = []
        for folder_name in ("site", "my site"):
            site = os.path.join(self.tmp, folder_name)
            self.make_site(site)
            page = os.path.join(site, PAGE)
            cases.append((folder_name + ", by path", site, page))
            cases.append((folder_name + ", by file address", site,
                          "file://" + page.replace(" ", "%20")))
        with Browser() as browser:
            live = {}
            for i, (label, site, address) in enumerate(cases):
                with self.subTest(label):
                    page = os.path.join(site, PAGE)
                    if site not in live:
                        live[site] = (self.shown(browser, page),
                                      browser.open(page, expression="location.href")["value"])
                    shown_live, page_url = live[site]
                    self.assertEqual(shown_live["images"], [3, 4, 1])
                    self.assertEqual(shown_live["frames"], [[6, 3], [7, 3]])
                    self.assertEqual(shown_live["bg"], BG_COLOUR)

                    work = os.path.join(self.tmp, "run%d" % i)
                    os.makedirs(work)
                    r, mht = capture(address, work, out="out.mht", args=["-unpack=parts"], env={})
                    self.assertEqual((r.returncode, r.stderr), (0, b""), r.text)
                    self.check_archive(label, mht, page_url)

                    # Offline, the archive shows what the live page shows.
                    self.assertEqual(self.shown(browser, mht), shown_live, label)

                    # The unpacked page shows every image of its own. (Its frames are
                    # files of their own, whose references the unpacker leaves as the
                    # archive has them.)
                    unpacked = self.shown(browser, os.path.join(work, "res", "default.html"))
                    unpacked.pop("frames")
                    want = dict(shown_live)
                    want.pop("frames")
                    self.assertEqual(unpacked, want, label)

    def test_frameset_archive_shows_the_images_of_its_frames(self):
        site = os.path.join(self.tmp, "my site")
        self.make_site(site)
        page = os.path.join(site, "doc", "frameset.html")
        r, mht = capture(page, self.tmp, out="out.mht", env={})
        self.assertEqual((r.returncode, r.stderr), (0, b""), r.text)
        with open(mht, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=policy.default)
        parts = list(msg.iter_parts())
        cids = {p["Content-ID"].strip("<>"): p["Content-Location"] for p in parts[1:]}
        refs = re.findall(r'<frame src="cid:([^"]*)">', parts[0].get_content())
        self.assertEqual([cids.get(ref) for ref in refs],
                         ["file://%s/doc/%s" % (site.replace(" ", "%20"), name)
                          for name in ("frame.html", "frames/other.html")])
        with Browser() as browser:
            live = browser.open(page, frames=True)
            shown = browser.open(mht, frames=True)
        widths = [[i["width"] for i in f["images"]] for f in live["frames"]]
        self.assertEqual(widths, [[6, 3], [7, 3]])
        self.assertEqual([[i["width"] for i in f["images"]] for f in shown["frames"]], widths)
        self.assertEqual([normalise_text(f["text"]) for f in shown["frames"]],
                         [normalise_text(f["text"]) for f in live["frames"]])


if __name__ == "__main__":
    unittest.main()
