"""Archives written the way other programs write them, for the unpacker's tests.

    python3 mht_samples.py <kind> <folder>

writes <folder>/archive.mht and <folder>/manifest.txt. Each manifest line is
"<expected file name or *>\t<hex of the part's bytes>" for every resource part that
must come out as its own file; the line "html\t<hex>" holds a text that the
unpacked HTML file must contain. Kinds: foreign, ie, hostile, deep.

The kind "all" writes every kind, each into <folder>/<kind>/, so that a test program
starts python once for all its samples.
"""
import email.policy
import os
import sys
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders

GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
CSS = "body { background: url(\"x.gif\") } /* caf\u00e9 */\n".encode("utf-8")
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)) + b"\x00\x00\x00"


def _image(data, subtype, location=None, cid=None, name=None, filename=None):
    part = MIMEBase("image", subtype)
    part.set_payload(data)
    encoders.encode_base64(part)
    if name is not None:
        part.set_param("name", name)
    if filename is not None:
        part.add_header("Content-Disposition", "inline", filename=filename)
    if location is not None:
        part["Content-Location"] = location
    if cid is not None:
        part["Content-ID"] = "<%s>" % cid
    return part


def foreign():
    """LF line ends, a preamble, folded headers, an RFC 2231 name, a nested
    multipart/alternative holding the HTML, base64 and quoted-printable bodies."""
    html = ('<html><head><title>Caf\u00e9</title></head><body>'
            '<img src="http://example.test/img/logo.gif">'
            '<img src="cid:pic-1@example.test">'
            '<img src="img/r\u00e9sum\u00e9.png">'
            '<p>Gr\u00fc\u00dfe</p></body></html>')
    root = MIMEMultipart("related", boundary="=_foreign_boundary_1")
    root["Subject"] = "A saved page with a rather long subject line that the writer folds " \
                      "over more than one line of the header block"
    root["X-Long"] = "one two three four five six seven eight nine ten eleven twelve " \
                     "thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty"
    root.preamble = "This is a multi-part message in MIME format.\nIt has a preamble."
    alt = MIMEMultipart("alternative", boundary="=_foreign_alt_2")
    alt.attach(MIMEText("Gr\u00fc\u00dfe", "plain", "utf-8"))
    html_part = MIMEText(html, "html", "iso-8859-1")
    html_part["Content-Location"] = "http://example.test/index.html"
    alt.attach(html_part)
    root.attach(alt)
    root.attach(_image(GIF, "gif", location="http://example.test/img/logo.gif"))
    root.attach(_image(PNG, "png", cid="pic-1@example.test"))
    # A non-ASCII file name: the email package writes it as an RFC 2231 parameter.
    root.attach(_image(PNG[::-1], "png", filename="r\u00e9sum\u00e9.png"))
    css = MIMEBase("text", "css", charset="utf-8")
    css.set_payload(CSS)
    encoders.encode_quopri(css)
    css["Content-Location"] = "http://example.test/style.css"
    root.attach(css)
    data = root.as_bytes(policy=email.policy.compat32.clone(linesep="\n", max_line_length=60))
    manifest = [
        ("logo.gif", GIF),
        ("*", PNG),
        ("r\u00e9sum\u00e9.png", PNG[::-1]),
        ("style.css", CSS),
        ("html", "Gr\u00fc\u00dfe".encode("utf-8")),
    ]
    return data, manifest


def ie():
    """The From field of IE's archives; references are whole Content-Location texts."""
    html = ('<html><head><base href="http://ie.test/dir/"></head><body>'
            '<img src="http://ie.test/dir/a.gif"><img src="http://ie.test/dir/b.png">'
            '<a href="http://ie.test/dir/a.gif">http://ie.test/dir/a.gif</a></body></html>')
    root = MIMEMultipart("related", boundary="----=_NextPart_000_0000_01D00000.00000000")
    root["From"] = "<Saved by Microsoft Internet Explorer 11>"
    root["Subject"] = "page"
    html_part = MIMEText(html, "html", "utf-8")
    html_part["Content-Location"] = "http://ie.test/dir/page.htm"
    root.attach(html_part)
    root.attach(_image(GIF, "gif", location="http://ie.test/dir/a.gif"))
    root.attach(_image(PNG, "png", location="http://ie.test/dir/b.png"))
    data = root.as_bytes(policy=email.policy.compat32.clone(linesep="\r\n"))
    return data, [("a.gif", GIF), ("b.png", PNG), ("html", b"html_parts/a.gif")]


def hostile():
    """Names that try to leave the parts folder or clash."""
    boundary = "hostile-b"
    parts = []
    bodies = []

    def add(headers, body):
        parts.append("--%s\r\n%s\r\n\r\n" % (boundary, "\r\n".join(headers)))
        bodies.append(body)

    html = b'<html><head></head><body><img src="cid:n1"><img src="cid:n2"></body></html>'
    add(["Content-Type: text/html; charset=utf-8"], html)
    names = [
        ('Content-Type: image/gif; name="../../x"', "x"),
        ('Content-Type: image/gif; name="/tmp/abs"', "abs"),
        ('Content-Type: image/gif; name="..\\\\..\\\\y"', "y"),
        ('Content-Type: image/gif; name="con.txt"', "_con.txt"),
        ('Content-Type: image/gif; name="a\r\n b.gif"', "a b.gif"),
        ("Content-Type: image/gif; name*=utf-8''c%0D%0Ad.gif", "c__d.gif"),
        ('Content-Type: image/gif; name="=?utf-8?Q?e=0D=0Af.gif?="', "e__f.gif"),
        ('Content-Type: image/gif; name="same.gif"', "same.gif"),
        ('Content-Type: image/gif; name="same.gif"', "*"),
        ('Content-Type: image/gif; name=".."', "*"),
        ('Content-Type: image/gif; name="."', "*"),
        ('Content-Location: http://h.test/dir/', "*"),
        ('Content-Type: image/gif; name="' + "n" * 300 + '.gif"', "*"),
        ('Content-Type: image/gif/../../../z; name=""', "*"),
    ]
    manifest = []
    for i, (hdr, expect) in enumerate(names):
        body = GIF + b"\x00" + str(i).encode()
        add([hdr, "Content-ID: <n%d>" % (i + 1)], body)
        manifest.append((expect, body))
    out = b"Content-Type: multipart/related; boundary=\"%s\"\r\n\r\n" % boundary.encode()
    for p, b in zip(parts, bodies):
        out += p.encode("latin-1") + b + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return out, manifest


def deep(levels=10000):
    """multipart/related whose second part is nested `levels` multiparts deep, with
    the leaf "leaf.bin" (LEAF) at the bottom."""
    out = ["Content-Type: multipart/related; boundary=\"r\"\n\n",
           "--r\nContent-Type: text/html\n\n<html><body>deep</body></html>\n",
           "--r\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"]
    for i in range(1, levels):
        out.append("--b%d\nContent-Type: multipart/mixed; boundary=\"b%d\"\n\n" % (i, i + 1))
    out.append("--b%d\nContent-Type: application/octet-stream; name=\"leaf.bin\"\n\nLEAF\n" % levels)
    for i in range(levels, 0, -1):
        out.append("--b%d--\n" % i)
    out.append("--r--\n")
    # The nested multipart is one part of the related root: it comes out as one
    # (empty) file; its leaf is no part of the page.
    return "".join(out).encode(), [("*", b""), ("html", b"deep")]


KINDS = {"foreign": foreign, "ie": ie, "hostile": hostile, "deep": deep}


def write(kind, folder):
    data, manifest = KINDS[kind]()
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "archive.mht"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "manifest.txt"), "w", encoding="utf-8") as f:
        for name, body in manifest:
            f.write("%s\t%s\n" % (name, body.hex()))


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    if kind == "all":
        for k in KINDS:
            write(k, os.path.join(folder, k))
    else:
        write(kind, folder)


if __name__ == "__main__":
    main()
