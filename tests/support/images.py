"""Small valid images for the tests: a browser decodes them, so a test can tell an
image that loaded from one that did not (and, by their sizes, which one it is)."""
import struct
import zlib


def png(width, height=1, rgb=(200, 30, 30)):
    """A PNG of width x height pixels, all of one RGB colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
