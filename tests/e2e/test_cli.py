"""The webkeep command line through the real binary: usage text, option reading,
exit codes, what reaches standard output, and that standard error stays silent."""

import base64
import email
import hashlib
import os
import sys
import unittest
from email import policy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import webkeep_run  # noqa: E402
from loopback import LoopbackServer, LoopbackSocketServer  # noqa: E402
from webkeep_run import FAILED_EXIT, USAGE_EXIT, BinaryTest, as_nobody  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN_USAGE = os.path.join(HERE, "golden", "usage.txt")

QMARK_ERROR = b"Windows does not allow filenames containing a question mark."

PAGE = (b"<html><head><title>t</title></head>"
        b"<body><p>hello from the page</p></body></html>")


def run(args, cwd, timeout=120):
    """Runs webkeep with an empty environment (no DISPLAY, no locale, no proxy)."""
    return webkeep_run.run(args, cwd, env={}, timeout=timeout)


def read_request(conn):
    """Reads one HTTP request head; returns (request line, {lower name: value})."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            fields[k.strip().lower()] = v.strip()
    return lines[0], fields


def http_response(status, fields, body=b""):
    head = "HTTP/1.1 %s\r\n" % status
    for k, v in fields:
        head += "%s: %s\r\n" % (k, v)
    head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    return head.encode("latin-1") + body


# The smallest PNG: one transparent pixel.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")


def web_site():
    """A loopback web server with a page that shows one image."""
    return LoopbackServer(files={
        "/page.html": (b"<html><head><title>t</title></head><body>"
                       b"<p>hello from the page</p><img src=\"img/dot.png\"></body></html>", "text/html"),
        "/img/dot.png": (PNG, "image/png"),
    }).start()


class CliTest(BinaryTest):
    def setUp(self):
        super().setUp()
        with open(GOLDEN_USAGE, "rb") as f:
            self.usage = f.read()

    # --- usage text --------------------------------------------------------------

    def test_golden_usage_is_25_lines_of_77(self):
        lines = self.usage.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines) - 1, 25)
        for i, line in enumerate(lines[:-1], 1):
            self.assertEqual(len(line), 77, "line %d" % i)
        self.assertNotIn(b"\r", self.usage)
        rule = b" " + b"-" * 76
        for i in (0, 3, 22, 24):
            self.assertEqual(lines[i], rule)

    def test_usage_cases(self):
        # Argument lists that print the usage text and exit with -1.
        cases = [
            [],
            ["-help"],
            ["-url=http://127.0.0.1:1/", "-out=o.mht", "-resources=res", "-help"],
            ["-url=x", "-help", "-out=o.mht", "-resources=res"],
            ["-url=x", "-out=o.mht"],
            ["-url=", "-out=o.mht", "-resources=res"],
            ["-url=x", "-out=", "-resources=res"],
            ["-url=x", "-out=o.mht", "-resources="],
            ["-url=x", "-out=o.mht", "-resources=res", "-url="],  # last value wins
            ["-url=x", "noequals", "-out=o.mht", "-resources=res"],
            ["-URL=x", "-out=o.mht", "-resources=res"],          # names are case-sensitive
            ["-urlx=x", "-out=o.mht", "-resources=res"],         # longer than the name
            ["-help=1"],
            ["-resources=res", "-unpack=u", "-timeout=5"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out, err = run(args, self.tmp)
                self.assertEqual(rc, USAGE_EXIT)
                self.assertEqual(out, self.usage)
                self.assertEqual(err, b"")
                self.assertEqual(os.listdir(self.tmp), [])  # no file activity

    # --- which option an argument selects -----------------------------------------

    def qmark_run(self, args):
        """Runs a capture whose output path holds '?': it fails before any network
        access, and its log shows the values the options produced."""
        rc, out, err = run(args, self.tmp)
        self.assertEqual(rc, FAILED_EXIT, out)
        self.assertEqual(err, b"")
        self.assertIn(QMARK_ERROR, out)
        self.assertNotIn(b"Failed.", out)
        return out

    def test_option_selection_table(self):
        base = ["-out=o?.mht", "-resources=res"]
        cases = [
            # args, lines the log must hold, texts it must not hold
            (["-url=http://127.0.0.1:1/a", "-url=http://127.0.0.1:1/b"] + base,
             [b"    url: http://127.0.0.1:1/b\r\n"], [b"/a\r\n"]),
            (["-u=http://127.0.0.1:1/u", "-o=p?.mht", "-r=res"],
             [b"    url: http://127.0.0.1:1/u\r\n", b"    filename: p?.mht\r\n"], []),
            (["=http://127.0.0.1:1/eq"] + base, [b"    url: http://127.0.0.1:1/eq\r\n"], []),
            (["-url=http://127.0.0.1:1/v=w=x"] + base, [b"    url: http://127.0.0.1:1/v=w=x\r\n"], []),
            (["-help=1", "-url=http://127.0.0.1:1/h"] + base, [b"    url: http://127.0.0.1:1/h\r\n"], []),
            (["-s=bob", "-url=http://127.0.0.1:1/"] + base, [b"      WebSiteLogin: bob\r\n"], []),
            (["-site-login=ann", "-site-login=bob", "-url=http://127.0.0.1:1/"] + base,
             [b"      WebSiteLogin: bob\r\n"], [b"ann"]),
            (["-site-l=carl", "-nosuch=1", "-url=http://127.0.0.1:1/"] + base,
             [b"      WebSiteLogin: carl\r\n"], [b"nosuch"]),
            (["-url=http://127.0.0.1:1/"] + base, [b"      EmbedImages: 1\r\n", b"      UseCids: 0\r\n"],
             [b"WebSiteLogin"]),
        ]
        for args, present, absent in cases:
            with self.subTest(args=args):
                out = self.qmark_run(args)
                self.assertTrue(out.startswith(b"ZidavevLog:\r\n  GetAndSaveMHT:\r\n"), out)
                self.assertTrue(out.endswith(b"--ZidavevLog\r\n\n"), out)
                for text in present:
                    self.assertIn(text, out)
                for text in absent:
                    self.assertNotIn(text, out)

    def test_secrets_never_reach_the_output(self):
        # The address is logged as given, leading blanks included (they are trimmed
        # only afterwards); its password is masked either way.
        for url in ("http://u:url-secret@127.0.0.1:1/p", " \thttp://u:url-secret@127.0.0.1:1/p"):
            with self.subTest(url=url):
                out = self.qmark_run([
                    "-site-login=bob", "-site-pw=site-secret", "-site-domain=CORP",
                    "-proxy=127.0.0.1:1", "-proxy-login=pl", "-proxy-pw=proxy-secret",
                    "-socks-login=sl", "-socks5-pw=socks-secret",
                    "-url=" + url, "-out=o?.mht", "-resources=res"])
                for secret in (b"site-secret", b"proxy-secret", b"socks-secret", b"url-secret"):
                    self.assertNotIn(secret, out)
                masked = url.replace("url-secret", "****").encode()
                self.assertIn(b"    url: " + masked + b"\r\n", out)

    def test_non_ascii_arguments_reach_the_log_unchanged(self):
        url = "http://127.0.0.1:1/caf\u00e9/\u65e5\u672c".encode("utf-8")
        path = "d\u00e9j\u00e0?.mht".encode("utf-8")
        out = self.qmark_run([b"-url=" + url, b"-out=" + path, b"-resources=res"])
        self.assertIn(b"    url: " + url + b"\r\n", out)
        self.assertIn(b"    filename: " + path + b"\r\n", out)

    def test_failed_capture_prints_one_log_and_never_unpacks(self):
        out = self.qmark_run(["-url=http://127.0.0.1:1/", "-out=o?.mht", "-resources=res", "-unpack=u"])
        self.assertEqual(out.count(b"ZidavevLog:\r\n"), 1)
        self.assertNotIn(b"UnpackMHT", out)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "u")))

    def test_nothing_on_stderr_without_display_or_locale(self):
        # An empty environment: no DISPLAY, no LANG/LC_*, no XDG_RUNTIME_DIR.
        for args in ([], ["-help"], ["-url=http://127.0.0.1:1/", "-out=o?.mht", "-resources=res"],
                     ["-url=" + os.path.join(self.tmp, "missing.html"), "-out=o.mht", "-resources=res"]):
            with self.subTest(args=args):
                rc, out, err = run(args, self.tmp)
                self.assertEqual(err, b"")
                self.assertNotEqual(out, b"")
                self.assertIn(rc, (USAGE_EXIT, FAILED_EXIT))

    # --- captures that reach the engine ---------------------------------------------

    def write_page(self):
        path = os.path.join(self.tmp, "page.html")
        with open(path, "wb") as f:
            f.write(PAGE)
        return path

    def archive_html(self, path):
        """The text of the archive's HTML part (the page without resources may be
        the whole message)."""
        with open(path, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=policy.default)
        parts = [p for p in msg.walk() if p.get_content_type() == "text/html"]
        self.assertEqual(len(parts), 1)
        return parts[0].get_content()

    def test_local_page_capture_and_unpack(self):
        page = self.write_page()
        cases = [
            ("file:///" + page.lstrip("/"), "u1"),
            ("FILE:///" + page.lstrip("/"), ""),
            (page, "u3"),
        ]
        for url, unpack in cases:
            with self.subTest(url=url, unpack=unpack):
                res = os.path.join(self.tmp, "res-" + (unpack or "none"))
                out_path = os.path.join(self.tmp, "out-" + (unpack or "none") + ".mht")
                args = ["-url=" + url, "-out=" + out_path, "-resources=" + res, "-unpack=" + unpack]
                rc, out, err = run(args, self.tmp)
                if rc == FAILED_EXIT and b"Capturing a local file is not available in this build." in out:
                    self.skipTest("local file capture is not built yet")
                self.assertEqual((rc, out, err), (0, b"", b""))
                self.assertIn("hello from the page", self.archive_html(out_path))
                default_html = os.path.join(res, "default.html")
                self.assertEqual(os.path.exists(default_html), bool(unpack))

    def test_archive_named_like_a_device_is_unpacked(self):
        page = self.write_page()
        res = os.path.join(self.tmp, "res")
        rc, out, err = run(["-url=" + page, "-out=" + os.path.join(self.tmp, "con.mht"), "-resources=" + res,
                            "-unpack=parts"], self.tmp)
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.assertIn("hello from the page", self.archive_html(os.path.join(self.tmp, "_con.mht")))
        with open(os.path.join(res, "default.html"), "rb") as f:
            self.assertIn(b"hello from the page", f.read())

    def test_web_page_capture_and_unpack(self):
        site = web_site()
        self.addCleanup(site.stop)
        for unpack in ("parts", ""):
            with self.subTest(unpack=unpack):
                res = os.path.join(self.tmp, "res-" + (unpack or "none"))
                out_path = os.path.join(self.tmp, "out-" + (unpack or "none") + ".mht")
                rc, out, err = run(["-url=" + site.url() + "/page.html", "-out=" + out_path,
                                    "-resources=" + res, "-unpack=" + unpack], self.tmp)
                self.assertEqual((rc, out, err), (0, b"", b""))
                with open(out_path, "rb") as f:
                    msg = email.message_from_bytes(f.read(), policy=policy.default)
                self.assertEqual(msg.get_content_type(), "multipart/related")
                images = [p for p in msg.walk() if p.get_content_type() == "image/png"]
                self.assertEqual(len(images), 1)
                self.assertEqual(images[0].get_content(), PNG)
                self.assertIn("hello from the page", self.archive_html(out_path))
                default_html = os.path.join(res, "default.html")
                self.assertEqual(os.path.exists(default_html), bool(unpack))
                if unpack:
                    with open(os.path.join(res, "parts", "dot.png"), "rb") as f:
                        self.assertEqual(f.read(), PNG)
                    with open(default_html, "rb") as f:
                        self.assertIn(b"hello from the page", f.read())

    def test_address_spellings_captured_as_web_pages(self):
        # Blanks, TABs and line breaks around the address are trimmed, and the scheme
        # is compared without regard to case.
        site = web_site()
        self.addCleanup(site.stop)
        port_part = site.url()[len("http://"):]
        for i, url in enumerate(["  " + site.url() + "/page.html",
                                 "\t\r\n" + site.url() + "/page.html \t",
                                 "HTTP://" + port_part + "/page.html",
                                 "hTtP://" + port_part + "/page.html"]):
            with self.subTest(url=url):
                out_path = os.path.join(self.tmp, "o%d.mht" % i)
                rc, out, err = run(["-url=" + url, "-out=" + out_path, "-resources=res"], self.tmp)
                self.assertEqual((rc, out, err), (0, b"", b""))
                self.assertIn("hello from the page", self.archive_html(out_path))

    def test_resources_folder_is_the_cache_root(self):
        site = web_site()
        self.addCleanup(site.stop)
        res = os.path.join(self.tmp, "res")
        rc, out, err = run(["-url=" + site.url() + "/page.html", "-out=o.mht", "-resources=" + res],
                           self.tmp)
        self.assertEqual((rc, out, err), (0, b"", b""))
        # Level 0: the image's entry file lies directly in the resources folder; the
        # page itself never goes through the cache.
        names = os.listdir(res)
        key = lambda url: hashlib.md5(url.encode()).hexdigest().upper() + ".dat"
        self.assertIn(key(site.url() + "/img/dot.png"), names)
        self.assertNotIn(key(site.url() + "/page.html"), names)

    def test_output_folder_that_takes_no_file_or_is_the_unpacks_fails_before_any_request(self):
        site = web_site()
        self.addCleanup(site.stop)
        os.chmod(self.tmp, 0o755)
        res = os.path.join(self.tmp, "res")
        os.mkdir(res)
        os.chmod(res, 0o777)
        a_file = os.path.join(self.tmp, "a-file")
        with open(a_file, "wb") as f:
            f.write(b"keep")
        locked = os.path.join(self.tmp, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        self.addCleanup(os.chmod, locked, 0o755)
        # Root may write any folder: the read-only row gives that up first.
        nobody = as_nobody()
        missing = os.path.join(self.tmp, "missing")

        def folder(why, path):
            return ["The output file's folder %s." % why, "folder: " + path]
        # The archive where the unpack that follows would write its HTML file: the
        # unpack could only fail at its end, after the capture and the part files.
        html = os.path.join(res, "default.html")
        unpack_html = ["The output file is the HTML file the unpack writes; nothing is captured.",
                       "htmlFile: " + html]
        rows = [
            ("missing folder", os.path.join(missing, "o.mht"), [], folder("does not exist", missing), None),
            ("missing folder, relative", "missing/o.mht", [], folder("does not exist", missing), None),
            ("folder under a file", os.path.join(a_file, "sub", "o.mht"), [],
             folder("does not exist", os.path.join(a_file, "sub")), None),
            ("a file in place of the folder", os.path.join(a_file, "o.mht"), [], folder("is not a folder", a_file),
             None),
            ("read-only folder", os.path.join(locked, "o.mht"), [], folder("does not allow new files", locked),
             nobody),
            ("the unpack's HTML file", html, ["-unpack=parts"], unpack_html, None),
            ("the unpack's HTML file, relative", "res/default.html", ["-unpack=parts"], unpack_html, None),
            ("the unpack's HTML file, by another road", os.path.join(locked, "..", "res", "default.html"),
             ["-unpack=" + os.path.join(res, "parts")], unpack_html, None),
        ]
        for label, out_path, extra, lines, preexec in rows:
            with self.subTest(label):
                site.clear_requests()
                r = webkeep_run.run(["-url=" + site.url() + "/page.html", "-out=" + out_path, "-resources=" + res]
                                    + extra, self.tmp, env={}, preexec_fn=preexec)
                self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                self.assertEqual(r.stderr, b"")
                for line in lines:
                    self.assertIn(line + "\r\n", r.text)
                self.assertEqual(site.all_paths(), [])
                self.assertFalse(os.path.exists(html))
                self.assertFalse(os.path.exists(os.path.join(res, "parts")))
                self.assertFalse(os.path.exists(missing))
                self.assertEqual(os.listdir(locked), [])
        with open(a_file, "rb") as f:
            self.assertEqual(f.read(), b"keep")

    def test_failed_unpack_prints_its_log(self):
        site = web_site()
        self.addCleanup(site.stop)
        # The HTML file cannot be written: a folder of that name is in the way.
        res = os.path.join(self.tmp, "res")
        os.makedirs(os.path.join(res, "default.html"))
        rc, out, err = run(["-url=" + site.url() + "/page.html", "-out=o.mht", "-resources=" + res,
                            "-unpack=parts"], self.tmp)
        self.assertEqual(err, b"")
        self.assertEqual(rc, FAILED_EXIT, out)
        self.assertEqual(out.count(b"ZidavevLog:\r\n"), 1)
        self.assertTrue(out.startswith(b"ZidavevLog:\r\n  UnpackMHT:\r\n"), out)
        self.assertIn(b"    Unpack failed.\r\n", out)
        self.assertNotIn(b"GetAndSaveMHT", out)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "o.mht")))

    def run_with_socks_listener(self, arg):
        """Captures a page on a closed port with arg and a SOCKS host and port that
        lead to a listener keeping the first bytes of each connection; returns
        (rc, out, err, what the listener received)."""
        def greet(conn, records):
            records.append(conn.recv(16))

        with LoopbackSocketServer(greet) as srv:
            rc, out, err = run([arg, "-socks-host=127.0.0.1", "-socks-port=%d" % srv.port,
                                "-timeout=10", "-url=http://127.0.0.1:9/page.html",
                                "-out=o.mht", "-resources=res"], self.tmp)
        return rc, out, err, srv.requests

    def test_socks_options_route_through_socks(self):
        # -socks=5 selects -socks-ver; the listener sees the SOCKS greeting on the
        # port given by -socks-port.
        for version, arg, first in (("5", "-socks=5", 5), ("4", "-socks-ver=4", 4)):
            with self.subTest(version=version):
                rc, out, err, records = self.run_with_socks_listener(arg)
                self.assertEqual(err, b"")
                self.assertEqual(rc, FAILED_EXIT)
                self.assertTrue(records, "no connection reached the SOCKS port")
                self.assertEqual(records[0][0], first)

    def test_socks_stays_off(self):
        # A version other than 4 or 5 (or letters) leaves SOCKS off: nothing reaches
        # the SOCKS port, and the request goes straight to the (closed) target port.
        for arg in ("-socks-ver=6", "-socks-ver=0", "-socks-ver=abc", "-socks-ver=-5"):
            with self.subTest(arg=arg):
                rc, out, err, records = self.run_with_socks_listener(arg)
                self.assertEqual((rc, err), (FAILED_EXIT, b""))
                self.assertEqual(records, [])
                self.assertIn(b"127.0.0.1", out)

    def test_http_proxy_with_login(self):
        def proxy(conn, records):
            line, fields = read_request(conn)
            records.append((line, fields.get("proxy-authorization")))
            if "proxy-authorization" not in fields:
                conn.sendall(http_response("407 Proxy Authentication Required",
                                           [("Proxy-Authenticate", 'Basic realm="p"')]))
            else:
                conn.sendall(http_response("200 OK", [("Content-Type", "text/html")], PAGE))

        with LoopbackSocketServer(proxy) as srv:
            rc, out, err = run(["-proxy=127.0.0.1:%d" % srv.port, "-proxy-login=puser",
                                "-proxy-pw=ppass", "-timeout=10",
                                "-url=http://127.0.0.1:9/page.html", "-out=o.mht",
                                "-resources=res"], self.tmp)
        self.assertEqual((rc, err), (0, b""), out)
        self.assertTrue(srv.requests)
        self.assertEqual(srv.requests[0][0], "GET http://127.0.0.1:9/page.html HTTP/1.1")
        auth = [a for _, a in srv.requests if a]
        self.assertTrue(auth)
        self.assertEqual(auth[0], "Basic " + base64.b64encode(b"puser:ppass").decode())
        self.assertNotIn(b"ppass", out)
        self.assertIn("hello from the page", self.archive_html(os.path.join(self.tmp, "o.mht")))

    def test_site_login_reaches_the_server(self):
        want = "Basic " + base64.b64encode(b"bob:site-pw").decode()

        def site(conn, records):
            line, fields = read_request(conn)
            records.append(fields.get("authorization"))
            if fields.get("authorization") != want:
                conn.sendall(http_response("401 Unauthorized", [("WWW-Authenticate", 'Basic realm="s"')]))
            else:
                conn.sendall(http_response("200 OK", [("Content-Type", "text/html")], PAGE))

        with LoopbackSocketServer(site) as srv:
            rc, out, err = run(["-s=bob", "-site-pw=site-pw", "-timeout=10",
                                "-url=http://127.0.0.1:%d/page.html" % srv.port,
                                "-out=o.mht", "-resources=res"], self.tmp)
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.assertIn(want, srv.requests)

    def test_timeout_option_bounds_a_stalled_read(self):
        # The server sends its header and then nothing: -timeout=1 ends the wait
        # long before the 60-second default would.
        def stall(conn, records):
            read_request(conn)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n<html>")
            records.append("sent")
            while conn.recv(1024):
                pass

        with LoopbackSocketServer(stall) as srv:
            rc, out, err = run(["-timeout=1", "-url=http://127.0.0.1:%d/slow.html" % srv.port,
                                "-out=o.mht", "-resources=res"], self.tmp, timeout=40)
        self.assertEqual(err, b"")
        self.assertEqual(rc, FAILED_EXIT)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "o.mht")))


if __name__ == "__main__":
    unittest.main()
