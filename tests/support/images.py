"""Small valid images for the tests: a browser decodes them, so a test can tell an
image that loaded from one that did not (and, by their sizes, which one it is).

And reading the pictures a browser takes (8-bit RGB or RGBA PNGs without
interlacing), with the one comparison every test of two screenshots uses: two
machines draw the same text with other fonts and other anti-aliasing, so a few
pixels at the edges of glyphs may differ by a few levels; a missing style sheet,
image or frame changes far more."""
import os
import struct
import zlib

# Two screenshots look alike when no channel of a pixel differs by more than
# TOLERANCE levels (of 255), but for at most SHARE of the pixels (77 of a headless
# window's 780 x 493). What other fonts change is a few pixels at the edges of glyphs
# by a level or two; a missing 20 x 20 image is 400 pixels, and a missing sheet that
# only colours the word "hello" about 180.
TOLERANCE = 8
SHARE = 0.0002


def png(width, height=1, rgb=(200, 30, 30)):
    """A PNG of width x height pixels, all of one RGB colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Picture:
    """A decoded PNG: width, height, bytes per pixel (3 or 4) and its rows, each the
    pixels' channel bytes left to right."""

    def __init__(self, data):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        pos, idat, header = 8, [], None
        while pos + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
            pos += 12 + length
        if header is None:
            raise ValueError("PNG without a header")
        self.width, self.height, depth, colour, _, _, interlace = header
        if depth != 8 or colour not in (2, 6) or interlace:
            raise ValueError("only 8-bit RGB or RGBA PNGs without interlacing are read (%d, %d, %d)"
                             % (depth, colour, interlace))
        self.bpp = 3 if colour == 2 else 4
        self.rows = _unfilter(zlib.decompress(b"".join(idat)), self.width * self.bpp, self.height, self.bpp)

    def pixel(self, x, y):
        """The RGB colour at (x, y)."""
        start = x * self.bpp
        return tuple(self.rows[y][start:start + 3])


def _unfilter(raw, stride, height, bpp):
    rows = []
    prev = bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise ValueError("unknown PNG filter %d" % kind)
        rows.append(bytes(line))
        prev = line
    return rows


def pixel(png_bytes, x, y):
    """The RGB colour at (x, y) of a screenshot."""
    return Picture(png_bytes).pixel(x, y)


def differing_pixels(a, b, tolerance=TOLERANCE):
    """How many pixels of two screenshots (PNG bytes) of one size differ by more than
    tolerance levels in some colour channel (alpha included)."""
    if a == b:
        return 0
    pa, pb = Picture(a), Picture(b)
    if (pa.width, pa.height) != (pb.width, pb.height):
        raise ValueError("screenshots of different sizes: %dx%d and %dx%d"
                         % (pa.width, pa.height, pb.width, pb.height))
    count = 0
    for ra, rb in zip(pa.rows, pb.rows):
        if ra == rb and pa.bpp == pb.bpp:
            continue
        for x in range(pa.width):
            ca = ra[x * pa.bpp:x * pa.bpp + pa.bpp].ljust(4, b"\xff")
            cb = rb[x * pb.bpp:x * pb.bpp + pb.bpp].ljust(4, b"\xff")
            if ca != cb and max(abs(u - v) for u, v in zip(ca, cb)) > tolerance:
                count += 1
    return count


def assert_look_alike(test, shown, expected, folder, name):
    """Fails test unless two screenshots (PNG bytes) look alike (TOLERANCE, SHARE).
    When they do not, both are written into folder (the test's own temporary folder)
    as <name>_shown.png and <name>_expected.png, for a person to look at."""
    count = differing_pixels(shown, expected)
    total = Picture(expected)
    total = total.width * total.height
    if count <= SHARE * total:
        return
    for which, data in (("shown", shown), ("expected", expected)):
        with open(os.path.join(folder, "%s_%s.png" % (name, which)), "wb") as f:
            f.write(data)
    test.fail("%s: %d of %d pixels (%.2f%%) differ by more than %d levels (screenshots in %s)"
              % (name, count, total, 100.0 * count / total, TOLERANCE, folder))
