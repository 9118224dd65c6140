"""Style sheets and the other reference passes, through the real binary against a
loopback server: linked screen sheets inlined, print sheets dropped and sheets the
page disabled left as links, @import
chains (a cycle among them) inlined, background images in tags and in style text,
mouse-over images, script and input sources, and the addresses of anchors, areas,
embeds and forms made absolute.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from webkeep_run import capture_archive, needs_binary, read_related  # noqa: E402
from loopback import LoopbackServer  # noqa: E402


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00" + bytes(40)


def gif(tag):
    return GIF[:-1] + tag + b";"


PAGE = """<html><head><title>styles</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<link rel="stylesheet" href="css/screen.css">
<link rel="stylesheet" type="text/css" href="css/print.css" media="print">
<link rel="icon" href="favicon.ico">
<link rel="stylesheet" href="css/dark.css" disabled>
<link rel="stylesheet" type="text/css" href="css/ayu.css" title="disabled" Disabled="">
<style>@import url("css/a.css");
body { background-image: url(img/bg.gif) }
.d { background-image: url(data:image/gif;base64,R0lGODlh) }
@import 'FILE_URL';
</style>
<script src="js/app.js"></script>
<script src="api.php"></script>
<script>var s = "<zidavev_style>";</script>
</head>
<body background="img/body.gif">
<table background="img/table.png"><tr><td background="img/td.gif">x</td></tr></table>
<a href="next.html" onmouseover="sw('img/over.gif')" onmouseout="sw('img/out.gif')">n</a>
<a href="#">top</a> <a href="#sec">sec</a> <a href="mailto:x@example.org">m</a>
<A
HREF="up/../Other.html">o</A>
<map><area shape="rect" href="map.html"></map>
<embed src="movie.swf">
<form action="/cgi/go"></form>
<input type="image" src="img/go.png">
<p>text <zidavev_style> literal</p>
<style>.late { color: red }</style>
</body></html>
"""

FILES_TEMPLATE = {
    "/site/css/screen.css": (b"\xef\xbb\xbf@import 'b.css';\n.s { background: url(../img/s.gif) }\n", "text/css"),
    "/site/css/print.css": (b"PRINT{}", "text/css"),
    "/site/css/dark.css": (b"DARK{}", "text/css"),
    "/site/css/ayu.css": (b"AYU{}", "text/css"),
    # a -> b -> a: a cycle that must end.
    "/site/css/a.css": (b"@import 'b.css';\nA{}", "text/css"),
    "/site/css/b.css": (b"@import \"a.css\";\nB{}", "text/css"),
    "/site/img/bg.gif": (gif(b"bg"), "image/gif"),
    "/site/img/s.gif": (gif(b"s"), "image/gif"),
    "/site/img/body.gif": (gif(b"body"), "image/gif"),
    "/site/img/table.png": (PNG + b"table", "image/png"),
    "/site/img/td.gif": (gif(b"td"), "image/gif"),
    "/site/img/over.gif": (gif(b"over"), "image/gif"),
    "/site/img/out.gif": (gif(b"out"), "image/gif"),
    "/site/img/go.png": (PNG + b"go", "image/png"),
    "/site/js/app.js": (b"var app = 1;\n", "application/javascript"),
}


@needs_binary
class CaptureStyles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.secret = os.path.join(cls.tmp.name, "secret.css")
        with open(cls.secret, "wb") as f:
            f.write(b"SECRET-LOCAL-SHEET{}")
        files = dict(FILES_TEMPLATE)
        files["/site/page.html"] = (PAGE.replace("FILE_URL", "file://" + cls.secret).encode("utf-8"), "text/html")
        cls.server = LoopbackServer(files=files).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def capture(self, path):
        self.server.clear_requests()
        raw = capture_archive(self, self.server.url(path))
        self.assertNotIn(b"SECRET-LOCAL-SHEET", raw)
        msg = read_related(self, raw)
        return list(msg.iter_parts()), self.server.all_paths()

    def test_page_with_sheets_and_references(self):
        parts, requests = self.capture("/site/page.html")
        u = self.server.url

        # The print sheet, the sheets the page disabled, the icon, anchors, embeds and
        # forms are never fetched; every image once.
        for never in ["/site/css/print.css", "/site/css/dark.css", "/site/css/ayu.css", "/site/favicon.ico", "/site/movie.swf", "/site/next.html",
                      "/site/map.html", "/cgi/go", "/site/api.php"]:
            self.assertNotIn(never, requests)
        for once in ["/site/img/bg.gif", "/site/img/s.gif", "/site/img/body.gif", "/site/img/table.png",
                     "/site/img/td.gif", "/site/img/over.gif", "/site/img/out.gif", "/site/img/go.png",
                     "/site/js/app.js", "/site/css/screen.css"]:
            self.assertEqual(requests.count(once), 1, once)

        # Parts in the order the passes recorded them; no part for a sheet.
        self.assertEqual([p["Content-Location"] for p in parts], [u(p) for p in [
            "/site/page.html", "/site/img/bg.gif", "/site/js/app.js", "/site/img/go.png",
            "/site/img/over.gif", "/site/img/out.gif", "/site/img/s.gif", "/site/img/body.gif",
            "/site/img/table.png", "/site/img/td.gif"]])
        self.assertEqual(parts[1].get_payload(decode=True), gif(b"bg"))
        self.assertEqual(parts[6].get_payload(decode=True), gif(b"s"))
        self.assertEqual(parts[8].get_payload(decode=True), PNG + b"table")

        text = parts[0].get_content()
        # Linked screen sheet in the link's place, its import chain inline, the
        # byte-order mark gone, its image made absolute against the sheet.
        screen = ("\n<STYLE TYPE=\"text/css\">\n<!--\n\nA{}\n\nB{}\n\n.s { background:url(%s) }\n\n-->\n</STYLE>\n"
                  % u("/site/img/s.gif"))
        self.assertIn(screen, text)
        self.assertNotIn("screen.css", text)
        self.assertNotIn("print.css", text)
        self.assertNotIn("PRINT", text)
        self.assertNotIn("@import", text.replace("SECRET", ""))
        self.assertIn('<link rel="icon" href="%s">' % u("/site/favicon.ico"), text)
        # A sheet the page disabled stays a link, as a browser neither fetches nor
        # applies it.
        self.assertIn('<link rel="stylesheet" href="%s" disabled>' % u("/site/css/dark.css"), text)
        self.assertIn('<link rel="stylesheet" type="text/css" href="%s" title="disabled" Disabled="">'
                      % u("/site/css/ayu.css"), text)
        self.assertNotIn("DARK", text)
        self.assertNotIn("AYU", text)

        # The style element in its place with its import chain (a, b; the cycle
        # back to a dropped) and its images; the local sheet never read.
        self.assertIn('<style>\nB{}\n\nA{}\n\nbody { background-image: url(%s) }\n'
                      '.d { background-image: url(data:image/gif;base64,R0lGODlh) }\n\n</style>'
                      % u("/site/img/bg.gif"), text)
        self.assertIn("<style>.late { color: red }</style>\n</body>", text)
        # Placeholder texts the page itself holds stay where they were.
        self.assertIn('<script>var s = "<zidavev_style>";</script>', text)
        self.assertIn("<p>text <zidavev_style> literal</p>", text)

        self.assertIn('<script src="%s"></script>' % u("/site/js/app.js"), text)
        self.assertIn('<script src="api.php"></script>', text)
        self.assertIn('<body background="%s">' % u("/site/img/body.gif"), text)
        self.assertIn('<table background="%s">' % u("/site/img/table.png"), text)
        self.assertIn('<td background="%s">' % u("/site/img/td.gif"), text)
        self.assertIn("onmouseover=\"sw('%s')\" onmouseout=\"sw('%s')\"" % (u("/site/img/over.gif"),
                                                                             u("/site/img/out.gif")), text)
        self.assertIn('<a href="%s" onmouseover' % u("/site/next.html"), text)
        self.assertIn('<a href="%s">top</a>' % u("/site/"), text)
        self.assertIn('<a href="#sec">sec</a>', text)
        self.assertIn('<a href="mailto:x@example.org">m</a>', text)
        self.assertIn('<A HREF="%s">o</A>' % u("/site/Other.html"), text)
        self.assertIn('<area shape="rect" href="%s">' % u("/site/map.html"), text)
        self.assertIn('<embed src="%s">' % u("/site/movie.swf"), text)
        self.assertIn('<form action="%s">' % u("/cgi/go"), text)
        self.assertIn('<input type="image" src="%s">' % u("/site/img/go.png"), text)


if __name__ == "__main__":
    unittest.main()
