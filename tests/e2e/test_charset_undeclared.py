"""Pages and frames whose charset is told only by their bytes or by their response.

A table of pages served from 127.0.0.1 without any charset (no header charset, no
meta tag, no byte-order mark), each of a few paragraphs of prose in one language
and charset (tests/support/prose), captured by address and by path: the HTML part
declares the charset the bytes are in, once in its header and once in its meta tag,
and headless Chromium, with no network, shows the prose from the archive and from
the unpacked page. Then a frame that names its charset only in its response's
header, frame documents in UTF-16, and pages in UTF-32 (by header, by mark, or
both): the frame's part, or the page's, holds its text in the charset it declares,
and Chromium shows that text."""

import concurrent.futures
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from loopback import LoopbackServer, Route  # noqa: E402
from test_charset_browser import GIF, check_views_show, declared_names, html_part, run_capture, same_charset  # noqa: E402
from webkeep_run import BinaryTest  # noqa: E402

PROSE_DIR = os.path.join(HERE, "..", "support", "prose")

# (prose file, python codec the page is written in, charset the archive must declare)
# The detector tells GBK as its superset GB18030, and the system names the Korean
# charset (EUC-KR and its extension) ks_c_5601-1987.
UNDECLARED = [
    ("ja_spring", "euc_jp", "euc-jp"),
    ("ja_train", "shift_jis", "shift_jis"),
    ("zh_hans_village", "gbk", "gb18030"),
    ("zh_hant_bookshop", "big5", "big5"),
    ("ko_market", "euc_kr", "ks_c_5601-1987"),
    ("ru_village", "koi8_r", "koi8-r"),
    ("ru_winter", "cp1251", "windows-1251"),
    ("fr_village", "latin-1", "iso-8859-1"),
    ("de_harbour", "utf-8", "utf-8"),
]


def prose(name):
    with open(os.path.join(PROSE_DIR, name + ".txt"), encoding="utf-8") as f:
        return f.read().strip()


def prose_page(text, head=""):
    """A page of the prose, one paragraph each, as a string."""
    paragraphs = "".join("<p>%s</p>\n" % p for p in text.split("\n\n"))
    return ("<!DOCTYPE html>\n<html><head>%s<title>prose</title></head>\n<body>\n%s</body></html>\n"
            % (head, paragraphs))


def frame_parts(msg, name):
    return [p for p in msg.iter_parts() if (p["Content-Location"] or "").endswith("/" + name)]


class UndeclaredCharsetTest(BinaryTest):
    @classmethod
    def setUpClass(cls):
        if chromium_path() is None:
            if os.environ.get("CI"):
                raise AssertionError("Chromium is not installed (scripts/install-deps.sh --test)")
            raise unittest.SkipTest("no Chromium on this machine")

    def capture_all(self, srv, targets):
        """Captures each target (a server path or a file path) into a folder of its own."""
        def one(i):
            target = targets[i]
            if target.startswith("/"):
                target = srv.url(target) if not os.path.exists(target) else target
            folder = os.path.join(self.tmp, "c%d" % i)
            os.mkdir(folder)
            return run_capture(target, folder)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(one, range(len(targets))))

    def check_declared_once(self, label, part, charset):
        """The part's header and its one meta tag both name the charset, and its bytes
        read in that charset."""
        self.assertTrue(same_charset(part.get_content_charset() or "", charset),
                        "%s: part declares %s, expected %s" % (label, part.get_content_charset(), charset))
        body = part.get_payload(decode=True)
        names = declared_names(body)
        self.assertEqual(len(names), 1, "%s: meta tags name %s" % (label, names))
        self.assertTrue(same_charset(names[0], charset), "%s: meta names %s" % (label, names))
        return body.decode(charset)

    def test_undeclared_prose_table(self):
        routes, targets, rows = {}, [], []
        for name, codec, declared in UNDECLARED:
            text = prose(name)
            body = prose_page(text).encode(codec)
            routes["/%s.html" % name] = Route(body, content_type="text/html")
            path = os.path.join(self.tmp, "%s.html" % name)
            with open(path, "wb") as f:
                f.write(body)
            for target, how in (("/%s.html" % name, "by address"), (path, "by path")):
                targets.append(target)
                rows.append(("%s in %s %s" % (name, codec, how), text, declared))

        with LoopbackServer(routes) as srv:
            results = self.capture_all(srv, targets)

        views = []
        for (label, text, declared), (rc, log, mht, unpacked) in zip(rows, results):
            with self.subTest(label):
                self.assertEqual(rc, 0, "%s: %s" % (label, log))
                _, part = html_part(mht)
                html = self.check_declared_once(label, part, declared)
                for paragraph in text.split("\n\n"):
                    self.assertIn(paragraph, html, label)
            views.append((label + " (archive)", mht, text))
            views.append((label + " (unpacked)", unpacked, text))

        check_views_show(self, views)

    def test_frames_by_response_charset_and_in_utf16(self):
        # A UTF-8 page with one inline frame; the frame's document says what it is in
        # only through its response, or is UTF-16 (with a mark, or by header alone).
        page_text = prose("de_harbour").split("\n\n")[0]
        cyrillic = prose("ru_winter")
        japanese = prose("ja_train")
        cases = [
            # (label, frame content type, frame bytes, frame text, charset of its part)
            ("windows-1251 by header only", "text/html; charset=windows-1251",
             prose_page(cyrillic).encode("cp1251"), cyrillic, "windows-1251"),
            ("Shift_JIS by header only", "text/html; charset=Shift_JIS",
             prose_page(japanese).encode("shift_jis"), japanese, "shift_jis"),
            ("UTF-16LE with a mark", "text/html",
             b"\xff\xfe" + prose_page(cyrillic).encode("utf-16-le"), cyrillic, "utf-8"),
            ("UTF-16BE by header", "text/html; charset=utf-16be",
             prose_page(japanese).encode("utf-16-be"), japanese, "utf-8"),
        ]
        routes = {}
        for i, (_, content_type, frame, _, _) in enumerate(cases):
            top = prose_page(page_text + "\n\n" + '<iframe src="f%d.html"></iframe>' % i,
                             '<meta charset="utf-8">')
            routes["/p%d.html" % i] = Route(top.encode("utf-8"), content_type="text/html")
            routes["/f%d.html" % i] = Route(frame, content_type=content_type)
        with LoopbackServer(routes) as srv:
            results = self.capture_all(srv, ["/p%d.html" % i for i in range(len(cases))])

        for i, (case, (rc, log, mht, unpacked)) in enumerate(zip(cases, results)):
            label, _, _, text, charset = case
            with self.subTest(label):
                self.assertEqual(rc, 0, "%s: %s" % (label, log))
                msg, _ = html_part(mht)
                frames = frame_parts(msg, "f%d.html" % i)
                self.assertEqual(len(frames), 1, label)
                html = self.check_declared_once(label + " (frame part)", frames[0], charset)
                self.assertNotIn("\x00", html, label)
                for paragraph in text.split("\n\n"):
                    self.assertIn(paragraph, html, label)

        # Unpacked, the page shows the frame's text in its inline frame.
        with Browser() as b:
            shown = b.open_all([r[3] for r in results])
            frames_shown = [b.open(r[3], settle=0, expression=(
                "document.querySelector('iframe').contentDocument.body.innerText"))["value"] for r in results]
        for case, page_shown, frame_shown in zip(cases, shown, frames_shown):
            with self.subTest(case[0] + " in the browser"):
                self.assertIn(normalise_text(page_text), normalise_text(page_shown["text"]))
                self.assertEqual(normalise_text(frame_shown), normalise_text(case[3]))

    def test_utf32_pages(self):
        text = prose("ru_village") + "\n\n" + prose("fr_village").split("\n\n")[0]
        html = prose_page(text + '\n\n<img src="dot.gif">')
        cases = [
            ("LE by header and mark", "text/html; charset=utf-32", b"\xff\xfe\x00\x00", "utf-32-le"),
            ("BE by mark only", "text/html", b"\x00\x00\xfe\xff", "utf-32-be"),
            ("LE by mark only", "text/html", b"\xff\xfe\x00\x00", "utf-32-le"),
            ("BE by header only", "text/html; charset=utf-32be", b"", "utf-32-be"),
            ("LE by plain utf-32 header only", "text/html; charset=utf-32", b"", "utf-32-le"),
        ]
        routes = {"/dot.gif": Route(GIF, content_type="image/gif")}
        for i, (_, content_type, mark, codec) in enumerate(cases):
            routes["/u%d.html" % i] = Route(mark + html.encode(codec), content_type=content_type)
        with LoopbackServer(routes) as srv:
            results = self.capture_all(srv, ["/u%d.html" % i for i in range(len(cases))])

        for case, (rc, log, mht, unpacked) in zip(cases, results):
            label = case[0]
            with self.subTest(label):
                self.assertEqual(rc, 0, "%s: %s" % (label, log))
                msg, part = html_part(mht)
                body = self.check_declared_once(label, part, "utf-8")
                self.assertNotIn("\x00", body, label)
                for paragraph in text.split("\n\n"):
                    self.assertIn(paragraph, body, label)
                images = [p for p in msg.iter_parts() if p.get_content_type() == "image/gif"]
                self.assertEqual(len(images), 1, label)
                self.assertEqual(images[0].get_payload(decode=True), GIF, label)

        with Browser() as b:
            shown = b.open_all([r[2] for r in results] + [r[3] for r in results], settle=0.3)
        for i, page_shown in enumerate(shown):
            label = cases[i % len(cases)][0] + (" (archive)" if i < len(cases) else " (unpacked)")
            with self.subTest(label + " in the browser"):
                self.assertEqual(normalise_text(page_shown["text"]), normalise_text(text))
                self.assertEqual([im["width"] for im in page_shown["images"]], [1])


if __name__ == "__main__":
    unittest.main()
