"""Capturing a web page through the real binary against a loopback server: the
archive's root message and HTML part, the page charset settled from the response,
the meta tag, the byte-order mark and the guess, the one fixed meta refresh, failing
pages, and a page from the network that names local files.
"""
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import BinaryTest, capture, read_archive  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
META_REFRESH = b'<META HTTP-EQUIV="Refresh" CONTENT="0.1">'
USER_AGENT = ("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 1.1.4322; "
              ".NET CLR 1.0.3705; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; "
              ".NET CLR 3.0.4506.2152; .NET CLR 3.5.30729; .NET4.0C; .NET4.0E)")


def coded(data, tool):
    """data compressed by a command-line tool ("brotli" or "zstd"), as a server sends it."""
    return subprocess.run([tool, "-c", "-q"] if tool == "zstd" else [tool, "-c"], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def all_defects(msg):
    found = []
    for part in msg.walk():
        found.extend(part.defects)
    return found


def html_part(msg):
    for part in msg.walk():
        if part.get_content_type() == "text/html" and not part.is_multipart():
            return part
    return None


class CaptureHttpTest(BinaryTest):
    def assertCaptured(self, proc, out):
        self.assertEqual(proc.returncode, 0, proc.text)
        self.assertEqual(proc.stderr, b"")
        self.assertTrue(os.path.exists(out))

    def test_archive_root_and_html_part(self):
        page = (b"<html><head><title>Root test</title></head><body>\n"
                b"<p>Hello archive</p><img src=\"pic.gif\"></body></html>")
        with LoopbackServer({"/dir/page.html": Route(page, content_type="text/html; charset=utf-8"),
                             "/dir/pic.gif": Route(GIF, content_type="image/gif")}) as srv:
            url = srv.url("/dir/page.html") + "?q=1#frag"
            proc, out = capture(url, self.tmp)
            self.assertCaptured(proc, out)
            data, msg = read_archive(out)
            self.assertEqual(all_defects(msg), [])
            self.assertEqual(msg.get_content_type(), "multipart/related")
            self.assertEqual(msg.get_param("type"), "text/html")
            self.assertEqual([k for k, _ in msg.items()], ["Content-Type", "MIME-Version", "Date"])
            self.assertEqual(msg["MIME-Version"], "1.0")
            self.assertTrue(data.startswith(b"Content-Type: multipart/related;"))
            self.assertNotIn(b"\n\n", data.replace(b"\r\n", b""), "every line ends with CR LF")
            parts = list(msg.iter_parts())
            self.assertGreaterEqual(len(parts), 1)
            first = parts[0]
            self.assertEqual(first.get_content_type(), "text/html")
            self.assertEqual([k for k, _ in first.items()],
                             ["Content-Type", "Content-Transfer-Encoding", "Content-Location"])
            self.assertEqual(first["Content-Transfer-Encoding"], "quoted-printable")
            # The address asked for, without its fragment.
            self.assertEqual(first["Content-Location"], srv.url("/dir/page.html") + "?q=1")
            text = first.get_content()
            self.assertIn("<p>Hello archive</p>", text)
            self.assertIn('<META http-equiv="Content-Type" content="text/html;charset=utf-8">', text)
            self.assertEqual(len(srv.requests_for("/dir/page.html")), 1)

    def test_page_without_parts_is_the_message_itself(self):
        page = ("\r\n\n<html><head><title>Alone</title></head><body><p>only text, Gr\u00fc\u00dfe</p>"
                "</body></html>\n\n").encode("utf-8")
        with LoopbackServer({"/alone.html": Route(page, content_type="text/html; charset=utf-8")}) as srv:
            proc, out = capture(srv.url("/alone.html"), self.tmp)
            self.assertCaptured(proc, out)
            data, msg = read_archive(out)
            self.assertEqual(all_defects(msg), [])
            self.assertEqual([k for k, _ in msg.items()],
                             ["Content-Type", "MIME-Version", "Date", "Content-Transfer-Encoding"])
            self.assertTrue(data.startswith(b"Content-Type: text/html; charset=utf-8\r\nMIME-Version: 1.0\r\n"),
                            data[:200])
            self.assertEqual(msg["Content-Transfer-Encoding"], "quoted-printable")
            self.assertNotIn(b"_.REL", data)
            self.assertNotIn(b"Content-Location", data)
            # Leading and trailing blank lines of the page are gone.
            self.assertTrue(msg.get_content().startswith("<html><head><title>Alone</title>"))
            self.assertTrue(msg.get_content().endswith("</html>"))
            # The one part's charset record moves to the root: the text stays UTF-8.
            self.assertIn("only text, Gr\u00fc\u00dfe", msg.get_content())
            self.assertRegex(msg["Date"], r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d "
                             r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                             r"\d\d:\d\d:\d\d [+-]\d{4}$")

    def test_xml_page_types_root_and_part(self):
        # (body, type of the root and of the page's part)
        cases = [
            (b"\n<?xml version=\"1.0\"?><html><title>x</title><body><img src=\"p.gif\"></body></html>",
             "text/xml"),
            (b"<?xml version=\"1.0\"?><!DOCTYPE html><html><title>x</title><body><img src=\"p.gif\"></body></html>",
             "text/html"),
            (b"<?XML version=\"1.0\"?><html><title>x</title><body><img src=\"p.gif\"></body></html>",
             "text/html"),
        ]
        for body, expected in cases:
            with self.subTest(body=body[:30]):
                with LoopbackServer({"/x.html": Route(body, content_type="text/html; charset=utf-8"),
                                     "/p.gif": Route(GIF, content_type="image/gif")}) as srv:
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url("/x.html"), work)
                    self.assertCaptured(proc, out)
                    _, msg = read_archive(out)
                    self.assertEqual(msg.get_content_type(), "multipart/related")
                    self.assertEqual(msg.get_param("type"), expected)
                    first = list(msg.iter_parts())[0]
                    self.assertEqual(first.get_content_type(), expected)

    def test_request_header_fields(self):
        with LoopbackServer({"/p.html": Route(b"<html><title>h</title><body>x</body></html>")}) as srv:
            proc, out = capture(srv.url("/p.html"), self.tmp)
            self.assertCaptured(proc, out)
            fields = srv.requests_for("/p.html")[0][2]
            wanted = [
                ("Accept", "*/*"),
                ("Connection", "Keep-Alive"),
                ("User-Agent", USER_AGENT),
                ("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7"),
                ("Accept-Language", "en-us,en;q=0.5"),
            ]
            names = [n for n, _ in wanted]
            self.assertEqual([(k, v) for k, v in fields if k in names], wanted)
            # Each of the five is sent once, one after the other.
            start = [k for k, _ in fields].index("Accept")
            self.assertEqual(fields[start:start + 5], wanted)

    # (name, Content-Type sent, body bytes, the text the archive must give back)
    CHARSET_CASES = [
        ("shift_jis from header", "text/html; charset=Shift_JIS",
         "<html><head><title>t</title></head><body>日本語のページ</body></html>".encode("shift_jis"),
         "日本語のページ"),
        ("windows-1251 from meta", "text/html",
         ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">'
          "<title>t</title></head><body>Привет, мир</body></html>").encode("cp1251"),
         "Привет, мир"),
        ("utf-8 from header", "text/html; charset=utf-8",
         "<html><head><title>t</title></head><body>Grüße € 日本</body></html>".encode("utf-8"),
         "Grüße € 日本"),
        ("latin-1 from header", "text/html; charset=ISO-8859-1",
         "<html><head><title>t</title></head><body>café naïve</body></html>".encode("latin-1"),
         "café naïve"),
        ("utf-8 byte-order mark", "text/html; charset=utf-8",
         b"\xef\xbb\xbf" + "<html><head><title>t</title></head><body>naïve €</body></html>".encode("utf-8"),
         "naïve €"),
        # The server's charset is taken as the truth about the bytes; the page is then
        # re-encoded into the charset its meta tag names.
        ("header and meta disagree", "text/html; charset=iso-8859-1",
         ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">'
          "<title>t</title></head><body>Grüße</body></html>").encode("utf-8"),
         "Grüße".encode("utf-8").decode("latin-1")),
        ("undeclared latin-1 bytes", "text/html",
         "<html><head><title>t</title></head><body>café</body></html>".encode("latin-1"),
         "café"),
        ("undeclared utf-8 with latin letters", "text/html",
         "<html><head><title>t</title></head><body>crème brûlée</body></html>".encode("utf-8"),
         "crème brûlée"),
        # Scripts are set aside while the charset is guessed; they are re-encoded with
        # the rest, so the stored page has one encoding throughout.
        ("undeclared utf-8 with a script", "text/html",
         "<html><head><title>t</title><script>var s='über';</script></head><body>café</body></html>".encode("utf-8"),
         "<script>var s='über';</script></head><body>café"),
        ("undeclared utf-8 cyrillic", "text/html",
         "<html><head><title>t</title></head><body>Привет, мир</body></html>".encode("utf-8"),
         "Привет, мир"),
        ("undeclared utf-8 cjk", None,
         "<html><head><title>t</title></head><body>日本語のページ</body></html>".encode("utf-8"),
         "日本語のページ"),
    ]

    def test_charset_table(self):
        for name, ctype, body, expected in self.CHARSET_CASES:
            with self.subTest(name):
                with LoopbackServer({"/c.html": Route(body, content_type=ctype)}) as srv:
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url("/c.html"), work)
                    self.assertCaptured(proc, out)
                    _, msg = read_archive(out)
                    self.assertEqual(all_defects(msg), [])
                    part = html_part(msg)
                    self.assertIsNotNone(part)
                    text = part.get_content()
                    self.assertIn(expected, text)
                    # Exactly one charset meta tag in the stored page.
                    self.assertEqual(text.lower().count('http-equiv="content-type"'), 1, text)

    def test_meta_refresh_fetched_twice(self):
        def refresh(path, query, n):
            if n == 1:
                return Route(b"<html><head>" + META_REFRESH + b"<title>wait</title></head><body>first</body></html>")
            return Route(b"<html><head><title>final</title></head><body>second fetch</body></html>")

        with LoopbackServer({"/r.html": refresh}) as srv:
            proc, out = capture(srv.url("/r.html"), self.tmp)
            self.assertCaptured(proc, out)
            self.assertEqual(len(srv.requests_for("/r.html")), 2)
            _, msg = read_archive(out)
            text = html_part(msg).get_content()
            self.assertIn("second fetch", text)
            self.assertNotIn("first", text)

    def test_refresh_written_otherwise_is_not_followed(self):
        body = b'<html><head><meta http-equiv="refresh" content="0.1"><title>t</title></head><body>x</body></html>'
        with LoopbackServer({"/r.html": Route(body)}) as srv:
            proc, out = capture(srv.url("/r.html"), self.tmp)
            self.assertCaptured(proc, out)
            self.assertEqual(len(srv.requests_for("/r.html")), 1)

    def test_page_never_goes_through_the_disk_cache(self):
        import hashlib

        def changing(path, query, n):
            return Route(("<html><head><title>t</title></head><body>version %d</body></html>" % n).encode(),
                         headers=[("Cache-Control", "max-age=3600")])

        with LoopbackServer({"/v.html": changing}) as srv:
            url = srv.url("/v.html")
            for n in (1, 2):
                proc, out = capture(url, self.tmp)
                self.assertCaptured(proc, out)
                _, msg = read_archive(out)
                self.assertIn("version %d" % n, html_part(msg).get_content())
            self.assertEqual(len(srv.requests_for("/v.html")), 2)
            entry = hashlib.md5(url.encode()).hexdigest().upper() + ".dat"
            res = os.path.join(self.tmp, "res")
            self.assertNotIn(entry, os.listdir(res) if os.path.isdir(res) else [])

    def test_content_codings_table(self):
        # Each row serves the page and its image with one coding (or a redirect whose
        # body is thrown away); the archive must hold the whole page text and the
        # image's bytes as they were before coding.
        page = (b"<html><head><title>coded</title></head><body><p>first half of the page</p>"
                b"<img src=\"r.gif\"><p>second half of the page</p></body></html>")
        half = len(page) // 2
        junk = b"\x00this is not brotli data\xff"
        redirect_br = [("Content-Encoding", "br")]

        def moved(to):
            return Route(junk, status=302, headers=[("Location", to)] + redirect_br)

        def served(body, coding):
            return Route(body, headers=[("Content-Encoding", coding)])

        cases = [
            ("302 with a br body for the page",
             {"/p.html": moved("/real.html"), "/real.html": Route(page), "/r.gif": Route(GIF)}),
            ("302 with a br body for the image",
             {"/p.html": Route(page), "/r.gif": moved("/real.gif"), "/real.gif": Route(GIF)}),
            ("br", {"/p.html": served(coded(page, "brotli"), "br"), "/r.gif": served(coded(GIF, "brotli"), "br")}),
            ("zstd", {"/p.html": served(coded(page, "zstd"), "zstd"), "/r.gif": served(coded(GIF, "zstd"), "zstd")}),
            ("gzip, br stacked",
             {"/p.html": served(coded(gzip.compress(page), "brotli"), "gzip, br"),
              "/r.gif": served(coded(gzip.compress(GIF), "brotli"), "gzip, br")}),
            # A coding nobody knows is a server's mistake: the body is kept as it came.
            ("unknown coding utf-8", {"/p.html": served(page, "utf-8"), "/r.gif": served(GIF, "utf-8")}),
            ("gzip of two members",
             {"/p.html": served(gzip.compress(page[:half]) + gzip.compress(page[half:]), "gzip"),
              "/r.gif": served(gzip.compress(GIF[:20]) + gzip.compress(GIF[20:]), "gzip")}),
        ]
        for name, routes in cases:
            with self.subTest(name):
                with LoopbackServer(routes) as srv:
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url("/p.html"), work)
                    self.assertCaptured(proc, out)
                    _, msg = read_archive(out)
                    self.assertEqual(all_defects(msg), [])
                    text = html_part(msg).get_content()
                    self.assertIn("<p>first half of the page</p>", text)
                    self.assertIn("<p>second half of the page</p>", text)
                    images = [p for p in msg.walk() if p.get_content_type() == "image/gif"]
                    self.assertEqual([p.get_payload(decode=True) for p in images], [GIF])

    def test_failing_pages(self):
        cases = [
            ("404", Route(b"<html>gone</html>", status=404), b"HttpResponseCode: 404"),
            ("500", Route(b"oops", status=500, content_type="text/plain"), b"HttpResponseCode: 500"),
            ("empty body", Route(b""), b"empty"),
        ]
        for name, route, needle in cases:
            with self.subTest(name):
                with LoopbackServer({"/f.html": route}) as srv:
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url("/f.html"), work)
                    self.assertEqual(proc.returncode, 254)
                    self.assertFalse(os.path.exists(out))
                    self.assertTrue(proc.stdout.startswith(b"ZidavevLog:\r\n"), proc.stdout[:200])
                    self.assertIn(needle, proc.stdout)
                    self.assertIn(b"Failed.", proc.stdout)
                    self.assertEqual(proc.stderr, b"")

    def test_unreachable_server_fails(self):
        with LoopbackServer({}) as srv:
            port = srv.port
        proc, out = capture("http://127.0.0.1:%d/x.html" % port, self.tmp)
        self.assertEqual(proc.returncode, 254)
        self.assertFalse(os.path.exists(out))

    def test_network_page_never_reads_local_files(self):
        secret_dir = tempfile.mkdtemp(dir=self.tmp)
        secret = b"SECRET-LOCAL-BYTES-" + os.urandom(8).hex().encode()
        for name in ("s.gif", "s.css", "s.js", "s.html"):
            with open(os.path.join(secret_dir, name), "wb") as f:
                f.write(GIF + secret if name.endswith(".gif") else secret)
        file_url = "file://" + secret_dir
        refs = [
            '<img src="%s/s.gif">' % file_url,
            '<img src="%s/s.gif">' % secret_dir,
            '<iframe src="%s/s.html"></iframe>' % file_url,
            '<script src="%s/s.js"></script>' % file_url,
            '<link rel="stylesheet" type="text/css" href="%s/s.css">' % file_url,
            '<body background="%s/s.gif">' % file_url,
        ]
        page = ("<html><head><title>t</title></head><body>%s</body></html>" % "\n".join(refs)).encode()
        based = ('<html><head><base href="%s/"><title>t</title></head><body>'
                 '<img src="s.gif"><iframe src="s.html"></iframe></body></html>' % file_url).encode()
        with LoopbackServer({"/p.html": Route(page), "/b.html": Route(based)}) as srv:
            for path in ("/p.html", "/b.html"):
                with self.subTest(path):
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url(path), work)
                    self.assertCaptured(proc, out)
                    data, msg = read_archive(out)
                    self.assertNotIn(secret, data)
                    for part in msg.walk():
                        if not part.is_multipart():
                            self.assertNotIn(secret, part.get_payload(decode=True) or b"")
                            self.assertFalse((part["Content-Location"] or "").startswith("file:"))
                    text = html_part(msg).get_content()
                    if path == "/p.html":
                        # References to local files stay as written.
                        self.assertIn('<img src="%s/s.gif">' % file_url, text)
                        # On a web page a path is a path of the site.
                        self.assertIn('<img src="%s">' % srv.url(secret_dir + "/s.gif"), text)
                    else:
                        # The local base is kept in the text but not used: references
                        # resolve against the page's own address.
                        self.assertIn('<base href="%s/">' % file_url, text)
                        self.assertNotIn('src="%s' % file_url, text)

    def test_base_href_slash_is_site_root(self):
        page = b'<html><head><base href="/"><title>t</title></head><body><img src="pic.gif"></body></html>'
        with LoopbackServer({"/dir/page.html": Route(page), "/pic.gif": Route(GIF, content_type="image/gif")}) as srv:
            proc, out = capture(srv.url("/dir/page.html"), self.tmp)
            self.assertCaptured(proc, out)
            self.assertEqual(len(srv.requests_for("/pic.gif")), 1)
            _, msg = read_archive(out)
            locations = [p["Content-Location"] for p in msg.walk() if not p.is_multipart()]
            self.assertIn(srv.url("/pic.gif"), locations)

    def test_non_address_references_left_as_written(self):
        refs = ['<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">',
                '<iframe src="about:blank"></iframe>',
                '<a href="javascript:void(0)">j</a>',
                '<img src="blob:http://127.0.0.1/1234">']
        page = ("<html><head><title>t</title></head><body>%s</body></html>" % "".join(refs)).encode()
        with LoopbackServer({"/p.html": Route(page)}) as srv:
            proc, out = capture(srv.url("/p.html"), self.tmp)
            self.assertCaptured(proc, out)
            self.assertEqual(srv.all_paths(), ["/p.html"])
            _, msg = read_archive(out)
            text = html_part(msg).get_content()
            for ref in refs:
                self.assertIn(ref, text)

    def test_site_login_after_401(self):
        import base64
        good = "Basic " + base64.b64encode(b"alice:s3cret").decode()

        page = b"<html><head><title>t</title></head><body>members only</body></html>"
        with LoopbackServer({}) as srv:
            def route(path, query, n):
                last = srv.requests_for(path)[-1][2]
                auth = dict((k.lower(), v) for k, v in last).get("authorization")
                if auth == good:
                    return Route(page)
                return Route(b"login", status=401, content_type="text/plain",
                             headers=[("WWW-Authenticate", 'Basic realm="t"')])
            srv.routes["/m.html"] = route
            for args, code in ((["-site-login=alice", "-site-pw=s3cret"], 0), ([], 254)):
                with self.subTest(args=args):
                    proc, out = capture(srv.url("/m.html"), tempfile.mkdtemp(dir=self.tmp), args=args)
                    self.assertEqual(proc.returncode, code, proc.text)
                    if code == 0:
                        _, msg = read_archive(out)
                        self.assertIn("members only", html_part(msg).get_content())
                    else:
                        self.assertIn(b"HttpResponseCode: 401", proc.stdout)
                        self.assertFalse(os.path.exists(out))
                    self.assertNotIn(b"s3cret", proc.stdout)

    def test_address_over_999_bytes_is_refused(self):
        with LoopbackServer({}) as srv:
            url = srv.url("/" + "a" * 1100 + ".html")
            proc, out = capture(url, self.tmp)
            self.assertEqual(proc.returncode, 254)
            self.assertIn(b"URL is longer than the maximum allowed length.", proc.stdout)
            self.assertEqual(srv.all_paths(), [])
            self.assertFalse(os.path.exists(out))

    def test_redirect_resets_root_and_base(self):
        # References resolve against the address the page was served from, and a
        # relative base names a folder of it; the HTML part keeps the address asked for.
        for base, image in (("", "/new/dir/pic.gif"), ('<base href="img/">', "/new/dir/img/pic.gif")):
            with self.subTest(base=base):
                page = b'<html><head>%s<title>t</title></head><body><img src="pic.gif"></body></html>' % base.encode()
                with LoopbackServer({"/old.html": Route(b"", status=302, headers=[("Location", "/new/dir/page.html")]),
                                     "/new/dir/page.html": Route(page),
                                     image: Route(GIF, content_type="image/gif")}) as srv:
                    proc, out = capture(srv.url("/old.html"), tempfile.mkdtemp(dir=self.tmp))
                    self.assertCaptured(proc, out)
                    self.assertEqual(srv.all_paths(), ["/old.html", "/new/dir/page.html", image])
                    _, msg = read_archive(out)
                    self.assertEqual(html_part(msg)["Content-Location"], srv.url("/old.html"))
                    locations = [p["Content-Location"] for p in msg.walk() if not p.is_multipart()]
                    self.assertIn(srv.url(image), locations)

    def test_unusual_pages_are_captured(self):
        # A 50 MB page is captured in test_slow_large_page.py.
        scripts = b"".join(b"<script>var v%d = '<img src=x%d.gif>';</script>" % (i, i) for i in range(5000))
        cases = [
            ("binary body", Route(bytes(range(256)) * 64 + b"\x00\x00<html>" + os.urandom(4096),
                                  content_type="application/octet-stream")),
            ("unclosed tags", Route(b"<html><head><title>t</title><body><img src=\"a.gif\" <p><a href=\"x")),
            ("all scripts", Route(scripts, content_type="text/html; charset=utf-8")),
        ]
        for name, route in cases:
            with self.subTest(name):
                with LoopbackServer({"/u.html": route}) as srv:
                    work = tempfile.mkdtemp(dir=self.tmp)
                    proc, out = capture(srv.url("/u.html"), work)
                    self.assertCaptured(proc, out)
                    _, msg = read_archive(out)
                    self.assertEqual(all_defects(msg), [])
                    part = msg if not msg.is_multipart() else next(msg.iter_parts())
                    self.assertEqual(part.get_content_type(), "text/html")
                    if name == "all scripts":
                        self.assertEqual(part.get_content().count("<script>"), 5000)
                    os.remove(out)


if __name__ == "__main__":
    unittest.main()
