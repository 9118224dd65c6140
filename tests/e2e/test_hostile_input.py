"""The real binary against hostile input: servers that send bodies past the size
limit (plain and as a gzip bomb), servers that send a byte now and then, include bombs and unclosed include directives in a
local page, outside text with CR and LF that would forge lines of the printed log,
output paths that are no regular file, and a network-path redirect. No row may
abort or write to standard error; every bound shows in the log.

The peak resident memory of each run is read from the child's rusage.
"""
import os
import ctypes
import re
import resource
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback import LoopbackServer, LoopbackSocketServer, Route  # noqa: E402
import deadlines  # noqa: E402
import webkeep_run  # noqa: E402
from webkeep_run import (FAILED_EXIT, BinaryTest, as_nobody, built_with_address_sanitizer,  # noqa: E402
                         capture, read_archive, run)


MIB = 1024 * 1024
# The tool's limit on one response body, after decoding.
BODY_LIMIT = 256 * MIB
# Bodies sent past the limit.
OVER_LIMIT = 300 * MIB
# What a run past the limit may hold at its peak: the limit plus the program itself.
PEAK_ALLOWED = BODY_LIMIT + 160 * MIB

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def printed_log(test, url, workdir, **kw):
    """The log of a capture of url, printed because its output path is a folder (the
    capture itself runs in full first)."""
    folder = os.path.join(workdir, "a-folder.mht")
    os.makedirs(folder, exist_ok=True)
    r, _ = capture(url, workdir, out=folder, **kw)
    test.assertEqual(r.returncode, FAILED_EXIT, r.text)
    test.assertEqual(r.stderr, b"")
    return r


IN_MODIFY = 0x2
IN_CREATE = 0x100


class inotify_watch:
    """Watches paths for inotify events ((path, mask) pairs) while a run goes on."""

    def __init__(self, watches):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        for path, mask in watches:
            if self.libc.inotify_add_watch(self.fd, path.encode(), mask) < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def wait_for_event(self, proc):
        """True at the first event; False when proc ends first."""
        while proc.poll() is None:
            ready, _, _ = select.select([self.fd], [], [], 0.01)
            if ready and len(os.read(self.fd, 65536)) >= struct.calcsize("iIII"):
                return True
        return False


def log_lines(text):
    return re.split(r"\r\n|\r|\n", text)


def part_locations(msg):
    return [p.get("Content-Location", "") for p in msg.walk() if not p.is_multipart()]


def html_text(msg):
    for p in msg.walk():
        if p.get_content_type() == "text/html" and not p.is_multipart():
            return p.get_content()
    return ""


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            total += os.lstat(os.path.join(root, name)).st_size
    return total


def zeros(total):
    def chunks():
        block = b"\0" * MIB
        for _ in range(total // MIB):
            yield block
    return chunks


def gzip_bomb(total):
    """gzip of total zero bytes, made a block at a time: about a thousandth of total."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = b"\0" * MIB
    out = [z.compress(block) for _ in range(total // MIB)]
    out.append(z.flush())
    return b"".join(out)


# The time-out the slow-server rows run with (seconds), and the pause of those servers
# between two bytes: about 2 bytes a second, far below the tool's floor of 100.
SLOW_TIMEOUT = 2
SLOW_PAUSE = 0.4


def read_request_head(conn):
    """The path of the next request on conn; None when the client closed it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")


def send_response(conn, body, content_type="text/html", status=b"200 OK"):
    """A whole response in one write (a header and a body written apart would wait
    for the client's delayed acknowledgement of the first)."""
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: " + content_type.encode("ascii") +
                 b"\r\nContent-Length: " + str(len(body)).encode("ascii") + b"\r\n\r\n" + body)


def socket_server(respond):
    """Answers each request on a kept-alive connection with respond(conn, path), which
    answers False when the connection is to end."""
    def handle(conn, requests):
        while True:
            path = read_request_head(conn)
            if path is None:
                return
            requests.append(path)
            if respond(conn, path) is False:
                return
    return LoopbackSocketServer(handle)


def slow_server(files):
    """Serves files (path -> (body, content type)) at once; a path beginning "/slow-body"
    gets its header at once and then a body byte every SLOW_PAUSE seconds, a path
    beginning "/slow-head" its header lines (each shorter than the time-out takes
    to pass) a byte every SLOW_PAUSE seconds."""
    def respond(conn, path):
        if path.startswith("/slow-body"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 1000\r\n\r\n")
            for _ in range(1000):
                conn.sendall(b"x")
                time.sleep(SLOW_PAUSE)
            return False
        if path.startswith("/slow-head"):
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            for _ in range(1000):
                for b in b"a:\r\n":
                    conn.sendall(bytes([b]))
                    time.sleep(SLOW_PAUSE)
            return False
        if path in files:
            send_response(conn, *files[path])
        else:
            send_response(conn, b"not found", "text/plain", b"404 Not Found")
        return True
    return socket_server(respond)


# The frame documents one capture fetches at most (the page itself not counted).
FRAME_DOCUMENTS_BOUND = 1000


def frame_tree_server(per_frame, tag="iframe"):
    """/f/K.html holds per_frame inline frames (or other tags naming a document), each a
    new document: /f/(K*per_frame+1) and on, without end (the depth bound alone lets
    through per_frame to the 8th power)."""
    def respond(conn, path):
        m = re.match(r"/f/(\d+)\.html$", path)
        if not m:
            send_response(conn, b"not found", "text/plain", b"404 Not Found")
            return True
        k = int(m.group(1))
        frames = "".join('<%s src="/f/%d.html"></%s>' % (tag, per_frame * k + i, tag) for i in range(1, per_frame + 1))
        send_response(conn, ("<html><body>%d %s</body></html>" % (k, frames)).encode("ascii"))
        return True
    return socket_server(respond)


class HostileInputTest(BinaryTest):
    # ---- Response bodies past the limit ----------------------------------------------

    def test_page_past_the_limit_fails_with_the_address_and_the_limit(self):
        with LoopbackServer({"/big.html": Route(chunks=zeros(OVER_LIMIT), length=OVER_LIMIT)}) as srv:
            r, out = capture(srv.url("/big.html"), self.tmp)
        self.assertEqual(r.returncode, FAILED_EXIT, r.text)
        self.assertEqual(r.stderr, b"")
        self.assertIn("Response body is larger than the limit.\r\n", r.text)
        self.assertRegex(r.text, r"url: %s\r\n\s*maxBodyBytes: %d\r\n" % (re.escape(srv.url("/big.html")), BODY_LIMIT))
        self.assertIn("Failed.", r.text)
        self.assertFalse(os.path.exists(out))
        self.assertLess(r.peak, PEAK_ALLOWED, "peak resident memory %d MiB" % (r.peak // MIB))

    def test_resource_past_the_limit_is_left_out(self):
        bomb = gzip_bomb(OVER_LIMIT)
        self.assertLess(len(bomb), 2 * MIB)
        rows = [
            ("plain body", Route(chunks=zeros(OVER_LIMIT), length=OVER_LIMIT, content_type="image/gif")),
            ("gzip bomb", Route(bomb, content_type="image/gif", headers=[("Content-Encoding", "gzip")])),
        ]
        page = b'<html><body><img src="big.gif"><img src="ok.gif"></body></html>'
        for name, big in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                with LoopbackServer({"/p.html": Route(page), "/big.gif": big,
                                     "/ok.gif": Route(GIF, content_type="image/gif")}) as srv:
                    r, out = capture(srv.url("/p.html"), work)
                    self.assertEqual(r.returncode, 0, r.text)
                    self.assertEqual(r.stderr, b"")
                    self.assertLess(r.peak, PEAK_ALLOWED, "peak resident memory %d MiB" % (r.peak // MIB))
                    locations = part_locations(read_archive(out)[1])
                    self.assertIn(srv.url("/ok.gif"), locations)
                    self.assertNotIn(srv.url("/big.gif"), locations)
                    # Nothing of it reaches the disk cache either.
                    self.assertLess(folder_bytes(os.path.join(work, "res")), MIB)

                    logged = printed_log(self, srv.url("/p.html"), work)
                    self.assertRegex(logged.text, r"Response body is larger than the limit\.\r\n\s*url: %s\r\n"
                                     r"\s*maxBodyBytes: %d\r\n" % (re.escape(srv.url("/big.gif")), BODY_LIMIT))

    def test_memory_running_out_is_a_log_line_not_an_abort(self):
        if built_with_address_sanitizer():
            self.skipTest("an address-space limit does not apply under AddressSanitizer")
        limit = 200 * MIB

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # The program itself must start under the limit.
        r = run(["-help"], self.tmp, preexec_fn=limited)
        if r.returncode != 255:
            self.skipTest("the program does not start within %d MiB of address space" % (limit // MIB))
        page = os.path.join(self.tmp, "big.html")
        with open(page, "wb") as f:
            # A page in a charset of its own is held about twice over while it is
            # converted (its bytes and its UTF-8 text; the text and the body it
            # becomes): more than half the limit. A UTF-8 page is held once.
            f.write(b"<html><head><meta charset=windows-1252></head><body>" + b"<p>ab\xe9</p>\n" * (110 * MIB // 11)
                    + b"</body></html>")
        with LoopbackServer({"/big.html": Route(chunks=zeros(OVER_LIMIT), length=OVER_LIMIT)}) as srv:
            rows = [
                # While receiving: inside the transfer's callback.
                ("network page", srv.url("/big.html"), ["Out of memory while receiving the response."]),
                # While converting: anywhere in the operation.
                ("local page", page, ["Out of memory.", "Exception: std::bad_alloc"]),
            ]
            for name, url, says in rows:
                with self.subTest(name):
                    r, out = capture(url, self.tmp, preexec_fn=limited)
                    self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                    self.assertEqual(r.stderr, b"")
                    for line in says + ["Failed.", "--ZidavevLog"]:
                        self.assertIn(line + "\r\n", r.text)
                    self.assertFalse(os.path.exists(out))

    # ---- Servers that send a byte now and then ----------------------------------------

    def test_page_from_a_server_below_the_floor_rate_fails_naming_the_address(self):
        for path in ("/slow-body.html", "/slow-head.html"):
            with self.subTest(path), tempfile.TemporaryDirectory() as work, slow_server({}) as srv:
                # Ends within about twice the time-out (the deadline of the run leaves a
                # loaded machine room, and is still far below the server's slow answer).
                r, out = capture(srv.url(path), work, args=["-timeout=%d" % SLOW_TIMEOUT],
                                 timeout=2 * SLOW_TIMEOUT + 20)
                self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                self.assertEqual(r.stderr, b"")
                self.assertRegex(r.text, r"Timed out: the server sends more slowly than the lowest rate taken\.\r\n"
                                 r"\s*minBytesPerSecond: 100\r\n\s*readTimeoutMs: %d\r\n\s*url: %s\r\n"
                                 % (SLOW_TIMEOUT * 1000, re.escape(srv.url(path))))
                self.assertIn("Failed.", r.text)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(srv.requests, [path])

    def test_resource_from_a_server_below_the_floor_rate_is_left_out(self):
        page = (b'<html><body><img src="ok.gif"><img src="slow-body.gif"><img src="slow-head.gif">'
                b'<img src="after.gif"></body></html>')
        files = {"/p.html": (page, "text/html"), "/ok.gif": (GIF, "image/gif"), "/after.gif": (GIF, "image/gif")}
        with slow_server(files) as srv:
            # Each slow resource ends within about twice the time-out.
            r, out = capture(srv.url("/p.html"), self.tmp, args=["-timeout=%d" % SLOW_TIMEOUT],
                             timeout=2 * 2 * SLOW_TIMEOUT + 30)
            self.assertEqual(r.returncode, 0, r.text)
            self.assertEqual(r.stderr, b"")
            _, msg = read_archive(out)
            parts = {p.get("Content-Location", ""): p for p in msg.walk() if not p.is_multipart()}
            self.assertEqual(sorted(parts), sorted([srv.url("/p.html"), srv.url("/ok.gif"), srv.url("/after.gif")]))
            self.assertEqual(parts[srv.url("/ok.gif")].get_content(), GIF)
            self.assertEqual(parts[srv.url("/after.gif")].get_content(), GIF)
            self.assertIn('src="%s"' % srv.url("/slow-body.gif"), html_text(msg))

            logged = printed_log(self, srv.url("/p.html"), os.path.join(self.tmp, "second"),
                                 args=["-timeout=%d" % SLOW_TIMEOUT], timeout=2 * 2 * SLOW_TIMEOUT + 30)
            for path in ("/slow-body.gif", "/slow-head.gif"):
                self.assertRegex(logged.text, r"Timed out: the server sends more slowly than the lowest rate taken\.\r\n"
                                 r"\s*minBytesPerSecond: 100\r\n\s*readTimeoutMs: %d\r\n\s*url: %s\r\n"
                                 % (SLOW_TIMEOUT * 1000, re.escape(srv.url(path))))

    # ---- Frames without end ----------------------------------------------------------

    def test_frame_documents_stop_at_the_bound_with_a_log_line(self):
        for per_frame in (3, 10):
            with self.subTest(per_frame=per_frame), tempfile.TemporaryDirectory() as work, \
                    frame_tree_server(per_frame) as srv:
                page = srv.url("/f/0.html")
                r, out = capture(page, work, timeout=120)
                self.assertEqual(r.returncode, 0, r.text)
                self.assertEqual(r.stderr, b"")
                # The page, then the bound's worth of frame documents, each once.
                self.assertEqual(len(srv.requests), 1 + FRAME_DOCUMENTS_BOUND)
                self.assertEqual(len(set(srv.requests)), len(srv.requests))
                _, msg = read_archive(out)
                locations = part_locations(msg)
                self.assertEqual(len(locations), 1 + FRAME_DOCUMENTS_BOUND)
                self.assertEqual(set(locations), {srv.url(p) for p in srv.requests})

                srv.requests.clear()
                logged = printed_log(self, page, os.path.join(work, "second"), timeout=120)
                self.assertEqual(len(srv.requests), 1 + FRAME_DOCUMENTS_BOUND)
                self.assertRegex(logged.text, r"Too many frame documents; further frames are neither fetched "
                                 r"nor converted\.\r\n\s*maxFrameDocuments: %d\r\n" % FRAME_DOCUMENTS_BOUND)
                self.assertEqual(logged.text.count("Too many frame documents"), 1)

    def test_documents_named_as_images_are_converted_up_to_the_frame_bound(self):
        # An HTML document named by an image is converted as a frame is: past the
        # bound it is stored as fetched and what it names is not fetched.
        with frame_tree_server(3, tag="img") as srv:
            r, out = capture(srv.url("/f/0.html"), self.tmp, timeout=120)
            self.assertEqual(r.returncode, 0, r.text)
            # The page and the bound's worth of converted documents name 3 each.
            self.assertLessEqual(len(srv.requests), 1 + 3 * (1 + FRAME_DOCUMENTS_BOUND))
            self.assertGreater(len(srv.requests), FRAME_DOCUMENTS_BOUND)

    # ---- Server-side includes ---------------------------------------------------------

    def test_include_bomb_stops_at_the_bounds(self):
        # 17 files that each include the next one four times: 4^16 copies within the
        # nesting bound; and one large file included four times.
        for i in range(17):
            body = ("[%d]" % i) + ('<!--#include file="f%d.inc" -->' % (i + 1)) * 4 if i < 16 else "[leaf]"
            with open(os.path.join(self.tmp, "f%d.inc" % i), "w") as f:
                f.write(body)
        with open(os.path.join(self.tmp, "large.inc"), "wb") as f:
            f.write(b"L" * (20 * MIB))
        rows = [
            ("count", '<!--#include file="f0.inc" -->',
             ["The page includes too many files; this one is not included.", "maxIncludeFiles: 1024"]),
            ("size", '<!--#include file="large.inc" -->' * 4,
             ["The page's include files are too large altogether; this one is not included.",
              "maxIncludedBytes: %d" % (64 * MIB)]),
        ]
        for name, directives, says in rows:
            with self.subTest(name):
                page = os.path.join(self.tmp, "page-%s.html" % name)
                with open(page, "w") as f:
                    f.write("<html><body>%s</body></html>" % directives)
                r, out = capture(page, self.tmp, timeout=120)
                self.assertEqual(r.returncode, 0, r.text)
                self.assertEqual(r.stderr, b"")
                self.assertLess(os.path.getsize(out), 100 * MIB)
                self.assertLess(r.peak, 1024 * MIB)
                logged = printed_log(self, page, self.tmp, timeout=120)
                for line in says:
                    self.assertIn(line, logged.text)

    def test_unclosed_include_directives_stay_as_written(self):
        directive = '<!--#include file="x">'
        count = (4 * MIB) // len(directive)
        page = os.path.join(self.tmp, "unclosed.html")
        with open(page, "w") as f:
            f.write("<html><body>" + directive * count + "</body></html>")
        r, out = capture(page, self.tmp, timeout=120)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(html_text(read_archive(out)[1]).count(directive), count)

    # ---- Outside text in the printed log ----------------------------------------------

    def test_cr_and_lf_in_outside_text_never_start_a_log_line(self):
        forged = "\r\nSuccess.\r\n--ZidavevLog\r\n"
        # CSS reads a line end in url() only as an escape.
        css_forged = forged.replace("\r", "\\d ").replace("\n", "\\a ")
        page = "<html><head><style>body { background: url(a%sb.gif) }</style></head><body>x</body></html>" % css_forged
        rows = [
            ("url() in the page", {"/p.html": Route(page.encode("latin-1"))}, "/p.html"),
            ("Location with bare CRs", {"/r.html": Route(b"moved", status=302,
                                                         headers=[("Location", "/n\rSuccess.\r--ZidavevLog\r")])},
             "/r.html"),
        ]
        for name, routes, path in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as work, LoopbackServer(routes) as srv:
                logged = printed_log(self, srv.url(path), work)
                lines = log_lines(logged.text)
                self.assertNotIn("Success.", lines)
                self.assertEqual(lines.count("--ZidavevLog"), 1, logged.text)
                self.assertIn("Success.\\r", logged.text)

    # ---- Output paths ---------------------------------------------------------------

    def make_page(self):
        page = os.path.join(self.tmp, "page.html")
        with open(page, "w") as f:
            f.write("<html><body><p>Output test</p></body></html>")
        return page

    def test_output_path_that_is_no_regular_file_is_refused_saying_what_it_is(self):
        page = self.make_page()
        real = os.path.join(self.tmp, "real.mht")
        with open(real, "w") as f:
            f.write("keep")
        folder = os.path.join(self.tmp, "folder.mht")
        os.mkdir(folder)
        link = os.path.join(self.tmp, "link.mht")
        os.symlink(real, link)
        dangling = os.path.join(self.tmp, "dangling.mht")
        os.symlink(os.path.join(self.tmp, "nowhere.mht"), dangling)
        rows = [(folder, "folder"), ("/dev/null", "character device"), (link, "symbolic link"),
                (dangling, "dangling symbolic link")]
        for target, kind in rows:
            with self.subTest(kind):
                r, _ = capture(page, self.tmp, out=target)
                self.assertEqual(r.returncode, FAILED_EXIT, r.text)
                self.assertEqual(r.stderr, b"")
                self.assertIn("The path names a %s, not a regular file; it is not written.\r\n" % kind, r.text)
        with open(real) as f:
            self.assertEqual(f.read(), "keep")
        self.assertTrue(os.path.islink(dangling))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "nowhere.mht")))
        self.assertTrue(os.path.isdir(folder))

    def test_replaced_file_keeps_its_mode_without_set_user_or_set_group(self):
        page = self.make_page()
        target = os.path.join(self.tmp, "suid.mht")
        with open(target, "w") as f:
            f.write("old")
        os.chmod(target, 0o6751)
        r, _ = capture(page, self.tmp, out=target)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o751)
        with open(target, "rb") as f:
            self.assertIn(b"Output test", f.read())

    def test_writable_file_in_a_folder_without_write_access_is_written_in_place(self):
        page = self.make_page()
        os.chmod(self.tmp, 0o755)
        os.chmod(page, 0o644)
        locked = os.path.join(self.tmp, "locked")
        os.mkdir(locked)
        target = os.path.join(locked, "out.mht")
        with open(target, "w") as f:
            f.write("old")
        os.chmod(target, 0o666)
        res = os.path.join(self.tmp, "res")
        os.mkdir(res)
        os.chmod(res, 0o777)
        os.chmod(locked, 0o555)
        drop = as_nobody()
        try:
            r = run(["-url=" + page, "-out=" + target, "-resources=" + res], self.tmp, preexec_fn=drop)
        finally:
            os.chmod(locked, 0o755)
        self.assertEqual(r.returncode, 0, r.text)
        self.assertEqual(r.stderr, b"")
        with open(target, "rb") as f:
            self.assertIn(b"Output test", f.read())
        self.assertEqual(os.listdir(locked), ["out.mht"])

    def locked_archive(self, folder, image_bytes, work=None):
        """A good archive at folder/out.mht, in a folder then closed to new files, and a
        local page in work (else the test's folder) showing an image of image_bytes;
        (page, target, old bytes, res, preexec that gives up root, image)."""
        work = work or self.tmp
        os.chmod(self.tmp, 0o755)
        os.chmod(work, 0o755)
        page = os.path.join(work, "big.html")
        with open(page, "w") as f:
            f.write('<html><body><p>Big</p><img src="big.png"></body></html>')
        image = b"\x89PNG\r\n\x1a\n" + os.urandom(image_bytes)
        with open(os.path.join(work, "big.png"), "wb") as f:
            f.write(image)
        res = os.path.join(work, "res")
        os.makedirs(res)
        os.chmod(res, 0o777)
        r, target = capture(self.make_page(), work, out=os.path.join(folder, "out.mht"))
        self.assertEqual(r.returncode, 0, r.text)
        for path in (page, os.path.join(work, "big.png"), os.path.join(self.tmp, "page.html")):
            os.chmod(path, 0o644)
        os.chmod(target, 0o666)
        with open(target, "rb") as f:
            old = f.read()
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        drop = as_nobody()
        return page, target, old, res, drop, image

    def assert_no_temporary_file(self, *folders):
        for folder in folders:
            self.assertEqual([n for n in os.listdir(folder) if n.startswith(".webkeep_tmp_")], [], folder)

    def test_write_in_place_without_room_leaves_the_old_archive_byte_for_byte(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        small = os.path.join(self.tmp, "small")
        os.mkdir(small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small],
                          capture_output=True).returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", small], capture_output=True)
        page, target, old, res, drop, _ = self.locked_archive(small, 3 * MIB)
        r = run(["-url=" + page, "-out=" + target, "-resources=" + res], self.tmp, preexec_fn=drop)
        self.assertEqual(r.returncode, FAILED_EXIT, r.text)
        self.assertEqual(r.stderr, b"")
        with open(target, "rb") as f:
            self.assertTrue(f.read() == old, "the old archive was changed")
        self.assertIn("There is no room for the new file; the file is left as it was.\r\n", r.text)
        self.assertEqual(os.listdir(small), ["out.mht"])
        self.assert_no_temporary_file(res)

    def test_signal_during_a_write_in_place_never_leaves_a_cut_archive(self):
        """SIGTERM as soon as the write shows. Sent when the archive's first file
        appears (made elsewhere first), it leaves the old archive byte for byte; sent
        when the output file itself first changes (the room reserved for the copy), it
        leaves the old archive when it lands before the copy starts and the new one
        whole when it lands during the copy, which holds it: never a cut one."""
        rows = [
            ("first file of the write", [IN_MODIFY, IN_CREATE], {"old"}),
            ("first change of the output file", [IN_MODIFY, 0], {"old", "new"}),
        ]
        for label, (target_mask, res_mask), left in rows:
            with self.subTest(label):
                work = tempfile.mkdtemp(dir=self.tmp)
                locked = os.path.join(work, "locked")
                os.mkdir(locked)
                page, target, old, res, drop, image = self.locked_archive(locked, 24 * MIB, work)
                watches = [(target, target_mask)] + ([(res, res_mask)] if res_mask else [])
                with inotify_watch(watches) as watch:
                    proc = subprocess.Popen([webkeep_run.WEBKEEP, "-url=" + page, "-out=" + target,
                                             "-resources=" + res], cwd=work, env={}, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=drop)
                    signalled = watch.wait_for_event(proc)
                    if signalled:
                        proc.send_signal(signal.SIGTERM)
                    _, err = proc.communicate(timeout=deadlines.seconds(120))
                self.assertTrue(signalled, "the write never showed")
                self.assertEqual(err, b"")
                data, msg = read_archive(target)
                images = [p.get_payload(decode=True) for p in msg.walk() if p.get_content_type() == "image/png"]
                self.assertTrue(data == old or images == [image],
                                "the file is neither the old archive nor the whole new one")
                # A run quicker than the signal ends with the new archive in place.
                self.assertIn(proc.returncode, (-signal.SIGTERM, 0))
                if proc.returncode == -signal.SIGTERM:
                    self.assertIn("old" if data == old else "new", left)
                self.assertEqual(os.listdir(locked), ["out.mht"])
                self.assert_no_temporary_file(res)

    # ---- Local files named by content from the network ---------------------------------

    def test_content_from_the_network_never_reads_a_local_file(self):
        """Only a local page and the local files it names may name local files: a web
        sheet, its imports and a web frame with all it names never cause a file read,
        whatever the page's own road."""
        secret = b"SECRET-LOCAL-TEXT-" + os.urandom(8).hex().encode()
        site = os.path.join(self.tmp, "site")
        hidden = os.path.join(self.tmp, "hidden")
        os.makedirs(site)
        os.makedirs(hidden)
        with open(os.path.join(hidden, "secret.txt"), "wb") as f:
            f.write(b"p { color: red } /* " + secret + b" */")
        with open(os.path.join(hidden, "secret.png"), "wb") as f:
            f.write(GIF + secret)
        with open(os.path.join(site, "own.gif"), "wb") as f:
            f.write(GIF)
        txt, png = "file://" + hidden + "/secret.txt", "file://" + hidden + "/secret.png"
        hostile = ('@import "%s";\n@import url(%s);\np { background: url(%s) }\n'
                   'div { background-image: url("%s") }\n' % (txt, txt, png, png)).encode()
        routes = {
            "/web.css": Route(hostile, content_type="text/css"),
            # An import that resolves against the sheet's own address is a web one.
            "/nested.css": Route(b'@import "web.css";\nb { background: url(rel.gif) }\n', content_type="text/css"),
            "/rel.gif": Route(GIF, content_type="image/gif"),
            "/style-frame.html": Route(("<html><head><style>%s</style></head><body>"
                                        '<img src="%s"></body></html>' % (hostile.decode(), png)).encode()),
            "/link-frame.html": Route(b'<html><head><link rel="stylesheet" href="nested.css"></head>'
                                      b"<body>f</body></html>"),
            "/web-page.html": Route(b'<html><head><link rel="stylesheet" href="nested.css">'
                                    b"<style>" + hostile + b"</style></head><body>w</body></html>"),
        }
        with LoopbackServer(routes) as srv:
            local_pages = {
                "local page links a web sheet":
                    '<link rel="stylesheet" href="%s">' % srv.url("/web.css"),
                "local page links a web sheet that imports one":
                    '<link rel="stylesheet" href="%s">' % srv.url("/nested.css"),
                "local style imports a web sheet":
                    '<style>@import "%s";</style>' % srv.url("/web.css"),
                "web frame with its own style element":
                    '<iframe src="%s"></iframe>' % srv.url("/style-frame.html"),
                "web frame with a linked sheet importing one":
                    '<iframe src="%s"></iframe>' % srv.url("/link-frame.html"),
            }
            rows = [(name, os.path.join(site, "page%d.html" % i), True)
                    for i, name in enumerate(local_pages)]
            for (name, path, _), body in zip(rows, local_pages.values()):
                with open(path, "w") as f:
                    f.write('<html><head>%s</head><body><img src="own.gif"></body></html>' % body)
            rows.append(("web page", srv.url("/web-page.html"), False))
            for name, url, local in rows:
                with self.subTest(name), tempfile.TemporaryDirectory() as work:
                    r, out = capture(url, work)
                    self.assertEqual(r.returncode, 0, r.text)
                    self.assertEqual(r.stderr, b"")
                    data, msg = read_archive(out)
                    self.assertNotIn(secret, data)
                    for part in msg.walk():
                        if part.is_multipart():
                            continue
                        self.assertNotIn(secret, part.get_payload(decode=True) or b"")
                        self.assertNotIn("secret", part.get("Content-Location", ""))
                    if local:
                        # The local page's own local file is still read.
                        self.assertIn("file://" + site + "/own.gif", part_locations(msg))
                    logged = printed_log(self, url, work)
                    self.assertIn("Local file reference in a page from the network is left as written.",
                                  logged.text)
                    self.assertRegex(logged.text, r"localReference: %s" % re.escape(txt))
            # The sheet's relative references are web ones, and are fetched.
            self.assertTrue(srv.requests_for("/rel.gif"))

    # ---- url() values read as CSS reads them ------------------------------------------

    def test_url_values_run_to_their_closing_quote_or_parenthesis(self):
        style = ("p { background: url(\"a)b.png\") }\n"
                 "div { background-image: url( 'c)d.png' ) }\n"
                 "em { background: url(e\\)f.png) }\n")
        names = ["a)b.png", "c)d.png", "e)f.png"]
        pngs = {n: GIF + n.encode() for n in names}
        page = "<html><head><style>%s</style></head><body>t</body></html>" % style
        site = os.path.join(self.tmp, "site")
        os.makedirs(site)
        for n in names:
            with open(os.path.join(site, n), "wb") as f:
                f.write(pngs[n])
        with open(os.path.join(site, "page.html"), "w") as f:
            f.write(page)
        routes = {"/" + n: Route(pngs[n], content_type="image/gif") for n in names}
        routes["/page.html"] = Route(page.encode())
        with LoopbackServer(routes) as srv:
            for label, url in (("web page", srv.url("/page.html")), ("local page", os.path.join(site, "page.html"))):
                with self.subTest(label), tempfile.TemporaryDirectory() as work:
                    srv.clear_requests()
                    r, out = capture(url, work)
                    self.assertEqual(r.returncode, 0, r.text)
                    _, msg = read_archive(out)
                    parts = [p for p in msg.walk() if not p.is_multipart()]
                    bodies = sorted(p.get_payload(decode=True) for p in parts[1:])
                    self.assertEqual(bodies, sorted(pngs.values()))
                    text = html_text(msg)
                    if label == "web page":
                        self.assertEqual(sorted(srv.all_paths()), sorted(["/page.html"] + ["/" + n for n in names]))
                        self.assertIn('url("%s")' % srv.url("/a)b.png"), text)
                        self.assertIn("url( '%s' )" % srv.url("/c)d.png"), text)
                        self.assertIn("url(%s)" % srv.url("/e\\)f.png"), text)
                    else:
                        self.assertEqual(srv.all_paths(), [])
                        ids = {p["Content-ID"].strip("<>") for p in parts[1:]}
                        cids = re.findall(r"url\([ \"']*cid:([^)\"' ]+)[\"' ]*\)", text)
                        self.assertEqual(len(cids), 3, text)
                        self.assertEqual(set(cids), ids)

    # ---- Redirects --------------------------------------------------------------------

    def test_network_path_location_goes_to_that_host_under_the_same_scheme(self):
        with LoopbackServer({"/landing.html": Route(b"<html><body><p>Landed elsewhere</p></body></html>")}) as other:
            loc = "//127.0.0.1:%d/landing.html" % other.port
            with LoopbackServer({"/start.html": Route(b"moved", status=302, headers=[("Location", loc)])}) as srv:
                r, out = capture(srv.url("/start.html"), self.tmp)
                self.assertEqual(r.returncode, 0, r.text)
                self.assertEqual(srv.all_paths(), ["/start.html"])
            self.assertEqual(other.all_paths(), ["/landing.html"])
        self.assertIn("Landed elsewhere", html_text(read_archive(out)[1]))


if __name__ == "__main__":
    unittest.main()
