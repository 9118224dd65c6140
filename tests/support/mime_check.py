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

With --compat32 the file is read with policy.compat32 instead, as older code reads
mail: header values and parameters come back as written, and the reader decodes
their encoded words itself (email.header.decode_header); `defects` then lists the
parser's defects and the words that did not decode, and `quoted_words` is 0.

With --batch one run reads many files, so a test program starts python once: each
line of standard input is "<policy>\t<path>" (policy "default" or "compat32"), and
each is answered at once with the line "<path>\t<summary>" (or "<path>\terror: ..."
when the file could not be read), until standard input ends.
"""
import email.utils
import hashlib
import json
import sys
from email import policy
from email.header import decode_header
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


def compat32_text(value, defects):
    """A compat32 header or parameter value with its encoded words decoded."""
    if value is None:
        return ""
    if isinstance(value, tuple):  # an RFC 2231 value
        value = email.utils.collapse_rfc2231_value(value)
    text = str(value)
    try:
        # Each run of words in its own charset (not make_header, which also checks
        # that the text would go back into the charset python writes for it).
        decoded = "".join(chunk.decode(charset or "ascii", "surrogateescape") if isinstance(chunk, bytes)
                          else chunk for chunk, charset in decode_header(text))
    except (UnicodeError, LookupError, ValueError) as e:
        defects.append("undecodable %r: %s" % (text, e))
        return text
    if "=?" in decoded and "?=" in decoded:
        defects.append("encoded word left as text: %r" % decoded)
    if any(ord(c) >= 0xDC80 and ord(c) <= 0xDCFF for c in decoded):
        defects.append("undecodable bytes in %r" % decoded)
    return decoded


def walk_compat32(part, depth, out, defects):
    for d in part.defects:
        defects.append(type(d).__name__)
    entry = {
        "depth": depth,
        "type": part.get_content_type(),
        "charset": compat32_text(part.get_param("charset"), defects) if part.get_param("charset") else "",
        "name": compat32_text(part.get_param("name"), defects),
        "filename": compat32_text(part.get_filename(), defects),
        "location": compat32_text(part.get("content-location"), defects),
        "headers": [k for k in part.keys()],
        "sha256": "",
    }
    out.append(entry)
    if part.is_multipart():
        for sub in part.get_payload():
            walk_compat32(sub, depth + 1, out, defects)
    else:
        payload = part.get_payload(decode=True) or b""
        entry["sha256"] = hashlib.sha256(payload).hexdigest()


def summary(data, compat32):
    parts, defects, quoted = [], [], []
    if compat32:
        walk_compat32(BytesParser(policy=policy.compat32).parsebytes(data), 0, parts, defects)
    else:
        walk(BytesParser(policy=policy.default).parsebytes(data), 0, parts, defects, quoted)
    return json.dumps({"defects": defects, "parts": parts, "quoted_words": len(quoted)}, sort_keys=True,
                      ensure_ascii=True, separators=(",", ":"))


def read_file(path):
    # parsebytes, not parse(file): reading through a text wrapper would turn every
    # CR LF of a body into LF.
    with open(path, "rb") as f:
        return f.read()


def batch():
    while True:
        line = sys.stdin.readline()
        if not line:
            return
        policy_name, _, path = line.rstrip("\r\n").partition("\t")
        try:
            if policy_name not in ("default", "compat32"):
                raise ValueError("unknown policy %r" % policy_name)
            answer = summary(read_file(path), policy_name == "compat32")
        except Exception as e:  # one bad file fails its own case only
            answer = "error: %s: %s" % (type(e).__name__, e)
        sys.stdout.write("%s\t%s\n" % (path, answer))
        sys.stdout.flush()


def main():
    if "--batch" in sys.argv[1:]:
        batch()
        return
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    print(summary(read_file(args[0]), "--compat32" in sys.argv[1:]))


if __name__ == "__main__":
    main()
