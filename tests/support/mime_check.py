"""Reads a MIME message file with python's own email parser (policy.default) and
prints a canonical JSON summary on one line:

  {"defects": [...], "parts": [{"charset", "depth", "filename", "headers",
   "location", "name", "sha256", "type"}, ...], "quoted_words": N}

`quoted_words` counts the complaints about RFC 2047 encoded words written inside a
quoted parameter value (name="=?utf-8?Q?...?="): the archive writes non-ASCII
parameter values that way on purpose, and the parser still decodes them, so they
are counted apart from the other defects.

`parts` lists every entity in pre-order; `sha256` is the digest of the decoded
payload of a leaf ("" for a multipart); `headers` the header field names in order.
Keys are sorted and the output is ASCII, so a caller can build the expected text
itself and compare it byte for byte.
"""
import hashlib
import json
import sys
from email import policy
from email.parser import BytesParser


QUOTED_WORD_COMPLAINTS = (
    "encoded word inside quoted string",
    "missing trailing whitespace after encoded-word",
)


def walk(part, depth, out, defects, quoted):
    for d in part.defects:
        defects.append(type(d).__name__)
    for name, value in part.items():
        for d in getattr(value, "defects", ()):
            if (name.lower() in ("content-type", "content-disposition")
                    and str(d) in QUOTED_WORD_COMPLAINTS):
                quoted.append(str(d))
                continue
            defects.append("%s in %s: %s" % (type(d).__name__, name, d))
    ctype = part.get("content-type")
    params = getattr(ctype, "params", {}) if ctype is not None else {}
    entry = {
        "depth": depth,
        "type": part.get_content_type(),
        "charset": str(params.get("charset", "")),
        "name": str(params.get("name", "")),
        "filename": part.get_filename() or "",
        "location": str(part.get("content-location", "")),
        "headers": [k for k in part.keys()],
        "sha256": "",
    }
    out.append(entry)
    if part.is_multipart():
        for sub in part.get_payload():
            walk(sub, depth + 1, out, defects, quoted)
    else:
        payload = part.get_payload(decode=True) or b""
        entry["sha256"] = hashlib.sha256(payload).hexdigest()


def main():
    # parsebytes, not parse(file): reading through a text wrapper would turn every
    # CR LF of a body into LF.
    with open(sys.argv[1], "rb") as f:
        msg = BytesParser(policy=policy.default).parsebytes(f.read())
    parts, defects, quoted = [], [], []
    walk(msg, 0, parts, defects, quoted)
    print(json.dumps({"defects": defects, "parts": parts, "quoted_words": len(quoted)}, sort_keys=True,
                     ensure_ascii=True, separators=(",", ":")))


if __name__ == "__main__":
    main()
