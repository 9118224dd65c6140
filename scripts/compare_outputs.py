#!/usr/bin/env python3
"""Shows whether two webkeep binaries write the same archives and unpacked folders.

    python3 scripts/compare_outputs.py OLD_WEBKEEP NEW_WEBKEEP \
        [--unpack-helper-old OLD_UNPACK_ARCHIVE --unpack-helper-new NEW_UNPACK_ARCHIVE] [--keep]

For a change meant to leave every byte the program writes as it was (a faster parser,
a smaller record, a tree moved into new folders): both binaries capture one corpus,
each capture with -unpack and a fresh resources folder, and every difference in exit
code, standard output, standard error, archive bytes and unpacked files is reported.
Exit status 0 when everything is identical, 1 when anything differs, 2 on bad use.

The corpus is made in a temporary folder (nothing is downloaded): the sample page,
hand-written pages served on 127.0.0.1 (frames, style sheets with imports and images,
scripts, background images, charsets, redirects, a gzip body, a missing page), a local
page by path (images, a frame in a sub-folder, style sheets, scripts, a textarea,
server-side includes), a page of a few MB, and some of python3.11-doc's pages where
/usr/share/doc/python3.11/html exists. Given the unpack helpers
(build/tests/unpack_archive of each side), the unpack tests' archives are unpacked
through each side's helper too.

What differs from run to run is kept out of the comparison:
- Both sides run one after the other against the same server, from the same folder
  and with the same output paths (each run's output is moved aside before the next),
  so ports and paths are the same on both sides and need no masking.
- The archive's root Date header is masked.
- MIME boundaries and Content-IDs are random: each distinct one is replaced by a
  token of the same length numbered by order of appearance (one numbering per capture,
  carried from the archive into its unpacked HTML files). The replacement is made on
  the raw bytes, stepping over the quoted-printable soft line breaks that may split a
  Content-ID, rather than on decoded bodies: the encoding itself (where lines break,
  what is escaped) is part of what must stay the same, and since a token is as long as
  what it replaces, a soft break falls at the same place on both sides whenever the
  rest of the text is the same. A Content-ID inside a base64 body would not be masked
  (the program writes the texts that name Content-IDs quoted-printable).
- The resources folder's cache entries hold the server's Date and the time of the
  fetch: they are compared by name and size only.
"""
import argparse
import difflib
import functools
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON_DOCS = "/usr/share/doc/python3.11/html"
PYTHON_DOC_PAGES = ("library/json.html", "tutorial/index.html")
RUN_TIMEOUT = 600  # seconds; a run that outlasts it is reported as a difference


# ---------------------------------------------------------------------------
# The corpus

def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
       b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

FEATURE_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>features</title>
<link rel="stylesheet" href="style.css"><link rel="stylesheet" href="gz.css">
<style>@import "more.css"; .inline { background: url(img/c.png) }</style>
<script src="script.js"></script>
<script>var s = "<img src='img/a.gif'>"; if (1 < 2) { document.title = "</p>"; }</script>
</head><body background="img/bg.png">
<table background="img/b.png"><tr><td background="img/c.png">cell</td></tr></table>
<p class="inline more deep gz">Gr\u00fc\u00dfe \u2013 caf\u00e9 &eacute; &#x263A;</p>
<img src="img/a.gif" alt="a"><img src="/feat/moved.png"><img src="img/missing.png">
<textarea><b>kept as written</b> <img src="img/c.png"></textarea>
<iframe src="latin1.html"></iframe><iframe src="sjis.html"></iframe>
<a href="frames.html">frames</a><form action="post.cgi"><input type="image" src="img/a.gif"></form>
</body></html>
"""

FILES = {
    "feat/page.html": FEATURE_PAGE.encode("utf-8"),
    "feat/style.css": b'@import "more.css";\n@import url("sub/deep.css");\n'
                      b"body { background: url(img/bg.png) repeat-x }\n"
                      b".logo { background-image: url('/feat/img/a.gif') }\n",
    "feat/more.css": b".more { background: url(img/b.png) }\n",
    "feat/sub/deep.css": b".deep { background: url(../img/a.gif) }\n",
    "feat/script.js": b'document.write("<p>written by a script</p>");\n',
    "feat/frames.html": b'<html><head><title>frames</title></head><frameset cols="50%,50%">'
                        b'<frame src="page.html"><frame src="sub/frame.html"></frameset></html>\n',
    "feat/sub/frame.html": b'<html><head><link rel="stylesheet" href="../style.css"></head>'
                           b'<body><p>in the frame</p><img src="../img/a.gif"></body></html>\n',
    "feat/sjis.html": '<html><head><meta http-equiv="Content-Type" content="text/html; charset=shift_jis">'
                      "</head><body><p>\u65e5\u672c\u8a9e\u306e\u30da\u30fc\u30b8</p></body></html>\n"
                      .encode("shift_jis"),
    "feat/img/a.gif": GIF,
    "feat/img/b.png": png(4, 4, (0, 128, 0)),
    "feat/img/c.png": png(3, 5, (0, 0, 200)),
    "feat/img/bg.png": png(1, 8, (200, 200, 0)),
    "local/page.html": b"""<html><head><title>local page</title>
<link rel="stylesheet" href="style.css"><script src="script.js"></script>
<style>.x { background: url("img/a b.png") }</style></head>
<body background="img/bg.png">
<!--#include file="inc/header.inc" -->
<p class="x">a local page</p><img src="img/a%20b.png"><img src="./img/c.png"><img src="img/gone.png">
<textarea rows="2"><img src="img/c.png"> &amp; <B>as written</B></textarea>
<iframe src="sub/frame.html"></iframe><a href="sub/frame.html">frame</a>
</body></html>
""",
    "local/style.css": b'@import "sub/more.css";\nbody { background: url(img/c.png) }\n',
    "local/sub/more.css": b".more { background-image: url(../img/bg.png) }\n",
    "local/script.js": b"var n = 1; // <img src='img/c.png'>\n",
    "local/inc/header.inc": b'<p>included header</p><!--#include file="inc/footer.inc" -->\n',
    "local/inc/footer.inc": b"<p>included footer</p>\n",
    "local/sub/frame.html": b'<html><body><p>the frame</p><img src="../img/c.png"><img src="pic.gif"></body></html>\n',
    "local/sub/pic.gif": GIF,
    "local/img/a b.png": png(6, 2, (255, 0, 0)),
    "local/img/c.png": png(3, 5, (0, 0, 200)),
    "local/img/bg.png": png(1, 8, (200, 200, 0)),
}


def big_page():
    """A page of a few MB: paragraphs, scripts, style elements and images, with long
    lines, '=' signs and non-ASCII text that fall across buffer and line boundaries."""
    out = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>big</title>'
           '<link rel="stylesheet" href="../feat/style.css"></head><body>\n']
    for i in range(16000):
        out.append('<p id="p%d" class="c%d">Paragraph %d: a=b, caf\u00e9 \u2013 Gr\u00fc\u00dfe; '
                   "the quick brown fox jumps over the lazy dog %s</p>\n" % (i, i % 7, i, "x" * (i % 97)))
        if i % 500 == 0:
            out.append('<script>var t%d = "<p>not a tag</p>"; if (a < b && c > d) {}</script>\n' % i)
        if i % 700 == 0:
            out.append('<style>.c%d { background: url(../feat/img/b.png) }</style><img src="../feat/img/c.png">\n'
                       % (i % 7))
    out.append("</body></html>\n")
    return "".join(out).encode("utf-8")


def special_routes():
    """Answers other than a file as it is: path -> (status, header fields, body)."""
    return {
        "/feat/moved.png": (301, [("Location", "/feat/img/b.png")], b""),
        "/feat/moved.html": (302, [("Location", "/feat/page.html")], b""),
        "/feat/gz.css": (200, [("Content-Type", "text/css"), ("Content-Encoding", "gzip")],
                         gzip.compress(b".gz { background: url(img/c.png) }\n", mtime=0)),
        "/feat/latin1.html": (200, [("Content-Type", "text/html; charset=iso-8859-1")],
                              "<html><body><p>caf\u00e9 \u00e0 la cr\u00e8me</p></body></html>\n".encode("latin-1")),
    }


def make_corpus(folder):
    """Writes the pages; the served ones go under folder/site."""
    site = os.path.join(folder, "site")
    for name, data in FILES.items():
        write(os.path.join(site if name.startswith("feat/") else folder, name), data)
    write(os.path.join(site, "big", "big.html"), big_page())
    shutil.copytree(os.path.join(ROOT, "sample"), os.path.join(site, "sample"))
    if os.path.isdir(PYTHON_DOCS):
        os.symlink(PYTHON_DOCS, os.path.join(site, "pydoc"))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def capture_cases(folder, base):
    """(name, -url value) of every capture."""
    cases = [
        ("http-sample", base + "/sample/index.html"),
        ("http-features", base + "/feat/page.html"),
        ("http-frames", base + "/feat/frames.html"),
        ("http-redirected", base + "/feat/moved.html"),
        ("http-latin1-header", base + "/feat/latin1.html"),
        ("http-missing", base + "/feat/nothing.html"),
        ("http-big", base + "/big/big.html"),
        ("local-page", os.path.join(folder, "local", "page.html")),
        ("local-frame", "file://" + os.path.join(folder, "local", "sub", "frame.html")),
        ("local-big", os.path.join(folder, "site", "big", "big.html")),
        ("local-missing", os.path.join(folder, "local", "nothing.html")),
    ]
    if os.path.isdir(PYTHON_DOCS):
        for page in PYTHON_DOC_PAGES:
            tag = page.replace("/", "-").replace(".html", "")
            cases.append(("http-pydoc-" + tag, base + "/pydoc/" + page))
            cases.append(("local-pydoc-" + tag, os.path.join(PYTHON_DOCS, page)))
    return cases


def make_archives(folder):
    """The unpack tests' archives, written under folder; (name, path) of each."""
    sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "tests", "e2e")]
    subprocess.run([sys.executable, os.path.join(ROOT, "tests", "support", "mht_samples.py"), "all", folder],
                   check=True)
    archives = [(kind, os.path.join(folder, kind, "archive.mht")) for kind in sorted(os.listdir(folder))]
    import test_unpack_foreign as foreign
    for name, data in (("based", foreign.based_archive()), ("alternative-frame", foreign.alternative_frame_archive()),
                       ("ie9-alternative-root", foreign.ie9_alternative_root_archive()),
                       ("image", foreign.image_archive()), ("image-unclosed", foreign.image_archive(closed=False)),
                       ("image-damaged-first", foreign.image_archive(damaged_first=True)),
                       ("text", foreign.text_archive())):
        path = os.path.join(folder, name + ".mht")
        write(path, data)
        archives.append((name, path))
    return archives


class Handler(SimpleHTTPRequestHandler):
    """Serves the site folder, and the special routes in place of files."""
    routes = {}

    def do_GET(self):
        route = self.routes.get(self.path.split("?", 1)[0])
        if route is None:
            return super().do_GET()
        status, fields, body = route
        self.send_response(status)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# ---------------------------------------------------------------------------
# Running both sides

def run(argv, workdir):
    """Runs argv in workdir (emptied first); (exit code, stdout, stderr)."""
    try:
        proc = subprocess.run(argv, cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        return proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired as e:
        return "timed out after %d s" % RUN_TIMEOUT, e.stdout or b"", e.stderr or b""


def run_both(sides, argv_of, workdir, outdir):
    """Runs each side's argv in the same workdir, one after the other, moving what it
    wrote to outdir/<side>; {side: (exit code, stdout, stderr)}."""
    results = {}
    for side, program in sides.items():
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        results[side] = run(argv_of(program), workdir)
        shutil.move(workdir, os.path.join(outdir, side))
    return results


# ---------------------------------------------------------------------------
# Masking

SOFT_BREAK = rb"(?:=\r?\n)?"
BOUNDARY = re.compile(rb"-{12}(?:0[0-9]){12}")
CONTENT_ID = re.compile(SOFT_BREAK.join([b"C", b"I", b"D", b"-"] + [rb"[0-9a-f-]"] * 36))
ROOT_DATE = re.compile(rb"^Date: [^\r\n]*", re.M)


class Masker:
    """Replaces the random texts of one side's capture by numbered tokens of the same
    length, in order of first appearance."""

    def __init__(self):
        self.boundaries = {}
        self.content_ids = {}

    def archive(self, data):
        end = data.find(b"\r\n\r\n")
        head = ROOT_DATE.sub(b"Date: (masked)", data[:end]) if end >= 0 else data
        return self.text(head + (data[end:] if end >= 0 else b""))

    def text(self, data):
        data = BOUNDARY.sub(self._boundary, data)
        return CONTENT_ID.sub(self._content_id, data)

    def _boundary(self, m):
        n = self.boundaries.setdefault(m.group(0), len(self.boundaries) + 1)
        return b"-" * 12 + b"%024d" % n

    def _content_id(self, m):
        raw = m.group(0)
        n = self.content_ids.setdefault(re.sub(rb"=\r?\n", b"", raw), len(self.content_ids) + 1)
        token = iter(b"CID-%08d-0000-0000-0000-000000000000" % n)
        # Each character of the Content-ID in turn; the soft breaks stay where they are.
        return re.sub(rb"=\r?\n|.", lambda c: c.group(0) if c.group(0)[:1] == b"=" else bytes([next(token)]), raw,
                      flags=re.S)


def is_cache_entry(rel):
    return rel.startswith("res" + os.sep) and rel.endswith(".dat") and rel.count(os.sep) == 1


def masked_tree(folder):
    """{relative path: bytes as compared, or the size of a cache entry} of everything
    a run wrote."""
    files = {}
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            files[os.path.relpath(path, folder)] = path
    masker = Masker()
    tree = {}
    # The archive first, so that the numbering follows its order.
    for rel in sorted(files, key=lambda r: (not r.endswith(".mht"), r)):
        with open(files[rel], "rb") as f:
            data = f.read()
        if rel.endswith(".mht"):
            data = masker.archive(data)
        elif rel.lower().endswith((".html", ".htm")):
            data = masker.text(data)
        elif is_cache_entry(rel):
            data = len(data)
        tree[rel] = data
    return tree


# ---------------------------------------------------------------------------
# Reporting

def describe(old, new, limit=12):
    """A few lines that show where two byte strings part: the first difference with
    the bytes around it, then (for texts of a modest size) a short unified diff."""
    at = next((i for i, (x, y) in enumerate(zip(old, new)) if x != y), min(len(old), len(new)))
    lines = ["%d bytes against %d; first difference at byte %d (line %d):" % (
                 len(old), len(new), at, old.count(b"\n", 0, at) + 1),
             "  old: %r" % old[max(0, at - 60):at + 60], "  new: %r" % new[max(0, at - 60):at + 60]]
    a, b = old.splitlines(keepends=True), new.splitlines(keepends=True)
    if len(a) + len(b) < 20000:
        diff = list(difflib.unified_diff([repr(x)[2:-1][:160] for x in a], [repr(x)[2:-1][:160] for x in b],
                                         "old", "new", n=1, lineterm=""))
        if len(diff) > limit:
            diff = diff[:limit] + ["... (%d more diff lines)" % (len(diff) - limit)]
        lines += diff
    return lines


def compare(name, results, outdir):
    """The differences between the two sides of one case, as report lines."""
    report = []
    (old_code, old_out, old_err), (new_code, new_out, new_err) = results["old"], results["new"]
    if old_code != new_code:
        report.append("exit code: old %s, new %s" % (old_code, new_code))
    for label, a, b in (("stdout", old_out, new_out), ("stderr", old_err, new_err)):
        if a != b:
            report += [label + ":"] + ["  " + line for line in describe(a, b)]
    old_tree, new_tree = masked_tree(os.path.join(outdir, "old")), masked_tree(os.path.join(outdir, "new"))
    for rel in sorted(set(old_tree) | set(new_tree)):
        if rel not in new_tree:
            report.append("%s: written by old only" % rel)
        elif rel not in old_tree:
            report.append("%s: written by new only" % rel)
        elif is_cache_entry(rel) and old_tree[rel] != new_tree[rel]:
            report.append("%s: cache entry of %d bytes, new %d bytes" % (rel, old_tree[rel], new_tree[rel]))
        elif old_tree[rel] != new_tree[rel]:
            report += [rel + ":"] + ["  " + line for line in describe(old_tree[rel], new_tree[rel])]
    print("%-7s %s" % ("same" if not report else "DIFFERS", name))
    for line in report:
        print("        " + line)
    sys.stdout.flush()
    return not report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old", help="the webkeep binary to compare against")
    parser.add_argument("new", help="the webkeep binary under scrutiny")
    parser.add_argument("--unpack-helper-old", help="the old side's build/tests/unpack_archive")
    parser.add_argument("--unpack-helper-new", help="the new side's build/tests/unpack_archive")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and print its path")
    args = parser.parse_args()
    if bool(args.unpack_helper_old) != bool(args.unpack_helper_new):
        parser.error("give both unpack helpers or neither")
    programs = [args.old, args.new] + ([args.unpack_helper_old, args.unpack_helper_new]
                                       if args.unpack_helper_old else [])
    for program in programs:
        if not os.access(program, os.X_OK):
            parser.error("not an executable program: " + program)

    temp = tempfile.mkdtemp(prefix="webkeep_compare_")
    corpus, runs, work = (os.path.join(temp, n) for n in ("corpus", "runs", "work"))
    make_corpus(corpus)
    Handler.routes = special_routes()
    server = ThreadingHTTPServer(("127.0.0.1", 0),
                                 functools.partial(Handler, directory=os.path.join(corpus, "site")))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    same = differ = 0
    try:
        binaries = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
        for name, url in capture_cases(corpus, base):
            outdir = os.path.join(runs, name)
            os.makedirs(outdir)
            results = run_both(binaries, lambda program: [
                program, "-url=" + url, "-out=" + os.path.join(work, "out.mht"),
                "-resources=" + os.path.join(work, "res"), "-unpack=" + os.path.join(work, "unpack")], work, outdir)
            same, differ = (same + 1, differ) if compare(name, results, outdir) else (same, differ + 1)
        if args.unpack_helper_old:
            helpers = {"old": os.path.abspath(args.unpack_helper_old), "new": os.path.abspath(args.unpack_helper_new)}
            for name, archive in make_archives(os.path.join(corpus, "archives")):
                outdir = os.path.join(runs, "unpack-" + name)
                os.makedirs(outdir)
                results = run_both(helpers, lambda program: [program, archive, os.path.join(work, "out"), "parts"],
                                   work, outdir)
                same, differ = (same + 1, differ) if compare("unpack-" + name, results, outdir) else (same, differ + 1)
        else:
            print("(no unpack helpers given: the unpack tests' archives were left out)")
    finally:
        server.shutdown()
        if args.keep:
            print("kept: " + temp)
        else:
            shutil.rmtree(temp, ignore_errors=True)
    print("%d cases: %d identical, %d differ" % (same + differ, same, differ))
    return 0 if differ == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
