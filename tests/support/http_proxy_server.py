#!/usr/bin/env python3
"""A small HTTP proxy for the HTTP client's unit tests (127.0.0.1 only).

Prints its port as the first line of standard output. Forwards absolute-form GET
requests (adding the response field "X-Test-Proxy: yes") and tunnels CONNECT.
With --user and --password, every request must carry that Basic
Proxy-Authorization, else it is answered 407.
"""
import argparse
import base64
import http.client
import socket
import urllib.parse

from loopback import LoggedHandler, LoopbackServer, relay

ARGS = None
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailers",
              "transfer-encoding", "upgrade", "proxy-connection", "content-length"}


class Proxy(LoggedHandler):
    def authorised(self):
        if not ARGS.user:
            return True
        value = self.headers.get("Proxy-Authorization", "")
        if value.startswith("Basic "):
            try:
                if base64.b64decode(value[6:]).decode("utf-8") == ARGS.user + ":" + ARGS.password:
                    return True
            except Exception:
                pass
        body = b"proxy login needed"
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="proxy"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        return False

    def do_GET(self):
        if not self.authorised():
            return
        target = urllib.parse.urlsplit(self.path)
        conn = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        body = resp.read()
        self.send_response(resp.status)
        for k, v in resp.getheaders():
            if k.lower() not in HOP_BY_HOP:
                self.send_header(k, v)
        self.send_header("X-Test-Proxy", "yes")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        conn.close()

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, _, port = self.path.rpartition(":")
        upstream = socket.create_connection((host, int(port)), timeout=30)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            relay(self.connection, upstream)
        finally:
            upstream.close()
            self.close_connection = True


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ARGS = ap.parse_args()
    LoopbackServer(handler_class=Proxy).serve_until_killed()


if __name__ == "__main__":
    main()
