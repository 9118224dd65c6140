"""Checks that a file holds well-formed XML.

Usage: xml_check.py FILE [ELEMENT...]

Exits 0 when FILE parses (xml.dom.minidom), 1 with the parser's message on
standard error when it does not. For each ELEMENT, the text content of the
first element of that name (text and CDATA sections joined) is written to
standard output as UTF-8 bytes followed by a NUL byte, so a caller can compare
it with the value it logged.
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


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: xml_check.py FILE [ELEMENT...]\n")
        return 2
    try:
        doc = xml.dom.minidom.parse(argv[1])
    except ExpatError as exc:
        sys.stderr.write("not well-formed: %s\n" % exc)
        return 1
    for name in argv[2:]:
        found = doc.getElementsByTagName(name)
        if not found:
            sys.stderr.write("no element %s\n" % name)
            return 1
        sys.stdout.buffer.write(text_of(found[0]).encode("utf-8") + b"\0")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
