"""Loopback servers for the tests, all on one core.

A server binds 127.0.0.1 (or host="::1") on a port the system picks, serves each
connection on a thread of its own, keeps a log of the requests it gets, and runs from
start() to stop(), or for the length of a with block:

    with LoopbackServer(files={"/page.html": (b"<html>...", "text/html")}) as srv:
        url = srv.url("/page.html")
        ...
        srv.requests_for("/page.html")   # [(method, path with query, header fields)]

The ways of serving:
- LoopbackServer(files=...): a table path -> (body, content type); None as the
  type sends no Content-Type.
- LoopbackServer(routes=...): path -> Route (status, header fields, body), or a
  callable (path, query, n-th request for that path) -> Route. A Route with chunks
  (a callable giving byte strings) streams its body under the Content-Length given
  as length; a client that stops reading ends the stream. The table may change
  while the server runs (srv.routes[path] = ...).
  Anything not in the table is answered 404. basic_auth=(login, password) answers
  every request that does not carry that login with 401 and a Basic challenge.
- LoopbackServer(handler_class=...): a LoggedHandler of the test's own (the HTTP
  client's test server, the proxy); tls=(certificate, key) serves https.
- LoopbackSocketServer(handler): handler(connection, log) on each connection as it
  comes, for a test that speaks the protocol itself (or none).

Run as a program, `loopback.py ROUTES.json` serves the routes of a JSON file (see
_main) and prints its port as the first line of standard output, which is how a
C++ test or benchmark learns that it is ready.
"""
import base64
import select
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import deadlines


class Route:
    def __init__(self, body=b"", status=200, content_type="text/html", headers=None, chunks=None, length=None):
        self.body = body
        self.chunks = chunks
        self.length = length
        self.status = status
        self.content_type = content_type
        self.headers = list(headers or [])


NOT_FOUND = Route(body=b"not found", status=404, content_type="text/plain")


def _hung_up():
    return isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError))


class ThreadedHttpServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up in the middle of a body is one of the cases tested.
        if not _hung_up():
            super().handle_error(request, client_address)


class ThreadedSocketServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not _hung_up():
            super().handle_error(request, client_address)


def _for_host(server_class, host):
    if ":" not in host:
        return server_class
    return type(server_class.__name__ + "6", (server_class,), {"address_family": socket.AF_INET6})


class ServerCore:
    """Binds, serves on threads, logs requests, starts and stops."""

    def __init__(self, handler_class, host="127.0.0.1", server_class=ThreadedHttpServer, tls=None):
        self.host = host
        self.requests = []
        self.lock = threading.Lock()
        self._server = _for_host(server_class, host)((host, 0), handler_class)
        self._server.owner = self
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self._thread = None

    def url(self, path=""):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "http://%s:%d%s" % (host, self.port, path)

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def requests_for(self, path):
        """The logged requests for path (without the query)."""
        with self.lock:
            return [r for r in self.requests if urllib.parse.urlsplit(r[1]).path == path]

    def all_paths(self):
        """The path (with the query) of every logged request, in arrival order."""
        with self.lock:
            return [r[1] for r in self.requests]

    def clear_requests(self):
        with self.lock:
            self.requests.clear()

    def start(self):
        if self._thread is not None:
            return self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join(deadlines.seconds(30))
            self._thread = None
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def serve_until_killed(self):
        """For a server run as a program: prints the port (the sign that it listens)
        and serves until the process is stopped."""
        print(self.port, flush=True)
        self._server.serve_forever()


class LoggedHandler(BaseHTTPRequestHandler):
    """HTTP/1.1, quiet, and every request that parses goes into the server's log as
    (method, path with query, header fields)."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def parse_request(self):
        if not super().parse_request():
            return False
        self.server.owner.record((self.command, self.path, list(self.headers.items())))
        return True


class _RouteHandler(LoggedHandler):
    def do_GET(self):  # noqa: N802 (name fixed by the base class)
        srv = self.server.owner
        parsed = urllib.parse.urlsplit(self.path)
        with srv.lock:
            srv.counts[parsed.path] = srv.counts.get(parsed.path, 0) + 1
            n = srv.counts[parsed.path]
            route = srv.routes.get(parsed.path)
        if callable(route):
            route = route(parsed.path, parsed.query, n)
        if srv.basic_auth is not None and self.headers.get("Authorization") != srv.expected_authorization():
            route = Route(body=b"login needed", status=401, content_type="text/plain",
                          headers=[("WWW-Authenticate", 'Basic realm="test"')])
        self.send(route or NOT_FOUND)

    def send(self, route):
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


class LoopbackServer(ServerCore):
    def __init__(self, routes=None, files=None, host="127.0.0.1", basic_auth=None, handler_class=None, tls=None):
        super().__init__(handler_class or _RouteHandler, host=host, tls=tls)
        self.routes = dict(routes or {})
        for path, (body, content_type) in (files or {}).items():
            self.routes[path] = Route(body=body, content_type=content_type)
        self.counts = {}
        self.basic_auth = basic_auth

    def expected_authorization(self):
        token = ("%s:%s" % self.basic_auth).encode("utf-8")
        return "Basic " + base64.b64encode(token).decode("ascii")


class _ConnectionHandler(socketserver.BaseRequestHandler):
    def handle(self):
        owner = self.server.owner
        self.request.settimeout(deadlines.seconds(30))
        try:
            owner.handler(self.request, owner.requests)
        except OSError:
            pass


class LoopbackSocketServer(ServerCore):
    """handler(connection, log) on each connection; what it appends to the log is
    the server's requests."""

    def __init__(self, handler, host="127.0.0.1"):
        super().__init__(_ConnectionHandler, host=host, server_class=ThreadedSocketServer)
        self.handler = handler


def relay(client, upstream):
    """Passes bytes both ways between two connected sockets until one side closes or
    both stay silent past the deadline (a tunnel of the test proxies)."""
    pair = [client, upstream]
    while True:
        ready, _, _ = select.select(pair, [], [], deadlines.seconds(30))
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (upstream if s is client else client).sendall(data)


def _main():
    """Serves routes from a JSON file until stopped, printing the port first.

    The file maps a path to a list of responses, {"status", "content_type", "body"
    (text whose characters are the bytes, as latin-1), "headers": [[name, value]]};
    the n-th request for a path gets the n-th response, the last one repeated.
    """
    import json

    with open(sys.argv[1], "r", encoding="utf-8") as f:
        routes = json.load(f)

    def route_for(responses):
        def route(path, query, n):
            r = responses[min(n, len(responses)) - 1]
            return Route(body=r.get("body", "").encode("latin-1"), status=r.get("status", 200),
                         content_type=r.get("content_type", "text/html"),
                         headers=[tuple(h) for h in r.get("headers", [])])
        return route

    LoopbackServer({path: route_for(responses) for path, responses in routes.items()}).serve_until_killed()


if __name__ == "__main__":
    _main()
