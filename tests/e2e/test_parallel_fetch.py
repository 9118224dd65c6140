"""Resources fetched side by side, through the real binary against delaying loopback
servers on 127.0.0.1, 127.0.0.2 and 127.0.0.3.

Fetching in parallel may change only the order in which requests reach the servers:
the archive (part for part, boundary and Date aside), the log, and the set of
requests the servers see are those the one-after-another capture gave. The expected
figures in golden/parallel_*.json were written by that capture (WEBKEEP_REGENERATE=1
writes them again from the binary under test); addresses are compared with the ports
replaced by the host's name, so any free ports serve.
"""
import base64
import email
import email.policy
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import deadlines  # noqa: E402
from loopback import LoopbackServer, Route  # noqa: E402
from webkeep_run import FAILED_EXIT, BinaryTest, capture  # noqa: E402

HOSTS = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
# Sheets one style element or linked sheet pulls in through imports, nested ones
# included, and how deep the imports are followed (the sheet a link names counts).
IMPORTS_PER_STYLE = 256
IMPORT_DEPTH = 16
# Sheets past that bound that may be asked for ahead all the same, per style element
# or linked sheet (as the README says).
IMPORTS_AHEAD_PAST_THE_BOUND = 4
NAMES = ("HOSTA", "HOSTB", "HOSTC")
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
REGENERATE = os.environ.get("WEBKEEP_REGENERATE") == "1"
GMIME_CHECK = os.environ.get("WEBKEEP_GMIME_CHECK", "")

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
LOGIN = ("alice", "s3cret")


class Res:
    """One response: body, content type, extra header fields, status. It waits hang
    seconds first; with after_drops, only until the server has dropped that many
    connections (see DelayingServer), hang seconds at most."""

    def __init__(self, body=b"", ctype="image/png", headers=(), status=200, hang=0.0, etag=None, after_drops=0):
        self.etag = etag
        self.after_drops = after_drops
        self.body = body
        self.ctype = ctype
        self.headers = list(headers)
        self.status = status
        self.hang = hang


class DelayingServer:
    """HTTP/1.1 with keep-alive on one address: each response waits the delay. With
    hold_for set, a response also waits (at most hold_wait seconds) until that many
    requests are in the server at once. With patience set, the server drops a connection
    whose client has taken none of the response for that many seconds, as servers do
    with a client that stopped reading (send time-outs). Logs (path, header fields) and
    the peak number of requests in the server at once."""

    def __init__(self, host, delay=0.0, hold_for=0, hold_wait=2.0, login=None, patience=None):
        self.host = host
        self.patience = patience
        self.delay = delay
        self.hold_for = hold_for
        self.hold_wait = hold_wait
        self.login = login
        self.files = {}
        self.requests = []
        self.dropped = []
        self.in_flight = 0
        self.peak = 0
        self.cond = threading.Condition()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):  # noqa: N802
                owner.serve(self)

        self.server = ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def serve(self, h):
        fields = dict((k.lower(), v) for k, v in h.headers.items())
        with self.cond:
            self.requests.append((h.path, fields))
            self.in_flight += 1
            self.peak = max(self.peak, self.in_flight)
            self.cond.notify_all()
            if self.hold_for:
                end = time.monotonic() + self.hold_wait
                while self.in_flight < self.hold_for and time.monotonic() < end:
                    self.cond.wait(end - time.monotonic())
        try:
            if self.delay:
                time.sleep(self.delay)
            res = self.files.get(h.path)
            if res is not None and res.after_drops:
                with self.cond:
                    self.cond.wait_for(lambda: len(self.dropped) >= res.after_drops, res.hang)
            elif res is not None and res.hang:
                time.sleep(res.hang)
            if self.login is not None:
                token = "Basic " + base64.b64encode(("%s:%s" % self.login).encode()).decode()
                if fields.get("authorization") != token:
                    res = Res(b"login", "text/plain", [("WWW-Authenticate", 'Basic realm="t"')], 401)
            if res is None:
                res = Res(b"not found", "text/plain", status=404)
            body = res.body
            if res.etag is not None:
                if fields.get("if-none-match") == res.etag:
                    res = Res(b"", "image/png", [("ETag", res.etag)], 304)
                    body = b""
                else:
                    res = Res(body, res.ctype, res.headers + [("ETag", res.etag)])
            head = "HTTP/1.1 %d X\r\nContent-Type: %s\r\nContent-Length: %d\r\n" % (res.status, res.ctype, len(body))
            for k, v in res.headers:
                head += "%s: %s\r\n" % (k, v)
            data = (head + "\r\n").encode("latin-1") + body
            if self.patience is None:
                h.wfile.write(data)
                h.wfile.flush()
            else:
                self.send_patiently(h, data)
        except OSError:
            pass
        finally:
            with self.cond:
                self.in_flight -= 1

    def send_patiently(self, h, data):
        """Sends data a piece at a time; drops the connection once the client has taken
        nothing for self.patience seconds. A small send buffer keeps the kernel from
        taking most of a large body off the server's hands while the client reads nothing."""
        sock = h.connection
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        sock.settimeout(self.patience)
        view = memoryview(data)
        try:
            while view:
                view = view[sock.send(view[:64 * 1024]):]
        except socket.timeout:
            with self.cond:
                self.dropped.append(h.path)
                self.cond.notify_all()
            h.close_connection = True


def start_servers(**kw):
    return [DelayingServer(h, **kw) for h in HOSTS]


def normaliser(servers):
    """Replaces each server's address with its name, in text."""
    pairs = [("%s:%d" % (s.host, s.port), n) for s, n in zip(servers, NAMES)]

    def norm(text):
        for a, n in pairs:
            text = text.replace(a, n)
        return text
    return norm


def site(servers):
    """A page on A with linked sheets on A and B, imports nested three deep across the
    hosts, background images, images over the three hosts, a frame on B with resources
    of its own (one of them also the page's), a redirect, a 404, a resource the disk
    cache keeps fresh and one it revalidates."""
    a, b, c = servers
    page = ['<html><head><title>many</title>',
            '<link rel="stylesheet" href="%s">' % b.url("/css/s1.css"),
            '<link rel="stylesheet" href="/css/s2.css">',
            '</head><body><p>many resources</p>']
    for i in range(18):
        s = servers[i % 3]
        s.files["/img/i%d.png" % i] = Res(PNG + bytes([i]))
        page.append('<img src="%s" alt="">' % s.url("/img/i%d.png" % i))
    page.append('<img src="%s">' % b.url("/redir.png"))
    page.append('<img src="/missing.png">')
    page.append('<img src="%s">' % c.url("/cached.png"))
    page.append('<img src="/reval.png">')
    page.append('<iframe src="%s"></iframe>' % b.url("/frame.html"))
    page.append('</body></html>')
    a.files["/index.html"] = Res("".join(page).encode(), "text/html", [("Set-Cookie", "sid=one; Path=/")])

    b.files["/css/s1.css"] = Res(('@import url(%s);\nbody{background:url(%s)}\n'
                                  % (c.url("/css/s3.css"), a.url("/img/bg1.png"))).encode(), "text/css")
    c.files["/css/s3.css"] = Res(('@import "%s";\ndiv{background-image:url(bg3.png)}\n'
                                  % a.url("/css/s4.css")).encode(), "text/css")
    a.files["/css/s4.css"] = Res(('p{background:url(%s)}\n' % b.url("/img/bg4.png")).encode(), "text/css")
    a.files["/css/s2.css"] = Res(b'@import "s5.css";\nh1{background-image:url(/img/bg2.png)}\n', "text/css")
    a.files["/css/s5.css"] = Res(('span{background:url(%s)}\n' % c.url("/img/bg5.png")).encode(), "text/css")
    a.files["/img/bg1.png"] = Res(PNG + b"bg1")
    c.files["/css/bg3.png"] = Res(PNG + b"bg3")
    b.files["/img/bg4.png"] = Res(PNG + b"bg4")
    a.files["/img/bg2.png"] = Res(PNG + b"bg2")
    c.files["/img/bg5.png"] = Res(PNG + b"bg5")

    b.files["/redir.png"] = Res(b"", "text/plain", [("Location", c.url("/target.png"))], 302)
    c.files["/target.png"] = Res(PNG + b"target")
    c.files["/cached.png"] = Res(PNG + b"cached", headers=[("Cache-Control", "max-age=3600")])

    # Fresh for a second: the second capture, two seconds later, revalidates it.
    a.files["/reval.png"] = Res(PNG + b"reval", headers=[("Cache-Control", "max-age=1")], etag='"v1"')

    b.files["/frame.html"] = Res(('<html><head><link rel="stylesheet" href="fs.css"></head><body>'
                                  '<img src="f1.png"><img src="%s"><img src="%s"></body></html>'
                                  % (c.url("/f2.png"), a.url("/img/i3.png"))).encode(), "text/html")
    b.files["/fs.css"] = Res(b'@import "fs2.css";\nb{background:url(fbg.png)}\n', "text/css")
    b.files["/fs2.css"] = Res(b'i{color:red}\n', "text/css")
    b.files["/fbg.png"] = Res(PNG + b"fbg")
    b.files["/f1.png"] = Res(PNG + b"f1")
    c.files["/f2.png"] = Res(PNG + b"f2")


def archive_parts(raw, norm):
    """The archive part by part: type, parameters, header fields in order (Date's
    value left out), and the decoded body, all with the servers' addresses named."""
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    out = []
    for part in msg.walk():
        headers = []
        for k, v in part.items():
            if k.lower() == "date":
                headers.append(k)
            elif k.lower() == "content-type" and part.is_multipart():
                headers.append(k + ": " + re.sub(r'boundary="[^"]*"', "boundary", str(v)))
            else:
                headers.append(k + ": " + norm(str(v)))
        body = ""
        if not part.is_multipart():
            payload = part.get_payload(decode=True) or b""
            text = norm(payload.decode("latin-1"))
            body = hashlib.sha256(text.encode("latin-1")).hexdigest()
        out.append({"headers": headers, "body": body})
    return out


def part_digests(path):
    """{Content-Location: sha256 of the decoded body} of the archive's leaf parts, read
    by GMime where the build has its reader (python's parser takes many seconds over an
    archive of tens of megabytes)."""
    if GMIME_CHECK:
        out = subprocess.run([GMIME_CHECK, path], stdout=subprocess.PIPE, check=True,
                             timeout=deadlines.seconds(120)).stdout
        return {p["location"]: p["sha256"] for p in json.loads(out)["parts"] if p["sha256"]}
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    return {p.get("Content-Location"): hashlib.sha256(p.get_payload(decode=True)).hexdigest()
            for p in msg.walk() if not p.is_multipart()}


def log_text(text, norm):
    text = norm(text)
    text = re.sub(r"CID-[0-9a-f-]{36}", "CID", text)
    text = re.sub(r"Elapsed time: \d+ millisec", "Elapsed time", text)
    text = re.sub(r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}", "(time)", text)
    text = re.sub(r"(Username): .*", r"\1: (user)", text)
    text = re.sub(r"(Dll|Zidavev)(Date|Version): .*", r"\1\2: (build)", text)
    text = re.sub(r"(filename: ).*", r"\1(out)", text)
    # An elapsed time at or past its cap is not logged at all.
    lines = [l for l in re.split(r"\r\n|\r|\n", text) if "Elapsed time" not in l]
    return lines


def request_log(servers, norm):
    """Every request the servers saw, as (host, path, cookie, authorization sent,
    conditional field), sorted: the order requests arrive in may change, the set not."""
    rows = []
    for s, n in zip(servers, NAMES):
        for path, fields in s.requests:
            rows.append([n, path, fields.get("cookie", ""), "authorization" in fields,
                         norm(fields.get("if-none-match", fields.get("if-modified-since", "")))])
    return sorted(rows)


def compare_golden(test, name, value):
    path = os.path.join(GOLDEN, "parallel_%s.json" % name)
    if REGENERATE:
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1, sort_keys=True)
            f.write("\n")
        return
    with open(path, encoding="utf-8") as f:
        expected = json.load(f)
    test.maxDiff = None
    test.assertEqual(value, expected)


class ParallelCaptureSameAsSequential(BinaryTest):
    def run_site(self, login):
        """Two captures with the same resources folder (the second answered from the
        disk cache or revalidated), archive by archive; then the same with the log
        printed (the output path is a folder, so the capture runs in full and fails
        at the end). Returns the four results and the requests of each run."""
        servers = start_servers(delay=0.02, login=login)
        self.addCleanup(lambda: [s.stop() for s in servers])
        site(servers)
        norm = normaliser(servers)
        args = ["-site-login=%s" % login[0], "-site-pw=%s" % login[1]] if login else []
        url = servers[0].url("/index.html")
        result = {}
        folder = os.path.join(self.tmp, "a-folder.mht")
        os.makedirs(folder)
        for kind, res in (("archive", "res1"), ("log", "res2")):
            for run in ("first", "second"):
                for s in servers:
                    s.requests.clear()
                if run == "second":
                    time.sleep(2)
                if kind == "archive":
                    r, out = capture(url, self.tmp, out="o-%s.mht" % run, res=res, args=args)
                    self.assertEqual(r.returncode, 0, r.text)
                    with open(out, "rb") as f:
                        result["%s_%s" % (kind, run)] = archive_parts(f.read(), norm)
                else:
                    r, _ = capture(url, self.tmp, out=folder, res=res, args=args)
                    self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                    result["%s_%s" % (kind, run)] = log_text(r.text, norm)
                reqs = request_log(servers, norm)
                result["requests_%s_%s" % (kind, run)] = reqs
                # No address answered twice (a login challenge is answered once more).
                answered = [(h, p) for h, p, _, auth, _ in reqs if auth or not login or h != "HOSTA"]
                self.assertEqual(len(answered), len(set(answered)), answered)
        return result

    def test_archive_log_and_requests_as_the_sequential_capture(self):
        result = self.run_site(None)
        # The second run takes the fresh entry from the cache and revalidates the other.
        self.assertIn(["HOSTA", "/reval.png", "sid=one", False, '"v1"'], result["requests_archive_second"])
        self.assertNotIn("/cached.png", [r[1] for r in result["requests_archive_second"]])
        compare_golden(self, "site", result)

    def test_site_login_and_cookies_go_where_they_went(self):
        result = self.run_site(LOGIN)
        a_rows = [r for r in result["requests_archive_first"] if r[0] == "HOSTA"]
        self.assertTrue(any(r[3] for r in a_rows))
        self.assertFalse(any(r[3] for r in result["requests_archive_first"] if r[0] != "HOSTA"))
        compare_golden(self, "site_login", {k: v for k, v in result.items() if k.startswith("requests")})


class ParallelCaptureRuns(BinaryTest):
    def test_requests_are_in_flight_together(self):
        # Each response waits until three requests are in the server at once (at most
        # a few seconds): a capture that fetches one after another never has more than one.
        servers = start_servers(hold_for=3, hold_wait=deadlines.seconds(5))
        self.addCleanup(lambda: [s.stop() for s in servers])
        a = servers[0]
        imgs = "".join('<img src="/i%d.png">' % i for i in range(6))
        a.files["/p.html"] = Res(("<html><body>%s</body></html>" % imgs).encode(), "text/html")
        for i in range(6):
            a.files["/i%d.png" % i] = Res(PNG + bytes([i]))
        r, out = capture(a.url("/p.html"), self.tmp)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertGreater(a.peak, 1)
        self.assertEqual(sorted(p for p, _ in a.requests), ["/i%d.png" % i for i in range(6)] + ["/p.html"])

    def test_imports_asked_for_ahead_are_those_the_sequential_capture_fetches(self):
        """Every sheet imports per new ones without end; the capture keeps the first
        IMPORTS_PER_STYLE of them in the order it reads them, and asks for no others
        ahead (but for the few the README names)."""
        def sequential(per, first, depth):
            # The sheets the one-after-another capture fetches: each import, in the
            # order read, depth first, while the bound has room.
            left = [IMPORTS_PER_STYLE]
            taken = []

            def handle(names, depth):
                for n in names:
                    if depth >= IMPORT_DEPTH or left[0] == 0:
                        continue
                    left[0] -= 1
                    taken.append("/t/%d.css" % n)
                    handle([per * n + i for i in range(1, per + 1)], depth + 1)
            handle(first, depth)
            return taken

        for per in (3, 16):
            def sheet(path, query, n, per=per):
                k = int(path[len("/t/"):-len(".css")])
                rules = "".join('@import "%d.css";\n' % (per * k + i) for i in range(1, per + 1))
                return Route(("%sp.s%d { color: red }\n" % (rules, k)).encode(), content_type="text/css")
            class Sheets(dict):
                # Every /t/K.css is a sheet.
                def get(self, path, default=None):
                    return sheet if path.startswith("/t/") else dict.get(self, path, default)
            rows = [
                ("linked sheet", '<link rel="stylesheet" href="/t/0.css">',
                 ["/t/0.css"] + sequential(per, range(1, per + 1), 1)),
                ("style element", '<style>@import "/t/1.css"; @import "/t/2.css";</style>',
                 sequential(per, [1, 2], 0)),
            ]
            for name, head, expected in rows:
                with self.subTest(per=per, row=name), LoopbackServer() as srv:
                    srv.routes = Sheets()
                    srv.routes["/p.html"] = Route(("<html><head>%s</head><body>b</body></html>" % head).encode())
                    r, out = capture(srv.url("/p.html"), self.tmp, out="%d-%s.mht" % (per, name[0]),
                                     res="res-%d-%s" % (per, name[0]))
                    self.assertEqual(r.returncode, 0, r.text)
                    requested = [p for p in srv.all_paths() if p != "/p.html"]
                    self.assertEqual(len(requested), len(set(requested)), "a sheet requested twice")
                    self.assertEqual(len(set(expected)), len(expected))
                    self.assertLessEqual(set(expected), set(requested))
                    self.assertLessEqual(len(set(requested) - set(expected)), IMPORTS_AHEAD_PAST_THE_BOUND,
                                         "%d requested, %d expected" % (len(requested), len(expected)))
                    with open(out, "rb") as f:
                        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
                    html = next(p for p in msg.walk() if p.get_content_type() == "text/html").get_content()
                    kept = sorted("/t/%s.css" % k for k in re.findall(r"p\.s(\d+) \{", html))
                    self.assertEqual(kept, sorted(expected))

    def test_a_time_out_on_one_transfer_leaves_the_others_whole(self):
        # A time-out the other transfers stay well within on a loaded machine, and a
        # hang well past it.
        timeout = max(2, round(deadlines.seconds(2)))
        servers = start_servers(delay=0.01)
        self.addCleanup(lambda: [s.stop() for s in servers])
        a, b, c = servers
        imgs = []
        for i in range(9):
            s = servers[i % 3]
            s.files["/i%d.png" % i] = Res(PNG + bytes([i]))
            imgs.append('<img src="%s">' % s.url("/i%d.png" % i))
        b.files["/slow.png"] = Res(PNG + b"slow", hang=3 * timeout)
        imgs.insert(4, '<img src="%s">' % b.url("/slow.png"))
        a.files["/p.html"] = Res(("<html><body>%s</body></html>" % "".join(imgs)).encode(), "text/html")
        folder = os.path.join(self.tmp, "a-folder.mht")
        os.makedirs(folder)
        for out in ("o.mht", folder):
            r, path = capture(a.url("/p.html"), self.tmp, out=out, res="res-" + os.path.basename(out),
                              args=["-timeout=%d" % timeout])
            if out == folder:
                self.assertIn("Timed out waiting for data from the server.\r\n", r.text)
                self.assertRegex(r.text, r"readTimeoutMs: %d\r\n\s*url: %s"
                                 % (timeout * 1000, re.escape(b.url("/slow.png"))))
                continue
            self.assertEqual(r.returncode, 0, r.text)
            with open(path, "rb") as f:
                msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
            parts = {p.get("Content-Location"): p.get_payload(decode=True) for p in msg.walk()
                     if not p.is_multipart()}
            self.assertNotIn(b.url("/slow.png"), parts)
            for i in range(9):
                self.assertEqual(parts.get(servers[i % 3].url("/i%d.png" % i)), PNG + bytes([i]), i)

    def test_transfers_a_server_dropped_while_held_back_are_asked_for_again(self):
        # The first image answers late; the large ones after it fill the bytes held
        # ahead (16 MB), the transfers still under way pause, and the server drops
        # each connection that takes nothing for longer than its patience. The
        # capture asks for each such image again when it takes it, so every one is in
        # the archive whole, as fetched one after another.
        # Patience long enough that a loaded machine reads every transfer not held back
        # well within it. Five images of 5 MiB under way ahead hold more than the 16 MB
        # together; the first image answers once three of them were dropped (or after
        # a bound for a wait that should not come to it).
        patience = deadlines.seconds(1.5)
        servers = start_servers(patience=patience)
        self.addCleanup(lambda: [s.stop() for s in servers])
        a = servers[0]
        a.files["/first.png"] = Res(PNG + b"first", hang=deadlines.seconds(10), after_drops=3)
        imgs = ['<img src="/first.png">']
        bodies = {"/first.png": PNG + b"first"}
        for i in range(5):
            path = "/big%d.png" % i
            bodies[path] = PNG + hashlib.sha256(b"%d" % i).digest() * (5 * 1024 * 1024 // 32)
            a.files[path] = Res(bodies[path])
            imgs.append('<img src="%s">' % path)
        a.files["/p.html"] = Res(("<html><body>%s</body></html>" % "".join(imgs)).encode(), "text/html")
        r, out = capture(a.url("/p.html"), self.tmp)
        self.assertEqual(r.returncode, 0, r.text)
        # The case arose: connections were dropped while the capture read nothing.
        self.assertTrue(a.dropped, sorted(p for p, _ in a.requests))
        parts = part_digests(out)
        for path, body in sorted(bodies.items()):
            self.assertEqual(parts.get(a.url(path)), hashlib.sha256(body).hexdigest(), path)
        # A dropped image was asked for once more; no other request was repeated.
        requested = sorted(p for p, _ in a.requests)
        self.assertEqual(requested, sorted(["/p.html"] + list(bodies) + a.dropped))

    def test_a_redirect_to_an_address_under_way_is_served_from_the_cache(self):
        # The sequential capture fetches /a.png (and caches it), then follows the
        # redirect of /b.png to it and finds it in the cache. Here the redirect
        # arrives while /a.png is still being fetched: it waits for that transfer
        # and takes the cache entry, instead of asking for /a.png again. The same
        # holds the other way round: /c.png is asked for while the redirect of
        # /d.png to it is under way.
        servers = start_servers()
        self.addCleanup(lambda: [s.stop() for s in servers])
        a = servers[0]
        fresh = [("Cache-Control", "max-age=3600")]
        a.files["/a.png"] = Res(PNG + b"a", headers=fresh, hang=0.5)
        a.files["/b.png"] = Res(b"", "text/plain", [("Location", "/a.png")], 302)
        a.files["/d.png"] = Res(b"", "text/plain", [("Location", "/c.png")], 302)
        a.files["/c.png"] = Res(PNG + b"c", headers=fresh, hang=0.5)
        imgs = '<img src="/a.png"><img src="/b.png"><img src="/d.png"><img src="/c.png">'
        a.files["/p.html"] = Res(("<html><body>%s</body></html>" % imgs).encode(), "text/html")
        r, out = capture(a.url("/p.html"), self.tmp)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(sorted(p for p, _ in a.requests), ["/a.png", "/b.png", "/c.png", "/d.png", "/p.html"])
        with open(out, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
        parts = {p.get("Content-Location"): p.get_payload(decode=True) for p in msg.walk() if not p.is_multipart()}
        self.assertEqual(parts.get(a.url("/a.png")), PNG + b"a")
        self.assertEqual(parts.get(a.url("/c.png")), PNG + b"c")


if __name__ == "__main__":
    unittest.main()
