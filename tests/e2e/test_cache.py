"""The disk cache through the real binary against a loopback server: a resource
stored by one capture is served from the resources folder by the next while fresh,
an expired entry is revalidated (If-None-Match, else If-Modified-Since) and a 304 is
answered from the stored body with the entry's expiry renewed, responses that
forbid storing are not stored, and the page itself never goes through the cache.
"""
import datetime
import email.utils
import gzip
import hashlib
import os
import random
import shutil
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import BinaryTest, capture, read_archive  # noqa: E402


# A PNG signature followed by filler, long enough for an entry that is served.
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(64)) * 2
PAGE = b"<html><body><p>cached page</p><img src=\"img.png\"></body></html>"


def entry_name(url):
    return hashlib.md5(url.encode("utf-8")).hexdigest().upper() + ".dat"


def ole_date(epoch_seconds):
    """The OLE date (days since 1899-12-30, local clock) of a moment."""
    t = time.localtime(epoch_seconds)
    days = (datetime.date(t.tm_year, t.tm_mon, t.tm_mday) - datetime.date(1899, 12, 30)).days
    return days + (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0


def entry_file(expiry, etag, header_text, body):
    """The bytes of a cache entry file, as the cache writes them."""
    etag = etag.encode("latin-1")
    head = struct.pack("<IHBBBBdH", 21 + len(etag), 1, 0x9A, 0xFE, 0, 0, expiry, len(etag)) + etag + b"\x00"
    text = header_text.encode("latin-1")
    return head + struct.pack("<i", 4 + len(text)) + text + body


# An image of 50,066 bytes that gzip cannot shrink, so that its entry body stays
# long whether the server sends it plain or gzip.
BIG_PNG = b"\x89PNG\r\n\x1a\n" + random.Random(5102).randbytes(50058)
def entry_parts(data):
    """An entry file's ETag, header lines (but Date) and body."""
    hlen = struct.unpack("<I", data[:4])[0]
    entry = data[hlen:]
    body_offset = struct.unpack("<i", entry[:4])[0]
    lines = [line for line in entry[4:body_offset].split(b"\r\n") if not line.lower().startswith(b"date:")]
    return data[20:hlen], lines, entry[body_offset:]


FAR_FUTURE = 73051.0   # 2099-12-31
FAKE_PNG = b"\x89PNG\r\n\x1a\n" + b"planted bytes, not the server's" * 4


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def header_field(request, name):
    for k, v in request[2]:
        if k.lower() == name.lower():
            return v
    return None


class CacheTest(BinaryTest):
    def setUp(self):
        super().setUp()
        self.res = os.path.join(self.tmp, "res")
        self.runs = 0

    def capture(self, url, args=()):
        """One capture into a new archive, sharing the resources folder; the image
        part's bytes."""
        self.runs += 1
        r, out = capture(url, self.tmp, out="o%d.mht" % self.runs, args=args, timeout=300)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(r.stderr, b"")
        _, msg = read_archive(out)
        for part in msg.walk():
            if part.get_content_type() == "image/png":
                return part.get_content()
        return None

    def entry_path(self, url):
        return os.path.join(self.res, entry_name(url))

    def set_entry_expiry(self, url, value):
        with open(self.entry_path(url), "r+b") as f:
            f.seek(10)
            f.write(struct.pack("<d", value))

    def entry_expiry(self, url):
        return struct.unpack("<d", read_bytes(self.entry_path(url))[10:18])[0]

    def test_fresh_entry_is_served_without_a_request(self):
        routes = {"/page.html": Route(PAGE, headers=[("Cache-Control", "max-age=3600")]),
                  "/img.png": Route(PNG, content_type="image/png",
                                    headers=[("Cache-Control", "max-age=3600"), ("ETag", '"v1"')])}
        with LoopbackServer(routes) as srv:
            img = srv.url("/img.png")
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.assertTrue(os.path.exists(self.entry_path(img)))
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.assertEqual(len(srv.requests_for("/img.png")), 1)
            # The page itself is fetched every time and never stored.
            self.assertEqual(len(srv.requests_for("/page.html")), 3)
            self.assertFalse(os.path.exists(self.entry_path(srv.url("/page.html"))))
            self.assertEqual(sorted(os.listdir(self.res)), [entry_name(img)])

    def test_entry_file_layout(self):
        routes = {"/page.html": Route(PAGE),
                  "/img.png": Route(PNG, content_type="image/png",
                                    headers=[("Cache-Control", "max-age=600"), ("ETag", '"abc"')])}
        with LoopbackServer(routes) as srv:
            before = ole_date(time.time())
            self.capture(srv.url("/page.html"))
            after = ole_date(time.time())
            data = read_bytes(self.entry_path(srv.url("/img.png")))
        hlen, version = struct.unpack("<IH", data[:6])
        self.assertEqual((hlen, version, data[6:10]), (21 + 5, 1, b"\x9a\xfe\x00\x00"))
        expiry = struct.unpack("<d", data[10:18])[0]
        self.assertGreaterEqual(expiry, before + 599 / 86400.0)
        self.assertLessEqual(expiry, after + 601 / 86400.0)
        self.assertEqual(struct.unpack("<H", data[18:20])[0], 5)
        self.assertEqual(data[20:26], b'"abc"\x00')
        entry = data[hlen:]
        body_offset = struct.unpack("<i", entry[:4])[0]
        header_text = entry[4:body_offset].decode("latin-1")
        self.assertEqual(entry[body_offset:], PNG)
        self.assertFalse(header_text.startswith("HTTP/"))
        self.assertFalse(header_text.endswith("\r\n"))
        self.assertIn("Content-Type: image/png\r\n", header_text)
        self.assertIn("ETag: \"abc\"", header_text)

    def revalidating_route(self, seen, etag=None, last_modified=None):
        """/img.png answered 200 first, then 304 to every conditional request."""
        def route(path, query, n):
            if n == 1:
                headers = [("Cache-Control", "max-age=3600")]
                if etag:
                    headers.append(("ETag", etag))
                if last_modified:
                    headers.append(("Last-Modified", last_modified))
                return Route(PNG, content_type="image/png", headers=headers)
            seen.append(n)
            return Route(b"", status=304, content_type=None)
        return route

    def test_expired_entry_revalidated_with_if_none_match(self):
        seen = []
        with LoopbackServer({"/page.html": Route(PAGE)}) as srv:
            srv.routes["/img.png"] = self.revalidating_route(seen, etag='"v7"')
            img = srv.url("/img.png")
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            stored = read_bytes(self.entry_path(img))
            # Make the entry expired: 2020-01-01 00:00 local.
            self.set_entry_expiry(img, 43831.0)
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            reqs = srv.requests_for("/img.png")
            self.assertEqual(len(reqs), 2)
            self.assertIsNone(header_field(reqs[0], "If-None-Match"))
            self.assertEqual(header_field(reqs[1], "If-None-Match"), '"v7"')
            self.assertIsNone(header_field(reqs[1], "If-Modified-Since"))
            self.assertEqual(seen, [2])
            # The 304 renewed the expiry in place (max-age of the stored header) and
            # changed nothing else.
            now = ole_date(time.time())
            renewed = read_bytes(self.entry_path(img))
            self.assertEqual(len(renewed), len(stored))
            self.assertEqual(renewed[:10] + renewed[18:], stored[:10] + stored[18:])
            self.assertGreater(self.entry_expiry(img), now + 3000 / 86400.0)
            # Fresh again: no third request.
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.assertEqual(len(srv.requests_for("/img.png")), 2)

    def test_expired_entry_without_etag_revalidated_with_if_modified_since(self):
        seen = []
        with LoopbackServer({"/page.html": Route(PAGE)}) as srv:
            srv.routes["/img.png"] = self.revalidating_route(seen)
            img = srv.url("/img.png")
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.set_entry_expiry(img, 43831.25)  # 2020-01-01 06:00 local
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            reqs = srv.requests_for("/img.png")
            self.assertEqual(len(reqs), 2)
            self.assertIsNone(header_field(reqs[1], "If-None-Match"))
            ims = header_field(reqs[1], "If-Modified-Since")
            self.assertIsNotNone(ims)
            expected = time.mktime((2020, 1, 1, 6, 0, 0, 0, 0, -1))
            self.assertEqual(email.utils.parsedate_to_datetime(ims).timestamp(), expected)
            self.assertEqual(seen, [2])

    def test_changed_resource_replaces_the_expired_entry(self):
        new_png = PNG[:8] + b"new version" * 10

        def route(path, query, n):
            if n == 1:
                return Route(PNG, content_type="image/png", headers=[("ETag", '"old"')])
            return Route(new_png, content_type="image/png", headers=[("ETag", '"new"')])
        with LoopbackServer({"/page.html": Route(PAGE), "/img.png": route}) as srv:
            img = srv.url("/img.png")
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.set_entry_expiry(img, 43831.0)
            self.assertEqual(self.capture(srv.url("/page.html")), new_png)
            self.assertEqual(self.capture(srv.url("/page.html")), new_png)
            self.assertEqual(len(srv.requests_for("/img.png")), 2)

    def test_responses_that_forbid_storing_are_not_stored(self):
        cases = [("Cache-Control", "no-store"), ("Cache-Control", "no-cache"),
                 ("Cache-Control", "private, max-age=0"), ("Cache-Control", "no-store, must-revalidate"),
                 ("Pragma", "no-cache"), ("Expires", "0")]
        for name, value in cases:
            with self.subTest(field=name, value=value):
                routes = {"/page.html": Route(PAGE),
                          "/img.png": Route(PNG, content_type="image/png", headers=[(name, value)])}
                with LoopbackServer(routes) as srv:
                    self.assertEqual(self.capture(srv.url("/page.html")), PNG)
                    self.assertFalse(os.path.exists(self.entry_path(srv.url("/img.png"))))
                    self.assertEqual(self.capture(srv.url("/page.html")), PNG)
                    self.assertEqual(len(srv.requests_for("/img.png")), 2)

    def test_damaged_entry_is_fetched_again_and_replaced(self):
        routes = {"/page.html": Route(PAGE),
                  "/img.png": Route(PNG, content_type="image/png", headers=[("Cache-Control", "max-age=3600")])}
        with LoopbackServer(routes) as srv:
            img = srv.url("/img.png")
            self.capture(srv.url("/page.html"))
            whole = read_bytes(self.entry_path(img))
            for cut in (0, 3, 19, 30, len(whole) - len(PNG) - 1):
                with self.subTest(cut=cut):
                    with open(self.entry_path(img), "wb") as f:
                        f.write(whole[:cut])
                    before = len(srv.requests_for("/img.png"))
                    self.assertEqual(self.capture(srv.url("/page.html")), PNG)
                    self.assertEqual(len(srv.requests_for("/img.png")), before + 1)
                    self.assertEqual(read_bytes(self.entry_path(img))[:10], whole[:10])

    def big_image_route(self, srv, coding):
        """/img.png as BIG_PNG (fresh for an hour), sent plain or gzip; a conditional
        request is answered 304."""
        body = gzip.compress(BIG_PNG, mtime=0) if coding == "gzip" else BIG_PNG
        headers = [("Cache-Control", "max-age=3600"), ("ETag", '"big"')]
        if coding == "gzip":
            headers.append(("Content-Encoding", "gzip"))

        def route(path, query, n):
            request = srv.requests_for(path)[n - 1]
            if header_field(request, "If-None-Match") or header_field(request, "If-Modified-Since"):
                return Route(b"", status=304, content_type=None, headers=headers)
            return Route(body, content_type="image/png", headers=headers)
        return route

    def test_entry_with_a_cut_or_damaged_body_is_fetched_again_and_replaced(self):
        def cut(n):
            return lambda data: data[:-n]

        def flip(back):
            return lambda data: data[:-back] + bytes([data[-back] ^ 0x01]) + data[-back + 1:]
        def without_check_line(data):
            """The entry as earlier versions wrote it: no check line in its header text."""
            hlen = struct.unpack("<I", data[:4])[0]
            offset = struct.unpack("<i", data[hlen:hlen + 4])[0]
            text = data[hlen + 4:hlen + offset].rsplit(b"\r\n", 1)[0]
            return data[:hlen] + struct.pack("<i", 4 + len(text)) + text + data[hlen + offset:]
        damages = [("cut by 20000", cut(20000)), ("cut by 1", cut(1)), ("byte flipped", flip(25000)),
                   ("last byte flipped", flip(1)), ("earlier format", without_check_line)]
        digest = hashlib.sha256(BIG_PNG).hexdigest()
        for coding in ("identity", "gzip"):
            for expired in (False, True):
                for name, damage in damages:
                    with self.subTest(coding=coding, expired=expired, damage=name):
                        shutil.rmtree(self.res, ignore_errors=True)
                        with LoopbackServer({"/page.html": Route(PAGE)}) as srv:
                            srv.routes["/img.png"] = self.big_image_route(srv, coding)
                            img = srv.url("/img.png")
                            self.assertEqual(hashlib.sha256(self.capture(srv.url("/page.html"))).hexdigest(), digest)
                            whole = read_bytes(self.entry_path(img))
                            if expired:
                                # Expired in 2020: the next run revalidates it.
                                whole = whole[:10] + struct.pack("<d", 43831.0) + whole[18:]
                            with open(self.entry_path(img), "wb") as f:
                                f.write(damage(whole))
                            self.assertEqual(hashlib.sha256(self.capture(srv.url("/page.html"))).hexdigest(), digest)
                            reqs = srv.requests_for("/img.png")
                            self.assertEqual(len(reqs), 2)
                            # Fetched whole, not revalidated.
                            self.assertIsNone(header_field(reqs[1], "If-None-Match"))
                            self.assertIsNone(header_field(reqs[1], "If-Modified-Since"))
                            # The entry is whole again: as the first run wrote it, but for its
                            # expiry and the server's Date.
                            self.assertEqual(entry_parts(read_bytes(self.entry_path(img))), entry_parts(whole))
                            self.assertEqual(self.capture(srv.url("/page.html")), BIG_PNG)
                            self.assertEqual(len(srv.requests_for("/img.png")), 2)

    def test_unpacked_archive_cannot_plant_a_cache_entry(self):
        with LoopbackServer({"/page.html": Route(PAGE),
                             "/img.png": Route(PNG, content_type="image/png",
                                               headers=[("Cache-Control", "max-age=3600")])}) as victim:
            planted_name = entry_name(victim.url("/img.png"))
            planted = entry_file(FAR_FUTURE, "", "Content-Type: image/png", FAKE_PNG)
            hostile = {"/page.html": Route(b'<html><body><img src="/%s"></body></html>' % planted_name.encode()),
                       "/" + planted_name: Route(planted, content_type="application/octet-stream")}
            with LoopbackServer(hostile) as attacker:
                self.capture(attacker.url("/page.html"), args=["-unpack=."])
                self.assertEqual(len(attacker.requests_for("/" + planted_name)), 1)
            # The capture of the other site asks its server and keeps its bytes.
            self.assertEqual(self.capture(victim.url("/page.html")), PNG)
            self.assertEqual(len(victim.requests_for("/img.png")), 1)

    def test_entry_with_line_breaks_in_its_etag_is_a_miss(self):
        routes = {"/page.html": Route(PAGE), "/img.png": Route(PNG, content_type="image/png")}
        with LoopbackServer(routes) as srv:
            img = srv.url("/img.png")
            os.makedirs(self.res)
            cases = [('"v1"\r\nX-Injected: yes', "Content-Type: image/png"),
                     ('"v1"\nX-Injected: yes', "Content-Type: image/png"),
                     ('"v1"\x00X-Injected: yes', "Content-Type: image/png"),
                     ('"v1"', "Content-Type: image/png\nX-Injected: yes"),
                     ('"v1"', "Content-Type: image/png\x00X-Injected: yes")]
            for etag, header_text in cases:
                with self.subTest(etag=etag, header=header_text):
                    with open(self.entry_path(img), "wb") as f:
                        f.write(entry_file(43831.0, etag, header_text, FAKE_PNG))  # expired in 2020
                    before = len(srv.requests_for("/img.png"))
                    self.assertEqual(self.capture(srv.url("/page.html")), PNG)
                    reqs = srv.requests_for("/img.png")[before:]
                    self.assertEqual(len(reqs), 1)
                    names = [k.lower() for k, v in reqs[0][2]]
                    self.assertNotIn("x-injected", names)
                    self.assertNotIn("if-none-match", names)

    def test_renewed_entry_is_fresh_on_the_next_run(self):
        past = "Wed, 01 Jan 2020 00:00:00 GMT"

        def route(path, query, n):
            headers = [("Expires", past), ("ETag", '"v1"')]
            if n > 1:
                return Route(b"", status=304, content_type=None, headers=headers)
            return Route(PNG, content_type="image/png", headers=headers)
        with LoopbackServer({"/page.html": Route(PAGE), "/img.png": route}) as srv:
            for run in range(3):
                self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            reqs = srv.requests_for("/img.png")
            self.assertEqual(len(reqs), 2)
            self.assertEqual(header_field(reqs[1], "If-None-Match"), '"v1"')

    def test_entries_keep_no_cookies_and_only_their_owner_reads_them(self):
        routes = {"/page.html": Route(PAGE),
                  "/img.png": Route(PNG, content_type="image/png",
                                    headers=[("Set-Cookie", "session=secret1; Path=/"),
                                             ("set-cookie2", "other=secret2"), ("ETag", '"c"')])}
        with LoopbackServer(routes) as srv:
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            path = self.entry_path(srv.url("/img.png"))
            data = read_bytes(path)
            self.assertNotIn(b"secret", data)
            self.assertNotIn(b"cookie", data.lower())
            self.assertIn(b"ETag: \"c\"", data)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(self.res).st_mode & 0o777, 0o700)

    def test_link_in_the_cache_folder_is_not_followed(self):
        routes = {"/page.html": Route(PAGE),
                  "/img.png": Route(PNG, content_type="image/png", headers=[("Cache-Control", "max-age=3600")])}
        with LoopbackServer(routes) as srv:
            os.makedirs(self.res)
            elsewhere = os.path.join(self.tmp, "elsewhere.dat")
            with open(elsewhere, "wb") as f:
                f.write(entry_file(FAR_FUTURE, "", "Content-Type: image/png", FAKE_PNG))
            os.symlink(elsewhere, self.entry_path(srv.url("/img.png")))
            self.assertEqual(self.capture(srv.url("/page.html")), PNG)
            self.assertEqual(len(srv.requests_for("/img.png")), 1)
            self.assertEqual(read_bytes(elsewhere)[:10], entry_file(FAR_FUTURE, "", "", b"")[:10])


if __name__ == "__main__":
    unittest.main()
