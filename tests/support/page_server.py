"""A small HTTP/1.1 server on 127.0.0.1 for the capture tests, run in a thread.

Routes are set by the test: path (without query) -> Route (status, header fields,
body), or a callable taking (path, query, request_number_for_path) and returning a
Route. Every request is recorded (method, path with query, header fields). A Route
with chunks (a callable giving an iterable of byte strings) streams its body, with
the Content-Length given as length; a client that stops reading ends the stream.

host="::1" serves on the IPv6 loopback instead. basic_auth=(login, password) answers
every request that does not carry that login with 401 and a Basic challenge.

    with PageServer({"/page.html": Route(body=b"<html>...")}) as srv:
        url = srv.url("/page.html")
        ...
        srv.requests_for("/page.html")
"""
import base64
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Route:
    def __init__(self, body=b"", status=200, content_type="text/html", headers=None, chunks=None, length=None):
        self.body = body
        self.chunks = chunks
        self.length = length
        self.status = status
        self.content_type = content_type
        self.headers = list(headers or [])


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server.page_server
        parsed = urllib.parse.urlsplit(self.path)
        with srv.lock:
            srv.requests.append(("GET", self.path, list(self.headers.items())))
            srv.counts[parsed.path] = srv.counts.get(parsed.path, 0) + 1
            n = srv.counts[parsed.path]
            route = srv.routes.get(parsed.path)
        if callable(route):
            route = route(parsed.path, parsed.query, n)
        if srv.basic_auth is not None and self.headers.get("Authorization") != srv.expected_authorization():
            route = Route(body=b"login needed", status=401, content_type="text/plain",
                          headers=[("WWW-Authenticate", 'Basic realm="test"')])
        if route is None:
            route = Route(body=b"not found", status=404, content_type="text/plain")
        self.send_response(route.status)
        if route.content_type is not None:
            self.send_header("Content-Type", route.content_type)
        for k, v in route.headers:
            self.send_header(k, v)
        if route.chunks is None:
            self.send_header("Content-Length", str(len(route.body)))
            self.end_headers()
            self.wfile.write(route.body)
            return
        self.send_header("Content-Length", str(route.length))
        self.end_headers()
        try:
            for chunk in route.chunks():
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up in the middle of a body is one of the cases tested.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


class _Ipv6Server(_Server):
    address_family = socket.AF_INET6


class PageServer:
    def __init__(self, routes=None, host="127.0.0.1", basic_auth=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.counts = {}
        self.lock = threading.Lock()
        self.host = host
        self.basic_auth = basic_auth
        server_class = _Ipv6Server if ":" in host else _Server
        self._httpd = server_class((host, 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.page_server = self
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def url(self, path):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "http://%s:%d%s" % (host, self.port, path)

    def expected_authorization(self):
        token = ("%s:%s" % self.basic_auth).encode("utf-8")
        return "Basic " + base64.b64encode(token).decode("ascii")

    def requests_for(self, path):
        with self.lock:
            return [r for r in self.requests if urllib.parse.urlsplit(r[1]).path == path]

    def all_paths(self):
        with self.lock:
            return [r[1] for r in self.requests]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=5)
        return False


def _main():
    """Serves routes from a JSON file until stopped, printing the port first.

    The file maps a path to a list of responses, {"status", "content_type", "body"
    (text whose characters are the bytes, as latin-1), "headers": [[name, value]]};
    the n-th request for a path gets the n-th response, the last one repeated.
    """
    import json
    import signal
    import sys

    with open(sys.argv[1], "r", encoding="utf-8") as f:
        routes = json.load(f)

    def route_for(responses):
        def route(path, query, n):
            r = responses[min(n, len(responses)) - 1]
            return Route(body=r.get("body", "").encode("latin-1"), status=r.get("status", 200),
                         content_type=r.get("content_type", "text/html"),
                         headers=[tuple(h) for h in r.get("headers", [])])
        return route

    srv = PageServer({path: route_for(responses) for path, responses in routes.items()})
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    with srv:
        print(srv.port, flush=True)
        stop.wait()


if __name__ == "__main__":
    _main()
