#!/usr/bin/env python3
"""HTTP/1.1 test server for the HTTP client's unit tests (127.0.0.1 only).

Prints the port it listens on as the first line of standard output. Routes:
  /headers            the request's header fields, one "Name: value" line each, in order
  /requests           one line per request received so far: path TAB Authorization TAB Cookie
  /peer               the client's port (the same on a kept-alive connection)
  /setcookie          sets the cookie session=abc123
  .../redirect?loc=L&code=C[&enc=E]   answers C (default 302) with the Location L, taken
                      verbatim (and the field Content-Encoding: E over a body that is not so coded)
  /coded?enc=E&code=C answers C (default 200) with the body "sent as it is" and Content-Encoding: E
  /loop/N[?stop=M]    redirects to /loop/N+1 (for ever, or until N is M)
  /basic, /digest     need the login given on the command line (Basic / Digest MD5, qop=auth)
  /etag               200 with the ETag "v1"; 304 to If-None-Match "v1" or to any If-Modified-Since
  /gzip, /deflate     a body sent with that content coding
  /stall[?pad=N]      sends the header (with a field X-Pad of N bytes) and 10 bytes of a
                      1000-byte body, then nothing
  /trickle?n=N&ms=M[&size=K]   sends N pieces of K bytes (default 1), one every M milliseconds
  /bytes?size=N&seed=S[&gzip=1]   a body of N bytes: the lines "S-0000000\n", "S-0000001\n", ...
                      cut at N (with gzip, sent gzip-encoded)
  /impatient?size=N&seed=S&ms=M[&close=1]   the body of /bytes (not encoded), sent a piece at a
                      time from a small send buffer; the connection is dropped once the client
                      has taken nothing for M milliseconds (as a server's send time-out does).
                      With close, an HTTP/1.0 response with no Content-Length: the body ends
                      where the connection closes, so a dropped one looks whole to the client
  /slowheader?ms=M    sends the status line, then 50 header lines "a:b" a byte every M milliseconds
  /late?ms=M[&drops=N]   sends nothing for M milliseconds (with drops, until /impatient has
                      dropped N connections, M milliseconds at most), then 200 with the body "late"
  anything else       200 with the body "path=" followed by the request path
"""
import argparse
import base64
import gzip
import hashlib
import re
import socket
import threading
import time
import urllib.parse
import zlib

from loopback import LoggedHandler, LoopbackServer

ARGS = None
REALM = "webkeep-test"
NONCE = "7c2f0a6d5b8e4f1a9d3c2b1a00112233"
GZIP_TEXT = b"hello gzip body " * 64


_LINE_NUMBERS = []
_LINE_NUMBERS_LOCK = threading.Lock()

# Connections /impatient has dropped so far.
_DROPS = [0]
_DROPS_CHANGED = threading.Condition()


def line_numbers(count):
    """The first count line ends of /bytes ("-0000000" and a line feed, then
    "-0000001", ...), made once and kept, so that a loaded server starts many large
    bodies at once without delay."""
    with _LINE_NUMBERS_LOCK:
        while len(_LINE_NUMBERS) < count:
            _LINE_NUMBERS.append(b"-%07d\n" % len(_LINE_NUMBERS))
        return _LINE_NUMBERS[:count]


def md5hex(s):
    return hashlib.md5(s.encode("utf-8")).hexdigest()


def field(fields, name):
    for k, v in fields:
        if k.lower() == name.lower():
            return v
    return ""


class Handler(LoggedHandler):
    def reply(self, code, body, extra=(), ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_impatiently(self, body, patience, close):
        if close:
            # The connection closes after this response (send_header notes it).
            self.protocol_version = "HTTP/1.0"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        if close:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        sock = self.connection
        # Small, so that the kernel does not take most of the body off the server's hands.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        sock.settimeout(patience)
        view = memoryview(body)
        try:
            while view:
                view = view[sock.send(view[:64 * 1024]):]
        except socket.timeout:
            self.close_connection = True
            with _DROPS_CHANGED:
                _DROPS[0] += 1
                _DROPS_CHANGED.notify_all()

    def basic_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Basic "):
            return False
        try:
            return base64.b64decode(auth[6:]).decode("utf-8") == ARGS.user + ":" + ARGS.password
        except Exception:
            return False

    def digest_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return False
        p = {m[0]: (m[1] if m[1] else m[2]) for m in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', auth[7:])}
        if p.get("username") != ARGS.user or p.get("nonce") != NONCE or p.get("realm") != REALM:
            return False
        ha1 = md5hex("%s:%s:%s" % (ARGS.user, REALM, ARGS.password))
        ha2 = md5hex("GET:%s" % p.get("uri", ""))
        if p.get("qop"):
            want = md5hex(":".join([ha1, NONCE, p.get("nc", ""), p.get("cnonce", ""), p["qop"], ha2]))
        else:
            want = md5hex("%s:%s:%s" % (ha1, NONCE, ha2))
        return p.get("response") == want

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        query = urllib.parse.parse_qs(parts.query)
        if path == "/headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.reply(200, text.encode("utf-8"))
        elif path == "/requests":
            owner = self.server.owner
            with owner.lock:
                text = "".join("%s\t%s\t%s\n" % (p, field(f, "Authorization"), field(f, "Cookie"))
                               for _, p, f in owner.requests if urllib.parse.urlsplit(p).path != "/requests")
            self.reply(200, text.encode("utf-8"))
        elif path == "/peer":
            self.reply(200, str(self.client_address[1]).encode("utf-8"))
        elif path == "/setcookie":
            self.reply(200, b"set", extra=[("Set-Cookie", "session=abc123; Path=/")])
        elif path.endswith("/redirect"):
            code = int(query.get("code", ["302"])[0])
            extra = [("Location", query.get("loc", [""])[0])]
            if query.get("enc"):
                extra.append(("Content-Encoding", query["enc"][0]))
            self.reply(code, b"moved", extra=extra)
        elif path == "/coded":
            code = int(query.get("code", ["200"])[0])
            self.reply(code, b"sent as it is", extra=[("Content-Encoding", query.get("enc", [""])[0])])
        elif path.startswith("/loop/"):
            n = int(path[6:] or "0")
            stop = query.get("stop", [""])[0]
            if stop and int(stop) == n:
                self.reply(200, ("end of loop at %d" % n).encode("utf-8"))
            else:
                loc = "/loop/%d" % (n + 1) + ("?stop=" + stop if stop else "")
                self.reply(302, b"again", extra=[("Location", loc)])
        elif path == "/basic":
            if self.basic_ok():
                self.reply(200, b"basic ok")
            else:
                self.reply(401, b"login needed", extra=[("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        elif path == "/digest":
            if self.digest_ok():
                self.reply(200, b"digest ok")
            else:
                challenge = 'Digest realm="%s", qop="auth", nonce="%s", opaque="0a1b", algorithm=MD5' % (REALM, NONCE)
                self.reply(401, b"login needed", extra=[("WWW-Authenticate", challenge)])
        elif path == "/etag":
            if self.headers.get("If-None-Match") == '"v1"' or self.headers.get("If-Modified-Since"):
                self.reply(304, b"", extra=[("ETag", '"v1"')])
            else:
                self.reply(200, b"fresh body", extra=[("ETag", '"v1"'), ("Cache-Control", "max-age=60")])
        elif path == "/gzip":
            self.reply(200, gzip.compress(GZIP_TEXT), extra=[("Content-Encoding", "gzip")])
        elif path == "/deflate":
            self.reply(200, zlib.compress(GZIP_TEXT), extra=[("Content-Encoding", "deflate")])
        elif path == "/stall":
            pad = int(query.get("pad", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000")
            if pad:
                self.send_header("X-Pad", "p" * pad)
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
        elif path == "/trickle":
            n = int(query.get("n", ["5"])[0])
            ms = int(query.get("ms", ["300"])[0])
            size = int(query.get("size", ["1"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(n * size))
            self.end_headers()
            try:
                for _ in range(n):
                    self.wfile.write(b"x" * size)
                    self.wfile.flush()
                    time.sleep(ms / 1000.0)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif path in ("/bytes", "/impatient"):
            size = int(query.get("size", ["0"])[0])
            seed = query.get("seed", ["s"])[0].encode("utf-8")
            count = size // (len(seed) + 9) + 1
            body = (seed + seed.join(line_numbers(count)))[:size]
            if path == "/impatient":
                self.send_impatiently(body, int(query.get("ms", ["1000"])[0]) / 1000.0, bool(query.get("close")))
            elif query.get("gzip"):
                self.reply(200, gzip.compress(body, 1), extra=[("Content-Encoding", "gzip")])
            else:
                self.reply(200, body)
        elif path == "/late":
            ms = int(query.get("ms", ["1000"])[0])
            if "drops" in query:
                drops = int(query["drops"][0])
                with _DROPS_CHANGED:
                    _DROPS_CHANGED.wait_for(lambda: _DROPS[0] >= drops, ms / 1000.0)
            else:
                time.sleep(ms / 1000.0)
            self.reply(200, b"late")
        elif path == "/slowheader":
            ms = int(query.get("ms", ["300"])[0])
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            try:
                for _ in range(50):
                    for b in b"a:b\r\n":
                        self.wfile.write(bytes([b]))
                        self.wfile.flush()
                        time.sleep(ms / 1000.0)
                self.wfile.write(b"Content-Length: 2\r\n\r\nok")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        else:
            self.reply(200, ("path=" + self.path).encode("utf-8"))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ARGS = ap.parse_args()
    tls = (ARGS.cert, ARGS.key) if ARGS.cert else None
    LoopbackServer(handler_class=Handler, tls=tls).serve_until_killed()


if __name__ == "__main__":
    main()
