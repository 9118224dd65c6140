"""A loopback web server in a thread that serves fixed files: path -> (content type,
body); any other path gets 404.

    site = StaticSite({"/page.html": ("text/html", b"<html>...")})
    url = site.base + "/page.html"
    ...
    site.close()
"""
import http.server
import threading


class StaticSite:
    def __init__(self, files, protocol_version="HTTP/1.0"):
        files = dict(files)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (name fixed by the base class)
                entry = files.get(self.path)
                if entry is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", entry[0])
                self.send_header("Content-Length", str(len(entry[1])))
                self.end_headers()
                self.wfile.write(entry[1])

            def log_message(self, *args):
                pass

        Handler.protocol_version = protocol_version
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
