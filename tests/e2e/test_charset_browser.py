"""Saved pages show their text right: pages served from 127.0.0.1 (with and without
a charset in the response, declaring their charset in either meta form, both forms,
or not at all, holding Latin-1 letters, windows-1252 punctuation, Cyrillic or CJK
text) are captured by address and, when the server names no charset, by path; each
archive and each unpacked HTML file is opened in headless Chromium, with no network,
and must show the page's text. Every charset declaration left in the HTML part and in
the unpacked file must name the charset its bytes are in. UTF-16 pages served over
HTTP (either byte order, with and without a byte-order mark) come out as UTF-8 text
with their image as a part.

Rows that cannot exist are left out: windows-1251 holds neither Latin-1 letters nor
CJK, so a page served as windows-1251 carries only the punctuation or Cyrillic text.
An undeclared page is compared with the text it was written with rather than with
the live page: a browser does not guess UTF-8 for a page from the network."""

import base64
import concurrent.futures
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from browser import Browser, chromium_path, normalise_text  # noqa: E402
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import BinaryTest, capture, read_archive  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

TEXTS = {
    "latin1": "Caf\u00e9 d\u00e9j\u00e0 vu, na\u00efve fa\u00e7ade, \u00c6r\u00f8 \u00fcber Stra\u00dfe",
    "punct": "\u201cQuoted\u201d \u2014 it\u2019s \u00abfine\u00bb \u2026 5 \u20ac \u2013 done",
    "cyrillic": "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0421\u044a\u0435\u0448\u044c "
                "\u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 \u0431\u0443\u043b\u043e\u043a",
    "cjk": "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3001\u4e2d\u6587\u6587\u672c",
}


def http_equiv(name):
    return '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % name


def meta_charset(name):
    return '<meta charset="%s">' % name


def page(decls, text, encoding):
    html = ("<!DOCTYPE html>\n<html><head>%s<title>charset row</title></head>\n"
            "<body><p>%s</p></body></html>\n" % (decls, text))
    return html.encode(encoding)


def encodable(text, encoding):
    try:
        text.encode(encoding)
        return True
    except UnicodeEncodeError:
        return False


def table():
    """(name, served charset or None, page bytes, expected text, declared) rows."""
    rows = []
    for served in (None, "utf-8", "windows-1251"):
        encoding = served or "utf-8"
        other = "windows-1252" if encoding == "utf-8" else "utf-8"
        decls = {
            "none": "",
            "http-equiv": http_equiv(encoding),
            "meta-charset": meta_charset(encoding),
            # Both forms, disagreeing: the first one names the bytes' charset.
            "both": meta_charset(encoding) + http_equiv(other),
        }
        for decl, markup in decls.items():
            for text_name, text in TEXTS.items():
                if not encodable(text, encoding):
                    continue
                rows.append(("%s/%s/%s" % (served or "none", decl, text_name), served,
                             page(markup, text, encoding), text, bool(served or markup)))
    # Single-byte and double-byte pages that declare themselves only in the page, in
    # every way the standard's reading allows; the other order of the two forms; a page
    # served as windows-1251 that says it is UTF-8; a page served as UTF-8 that says it
    # is windows-1252 (it stays UTF-8); an undeclared ISO-8859-1 page.
    extra = [
        ("none/meta-charset-1251/cyrillic", None, meta_charset("windows-1251"), "cyrillic", "windows-1251"),
        ("none/meta-charset-sjis/cjk", None, "<META CHARSET = Shift_JIS >", "cjk", "shift_jis"),
        ("none/http-equiv-1252/punct", None, http_equiv("windows-1252"), "punct", "windows-1252"),
        ("none/http-equiv-bare/latin1", None,
         "<meta content = 'text/html;CHARSET = iso-8859-1' http-equiv=content-type>", "latin1", "iso-8859-1"),
        ("none/both-reversed/punct", None, http_equiv("utf-8") + meta_charset("windows-1252"), "punct", "utf-8"),
        ("none/comment-first/cyrillic", None,
         "<!-- <meta charset=\"koi8-r\"> -->" + meta_charset("utf-8"), "cyrillic", "utf-8"),
        ("none/none-latin1-bytes/latin1", None, "", "latin1", "iso-8859-1"),
        ("windows-1251/meta-charset-utf8/cyrillic", "windows-1251", meta_charset("utf-8"), "cyrillic",
         "windows-1251"),
        ("utf-8/http-equiv-1252/punct", "utf-8", http_equiv("windows-1252"), "punct", "utf-8"),
    ]
    for name, served, markup, text_name, encoding in extra:
        text = TEXTS[text_name]
        rows.append((name, served, page(markup, text, encoding), text, bool(served or markup)))
    return rows


# Every charset declaration a browser could read in an HTML text, either form.
DECLARATION = re.compile(rb"<meta\b[^>]*?charset\s*=\s*[\"']?\s*([A-Za-z0-9_.:-]+)", re.I)


COMMENT = re.compile(rb"<!--.*?-->", re.S)


def declared_names(html_bytes):
    """The charsets named by the meta tags outside comments, in order."""
    text = COMMENT.sub(b"", html_bytes)
    return [m.group(1).decode("ascii").lower() for m in DECLARATION.finditer(text)]


def same_charset(a, b):
    import codecs
    try:
        return codecs.lookup(a).name == codecs.lookup(b).name
    except LookupError:
        return a.lower() == b.lower()


def run_capture(target, folder):
    """Captures target into folder/out.mht and unpacks it into folder/res."""
    res = os.path.join(folder, "res")
    os.makedirs(res, exist_ok=True)
    r, out = capture(target, folder, out="out.mht", args=["-unpack=parts"], env={})
    return r.returncode, r.text, out, os.path.join(res, "default.html")


def check_views_show(test, views):
    """Opens each (label, path or address, text) view offline in one browser and checks
    that the text it shows is the text expected."""
    with Browser() as b:
        shown = b.open_all([v[1] for v in views])
    for (label, _, text), page_shown in zip(views, shown):
        with test.subTest(label + " in the browser"):
            test.assertEqual(normalise_text(page_shown["text"]), normalise_text(text), label)


def html_part(path):
    _, msg = read_archive(path)
    if msg.is_multipart():
        return msg, next(msg.iter_parts())
    return msg, msg


class CharsetBrowserTest(BinaryTest):
    @classmethod
    def setUpClass(cls):
        if chromium_path() is None:
            if os.environ.get("CI"):
                raise AssertionError("Chromium is not installed (scripts/install-deps.sh --test)")
            raise unittest.SkipTest("no Chromium on this machine")

    def check_written_html(self, label, html_bytes, charset, text):
        """The bytes read in their charset hold the text, and every declaration in them
        names that charset."""
        self.assertIn(text, html_bytes.decode(charset, "replace"), label)
        names = declared_names(html_bytes)
        self.assertTrue(names, "%s: declares no charset" % label)
        for name in names:
            self.assertTrue(same_charset(name, charset), "%s: declares %s, bytes in %s" % (label, names, charset))

    def check_archive(self, label, mht, text):
        _, part = html_part(mht)
        charset = part.get_content_charset()
        self.assertIsNotNone(charset, label)
        self.check_written_html(label + " (archive)", part.get_payload(decode=True), charset, text)

    def check_unpacked(self, label, path, text):
        with open(path, "rb") as f:
            raw = f.read()
        names = declared_names(raw)
        self.assertTrue(names, "%s (unpacked): declares no charset" % label)
        self.check_written_html(label + " (unpacked)", raw, names[0], text)

    def test_table(self):
        rows = table()
        routes = {}
        jobs = []  # (label, target, expected text, live url or None)
        for i, (name, served, body, text, declared) in enumerate(rows):
            path = "/r%d.html" % i
            content_type = "text/html" + ("; charset=" + served if served else "")
            routes[path] = Route(body, content_type=content_type)
            jobs.append((name + " by URL", path, text, declared))
            if served is None:
                file_path = os.path.join(self.tmp, "r%d.html" % i)
                with open(file_path, "wb") as f:
                    f.write(body)
                jobs.append((name + " by path", file_path, text, False))

        with LoopbackServer(routes) as srv:
            def capture(job):
                label, target, text, _ = job
                if target.startswith("/r"):
                    target = srv.url(target)
                folder = os.path.join(self.tmp, "run%d" % jobs.index(job))
                os.mkdir(folder)
                return run_capture(target, folder)

            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                results = list(pool.map(capture, jobs))

            for job, (rc, log, mht, unpacked) in zip(jobs, results):
                label, _, text, _ = job
                with self.subTest(label):
                    self.assertEqual(rc, 0, "%s: %s" % (label, log))
                    self.check_archive(label, mht, text)
                    self.check_unpacked(label, unpacked, text)

        # One browser for the whole table; every page loads in a tab of its own.
        views = []  # (label, address)
        for job, (rc, log, mht, unpacked) in zip(jobs, results):
            label, target, text, live = job
            if live:
                # The page as served, its content type with its bytes, opened without
                # the network.
                route = routes[target]
                views.append((label + " (live page)", "data:%s;base64,%s" % (
                    route.content_type, base64.b64encode(route.body).decode("ascii")), text))
            views.append((label + " (archive)", mht, text))
            views.append((label + " (unpacked)", unpacked, text))
        check_views_show(self, views)

    def test_frame_declares_its_own_charset(self):
        # A UTF-8 page with a frame in windows-1251 that declares itself the HTML5 way
        # first and wrongly after: the frame's part is in windows-1251 and says only so.
        frame_text = TEXTS["cyrillic"]
        frame = page(meta_charset("windows-1251") + http_equiv("utf-8"), frame_text, "windows-1251")
        top = page(meta_charset("utf-8"), TEXTS["punct"] + '<iframe src="frame.html"></iframe>', "utf-8")
        routes = {"/top.html": Route(top), "/frame.html": Route(frame)}
        with LoopbackServer(routes) as srv:
            rc, log, mht, unpacked = run_capture(srv.url("/top.html"), self.tmp)
        self.assertEqual(rc, 0, log)
        msg, _ = html_part(mht)
        frames = [p for p in msg.iter_parts() if (p["Content-Location"] or "").endswith("/frame.html")]
        self.assertEqual(len(frames), 1)
        charset = frames[0].get_content_charset()
        self.assertTrue(same_charset(charset, "windows-1251"), charset)
        self.check_written_html("frame part", frames[0].get_payload(decode=True), charset, frame_text)
        self.check_archive("page", mht, TEXTS["punct"])

        # Unpacked, the frame's file says what it is written in, and the page shows the
        # frame's text.
        frame_file = os.path.join(os.path.dirname(unpacked), "parts", "frame.html")
        self.check_unpacked("frame file", frame_file, frame_text)
        with Browser() as b:
            shown = b.open(unpacked, settle=0, expression=(
                "document.querySelector('iframe').contentDocument.body.innerText"))
        self.assertEqual(normalise_text(shown["value"]), normalise_text(frame_text))

    def test_utf16_over_http(self):
        text = TEXTS["cyrillic"] + " " + TEXTS["punct"]
        html = ('<html><head>%s<title>utf-16</title></head><body><p>%s</p>'
                '<img src="dot.gif"></body></html>')
        cases = [
            ("LE with mark", "text/html", b"\xff\xfe", "utf-16-le", ""),
            ("BE with mark", "text/html", b"\xfe\xff", "utf-16-be", ""),
            ("LE with mark, declared", "text/html", b"\xff\xfe", "utf-16-le", http_equiv("utf-16")),
            ("LE by header", "text/html; charset=utf-16le", b"", "utf-16-le", ""),
            ("BE by header", "text/html; charset=utf-16be", b"", "utf-16-be", ""),
            ("LE by header utf-16", "text/html; charset=utf-16", b"", "utf-16-le", ""),
            ("BE by meta", "text/html", b"", "utf-16-be", meta_charset("utf-16be")),
            ("LE by meta", "text/html", b"", "utf-16-le", http_equiv("utf-16le")),
        ]
        routes = {"/dot.gif": Route(GIF, content_type="image/gif")}
        for i, (_, content_type, bom, encoding, decl) in enumerate(cases):
            routes["/u%d.html" % i] = Route(bom + (html % (decl, text)).encode(encoding),
                                            content_type=content_type)
        with LoopbackServer(routes) as srv:
            def capture(i):
                folder = os.path.join(self.tmp, "u%d" % i)
                os.mkdir(folder)
                return run_capture(srv.url("/u%d.html" % i), folder)

            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                results = list(pool.map(capture, range(len(cases))))
        for case, (rc, log, mht, unpacked) in zip(cases, results):
            label = case[0]
            with self.subTest(label):
                self.assertEqual(rc, 0, "%s: %s" % (label, log))
                msg, part = html_part(mht)
                self.assertEqual(part.get_content_charset(), "utf-8", label)
                self.check_archive(label, mht, text)
                self.check_unpacked(label, unpacked, text)
                images = [p for p in msg.iter_parts() if p.get_content_type() == "image/gif"]
                self.assertEqual(len(images), 1, label)
                self.assertEqual(images[0].get_payload(decode=True), GIF, label)
                self.assertTrue(images[0]["Content-Location"].endswith("/dot.gif"), label)

        # In the browser the archive shows the text, and the image from its part.
        with Browser() as b:
            shown = b.open_all([r[2] for r in results], settle=0.3)
        for case, page_shown in zip(cases, shown):
            with self.subTest(case[0] + " in the browser"):
                self.assertEqual(normalise_text(page_shown["text"]), normalise_text(text))
                self.assertEqual([i["width"] for i in page_shown["images"]], [1])

if __name__ == "__main__":
    unittest.main()
