"""Checks that a file holds well-formed XML.

Usage: xml_check.py FILE [ELEMENT...]

Exits 0 when FILE parses (xml.dom.minidom), 1 with the parser's message on
standard error when it does not. For each ELEMENT, the text content of the
first element of that name (text and CDATA sections joined) is written to
standard output as UTF-8 bytes followed by a NUL byte, so a caller can compare
it with the value it logged.

With --batch one run checks many files, so a test program starts python once: each
line of standard input is "FILE[\tELEMENT...]", answered at once with the line
"FILE\tSTATUS\tHEX": STATUS the exit status the single check would have, HEX the
bytes it would have written to standard output, in hexadecimal. Messages go to
standard error as in the single check.
"""
import sys
import xml.dom.minidom
from xml.parsers.expat import ExpatError


def text_of(node):
    parts = []
    for child in node.childNodes:
        if child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE):
            parts.append(child.data)
        elif child.nodeType == child.ELEMENT_NODE:
            parts.append(text_of(child))
    return "".join(parts)


def check(path, names, out):
    try:
        doc = xml.dom.minidom.parse(path)
    except ExpatError as exc:
        sys.stderr.write("not well-formed: %s\n" % exc)
        return 1
    for name in names:
        found = doc.getElementsByTagName(name)
        if not found:
            sys.stderr.write("no element %s\n" % name)
            return 1
        out.append(text_of(found[0]).encode("utf-8") + b"\0")
    return 0


def batch():
    while True:
        line = sys.stdin.readline()
        if not line:
            return
        fields = line.rstrip("\r\n").split("\t")
        out = []
        try:
            status = check(fields[0], fields[1:], out)
        except Exception as exc:  # one bad file fails its own case only
            sys.stderr.write("%s: %s\n" % (type(exc).__name__, exc))
            status = 2
        sys.stdout.write("%s\t%d\t%s\n" % (fields[0], status, b"".join(out).hex()))
        sys.stdout.flush()


def main(argv):
    if argv[1:] == ["--batch"]:
        batch()
        return 0
    if len(argv) < 2:
        sys.stderr.write("usage: xml_check.py FILE [ELEMENT...]\n")
        return 2
    out = []
    status = check(argv[1], argv[2:], out)
    sys.stdout.buffer.write(b"".join(out))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
