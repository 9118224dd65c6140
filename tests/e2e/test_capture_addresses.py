"""Addresses read as a browser reads them, through the real binary against loopback
servers that log their requests: character references in attribute values, relative
references with queries and dot segments, other schemes, the case of paths, the type
of an address with a query, IPv6 literal hosts, a local page's base tag, a login in
the page's address, a long fragment and a non-ASCII address. For each, what is
requested, what the part is labelled and what the page refers to; then the archive
opened offline in a real browser shows every image that loads live.
"""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import Browser, chromium_path  # noqa: E402
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import BinaryTest, capture, read_archive  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def gif_of_width(width):
    """A GIF whose header says width x 1, so a browser's naturalWidth tells which
    image it shows."""
    w = bytes([width, 0])
    return GIF[:6] + w + GIF[8:30] + w + GIF[32:]


SCRIPT = b'var s = "<img src=\\"inner.gif\\"></head><body>";\n'
TIFF = b"II*\x00\x08\x00\x00\x00" + bytes(range(64))
WAV = b"RIFF\x24\x00\x00\x00WAVEfmt " + bytes(32)
ZIP = b"PK\x03\x04\x14\x00\x00\x00" + bytes(40)

PAGE = "\n".join([
    '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">'
    "<title>addresses</title>",
    '<script src="app.js?ver=6.4.2"></script></head><body>',
    "<p>addresses page</p>",
    '<img id="amp" src="gen.php?a=1&amp;b=2">',
    '<img id="num" src="num.php?a=1&#38;b=2&#x26;c=3">',
    '<a id="query" href="?page=2">next</a>',
    '<img id="dots" src="pic.php?p=/a/../b">',
    '<img id="proxy" src="img.php?u=http://cdn/x.gif">',
    '<a id="tel" href="tel:+15551234">call</a>',
    '<a id="sms" href="sms:+15551234">text</a>',
    '<img id="q" src="x.png?id=5">',
    '<img id="upper" src="Logo.gif">',
    '<img id="lower" src="logo.gif">',
    '<img id="tif" src="scan.tif">',
    '<img id="wav" src="s.wav">',
    '<img id="zip" src="f.zip">',
    '<img id="utf8" src="caf\u00e9.gif">',
    '<img id="frag" src="frag.gif#f">',
    '<img id="nofrag" src="frag.gif">',
    "</body></html>", ""]).encode("utf-8")


def parts_by_location(msg):
    parts = list(msg.iter_parts()) if msg.is_multipart() else [msg]
    return parts[0], {p["Content-Location"]: p for p in parts[1:]}


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class AddressesTest(BinaryTest):
    def serve(self, routes, **kw):
        srv = LoopbackServer(routes, **kw).start()
        self.addCleanup(srv.stop)
        return srv

    def page_routes(self):
        return {
            "/d/p.html": Route(body=PAGE, content_type="text/html; charset=utf-8"),
            "/d/app.js": Route(body=SCRIPT, content_type="application/javascript"),
            "/d/gen.php": Route(body=gif_of_width(3), content_type="image/gif"),
            "/d/num.php": Route(body=gif_of_width(4), content_type="image/gif"),
            "/d/pic.php": Route(body=gif_of_width(5), content_type="image/gif"),
            "/d/img.php": Route(body=gif_of_width(6), content_type="image/gif"),
            "/d/x.png": Route(body=gif_of_width(7), content_type="image/gif"),
            "/d/Logo.gif": Route(body=gif_of_width(8), content_type="image/gif"),
            "/d/logo.gif": Route(body=gif_of_width(9), content_type="image/gif"),
            "/d/scan.tif": Route(body=TIFF, content_type="image/tiff"),
            "/d/s.wav": Route(body=WAV, content_type="audio/wav"),
            "/d/f.zip": Route(body=ZIP, content_type="application/zip"),
            "/d/caf%C3%A9.gif": Route(body=gif_of_width(10), content_type="image/gif"),
            "/d/caf%c3%a9.gif": Route(body=gif_of_width(10), content_type="image/gif"),
            "/d/frag.gif": Route(body=gif_of_width(11), content_type="image/gif"),
        }

    def capture_page(self):
        srv = self.serve(self.page_routes())
        proc, out = capture(srv.url("/d/p.html"), self.tmp)
        self.assertEqual(proc.returncode, 0, proc.text)
        raw, msg = read_archive(out)
        html, parts = parts_by_location(msg)
        return srv, out, raw, html.get_content(), parts

    def test_every_address_requested_labelled_and_referred_to(self):
        srv, _, _, text, parts = self.capture_page()
        # Percent-escapes compare without case.
        requested = [p.replace("%c3%a9", "%C3%A9") for p in srv.all_paths()]
        u = srv.url
        # (what the page names, what is requested, the part's label, the page's reference)
        rows = [
            ("&amp;", "/d/gen.php?a=1&b=2", u("/d/gen.php?a=1&b=2"), 'src="%s"' % u("/d/gen.php?a=1&amp;b=2")),
            ("&#38; &#x26;", "/d/num.php?a=1&b=2&c=3", u("/d/num.php?a=1&b=2&c=3"),
             'src="%s"' % u("/d/num.php?a=1&amp;b=2&amp;c=3")),
            ("dots in a query", "/d/pic.php?p=/a/../b", u("/d/pic.php?p=/a/../b"),
             'src="%s"' % u("/d/pic.php?p=/a/../b")),
            ("address in a query", "/d/img.php?u=http://cdn/x.gif", u("/d/img.php?u=http://cdn/x.gif"),
             'src="%s"' % u("/d/img.php?u=http://cdn/x.gif")),
            ("image query", "/d/x.png?id=5", u("/d/x.png?id=5"), 'src="%s"' % u("/d/x.png?id=5")),
            ("Logo.gif", "/d/Logo.gif", u("/d/Logo.gif"), 'src="%s"' % u("/d/Logo.gif")),
            ("logo.gif", "/d/logo.gif", u("/d/logo.gif"), 'src="%s"' % u("/d/logo.gif")),
            ("non-ASCII", "/d/caf%C3%A9.gif", u("/d/caf%C3%A9.gif"), 'src="%s"' % u("/d/caf\u00e9.gif")),
        ]
        for label, path, location, ref in rows:
            with self.subTest(label):
                self.assertIn(path, requested)
                self.assertIn(location, parts)
                self.assertIn(ref, text)
        self.assertEqual(parts[u("/d/Logo.gif")].get_payload(decode=True), gif_of_width(8))
        self.assertEqual(parts[u("/d/logo.gif")].get_payload(decode=True), gif_of_width(9))
        # A query keeps the page's path; other schemes stay as written.
        self.assertIn('href="%s"' % u("/d/p.html?page=2"), text)
        self.assertIn('href="tel:+15551234"', text)
        self.assertIn('href="sms:+15551234"', text)
        # A fragment never reaches the server: one request and one part for the
        # image with and without it, and each reference keeps its own.
        self.assertEqual(len(srv.requests_for("/d/frag.gif")), 1)
        self.assertEqual([loc for loc in parts if "frag" in loc], [u("/d/frag.gif")])
        self.assertIn('id="frag" src="%s"' % u("/d/frag.gif#f"), text)
        self.assertIn('id="nofrag" src="%s"' % u("/d/frag.gif"), text)

    def test_types_come_from_the_path_and_the_table(self):
        srv, _, _, _, parts = self.capture_page()
        script = parts[srv.url("/d/app.js?ver=6.4.2")]
        self.assertNotEqual(script.get_content_type(), "text/html")
        self.assertEqual(script.get_payload(decode=True), SCRIPT)
        # Names inside the script's strings are never fetched.
        self.assertEqual(srv.requests_for("/d/inner.gif"), [])
        for path, type_, body in [("/d/scan.tif", "image/tiff", TIFF), ("/d/s.wav", "audio/x-wav", WAV),
                                  ("/d/f.zip", "application/zip", ZIP)]:
            with self.subTest(path):
                part = parts[srv.url(path)]
                self.assertEqual(part.get_content_type(), type_)
                self.assertEqual(part.get_payload(decode=True), body)

    def test_fragment_is_cut_before_the_length_check(self):
        srv = self.serve(self.page_routes())
        url = srv.url("/d/p.html") + "#" + "f" * 1100
        proc, out = capture(url, self.tmp)
        self.assertEqual(proc.returncode, 0, proc.text)
        self.assertEqual([r[1] for r in srv.requests_for("/d/p.html")], ["/d/p.html"])
        # The limit still holds for the address that is fetched.
        proc, _ = capture(srv.url("/d/p.html?" + "q" * 1100), self.tmp, "long.mht", "res-long")
        self.assertNotEqual(proc.returncode, 0)

    def test_login_in_the_page_address(self):
        other = self.serve({"/o.gif": Route(body=gif_of_width(2), content_type="image/gif")})
        page = ('<html><body><img src="a.gif"><img src="/b.gif"><img src="%s"></body></html>'
                % other.url("/o.gif")).encode("ascii")
        srv = self.serve({"/d/p.html": Route(body=page),
                          "/d/a.gif": Route(body=gif_of_width(3), content_type="image/gif"),
                          "/b.gif": Route(body=gif_of_width(4), content_type="image/gif")},
                         basic_auth=("user", "s3cret"))
        url = srv.url("/d/p.html").replace("http://", "http://user:s3cret@")
        proc, out = capture(url, self.tmp)
        self.assertEqual(proc.returncode, 0, proc.text)
        raw, msg = read_archive(out)
        html, parts = parts_by_location(msg)
        # The page's origin gets the login for every resource; another origin never.
        self.assertEqual(parts[srv.url("/d/a.gif")].get_payload(decode=True), gif_of_width(3))
        self.assertEqual(parts[srv.url("/b.gif")].get_payload(decode=True), gif_of_width(4))
        self.assertIn(other.url("/o.gif"), parts)
        for _, path, headers in other.requests:
            self.assertNotIn("authorization", [k.lower() for k, _ in headers], path)
        # The password is written nowhere: not in the labels, the page, the output.
        self.assertEqual(html["Content-Location"], srv.url("/d/p.html"))
        self.assertNotIn(b"s3cret", raw)
        self.assertNotIn(b"s3cret", proc.stdout + proc.stderr)
        # A failed capture prints its log: the address there is masked too.
        proc, _ = capture(url.replace("/d/p.html", "/d/missing.html"), self.tmp, "missing.mht", "res-missing")
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"missing.html", proc.stdout)
        self.assertNotIn(b"s3cret", proc.stdout + proc.stderr)

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback on this machine")
    def test_ipv6_literal_host(self):
        srv = self.serve({
            "/d/p.html": Route(body=b'<html><body><p>six</p><img src="a.gif"><img src="/r.gif"></body></html>'),
            "/d/a.gif": Route(body=gif_of_width(3), content_type="image/gif"),
            "/r.gif": Route(status=302, headers=[("Location", "img/b.gif")]),
            "/img/b.gif": Route(body=gif_of_width(4), content_type="image/gif"),
        }, host="::1")
        proc, out = capture(srv.url("/d/p.html"), self.tmp)
        self.assertEqual(proc.returncode, 0, proc.text)
        _, msg = read_archive(out)
        html, parts = parts_by_location(msg)
        self.assertEqual(html["Content-Location"], srv.url("/d/p.html"))
        self.assertIn('src="%s"' % srv.url("/d/a.gif"), html.get_content())
        self.assertEqual(parts[srv.url("/d/a.gif")].get_payload(decode=True), gif_of_width(3))
        # The relative redirect is followed on the same host.
        self.assertEqual(parts[srv.url("/r.gif")].get_payload(decode=True), gif_of_width(4))
        self.assertEqual(len(srv.requests_for("/img/b.gif")), 1)
        if chromium_path():
            with Browser() as b:
                shown = b.open(out)
            self.assertIn("six", shown["text"])
            self.assertEqual([i["width"] for i in shown["images"]], [3, 4])

    def test_local_page_base_tag_host_and_query_references(self):
        srv = self.serve({"/w.gif": Route(body=gif_of_width(5), content_type="image/gif")})
        site = os.path.join(self.tmp, "site")
        os.makedirs(os.path.join(site, "sub"))
        files = {"a.gif": gif_of_width(2), "sub/a.gif": gif_of_width(3), "q.gif": gif_of_width(4)}
        for rel, data in files.items():
            with open(os.path.join(site, rel), "wb") as f:
                f.write(data)
        host_ref = srv.url("/w.gif").replace("http:", "")
        with open(os.path.join(site, "page.html"), "wb") as f:
            f.write(('<html><body><img src="%s"><img src="q.gif?v=1"></body></html>' % host_ref).encode())
        with open(os.path.join(site, "based.html"), "wb") as f:
            f.write(b'<html><head><base href="sub/"></head><body><img src="a.gif"></body></html>')

        proc, out = capture(os.path.join(site, "page.html"), self.tmp, "local.mht", "res-local")
        self.assertEqual(proc.returncode, 0, proc.text)
        _, msg = read_archive(out)
        _, parts = parts_by_location(msg)
        self.assertEqual(parts[srv.url("/w.gif")].get_payload(decode=True), gif_of_width(5))
        self.assertEqual(len(srv.requests_for("/w.gif")), 1)
        bodies = [p.get_payload(decode=True) for p in parts.values()]
        self.assertIn(gif_of_width(4), bodies)

        proc, out = capture(os.path.join(site, "based.html"), self.tmp, "based.mht", "res-based")
        self.assertEqual(proc.returncode, 0, proc.text)
        _, msg = read_archive(out)
        _, parts = parts_by_location(msg)
        bodies = [p.get_payload(decode=True) for p in parts.values()]
        self.assertEqual(bodies, [gif_of_width(3)])

    @unittest.skipUnless(chromium_path(), "no Chromium installed")
    def test_archive_shows_every_image_offline(self):
        _, out, _, _, _ = self.capture_page()
        with Browser() as b:
            shown = b.open(out)
        self.assertIn("addresses page", shown["text"])
        widths = [i["width"] for i in shown["images"]]
        # Each image that loads live shows offline, and the right one for each name;
        # the TIFF, WAV and ZIP resources are no images a browser draws.
        self.assertEqual(widths, [3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 11])


if __name__ == "__main__":
    unittest.main()
