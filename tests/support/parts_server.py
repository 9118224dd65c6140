"""A loopback HTTP server that serves a fixed set of in-memory files and logs
every request it receives.

    server = PartsServer({"/site/page.html": (b"<html>...", "text/html")})
    server.start()
    url = server.url("/site/page.html")
    ...
    server.requests          # list of request paths, in arrival order
    server.stop()

A path that is not in the table is answered 404. The Content-Type header sent
with a file is the one given in the table (None sends none), so a test can serve
a body under a type or an address that does not match what it holds.
"""
import http.server
import os
import threading
import unittest


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):  # noqa: N802 (name fixed by the base class)
        srv = self.server
        with srv.lock:
            srv.requests.append(self.path)
        entry = srv.files.get(self.path)
        if entry is None:
            body = b"<html><body>not found</body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        body, ctype = entry
        self.send_response(200)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PartsServer:
    def __init__(self, files):
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.files = dict(files)
        self._httpd.requests = []
        self._httpd.lock = threading.Lock()
        self._thread = None

    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def requests(self):
        with self._httpd.lock:
            return list(self._httpd.requests)

    def clear_requests(self):
        with self._httpd.lock:
            self._httpd.requests.clear()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        if self._thread:
            self._thread.join(5)


class PartsServerCase(unittest.TestCase):
    """A test case whose class serves its FILES table (path -> (bytes, content type))
    with one PartsServer for all its tests; skipped where WEBKEEP names no binary."""
    FILES = {}

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("WEBKEEP"):
            raise unittest.SkipTest("WEBKEEP is not set")
        cls.server = PartsServer(cls.FILES).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
