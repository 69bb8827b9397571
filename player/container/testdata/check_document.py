#!/usr/bin/env python3
"""Checks a PDF (header, every xref offset at its "n 0 obj", trailer, %%EOF) or a PNG (signature,
chunk CRCs, IHDR size, IDAT inflating to the rows) with Python's standard library only.
Usage: check_document.py pdf|png <file> [width height]. Prints "ok" or the fault; exit 1 on a fault."""
import re
import struct
import sys
import zlib


def check_pdf(data):
    if not data.startswith(b"%PDF-1."):
        return "no PDF header"
    if not data.rstrip().endswith(b"%%EOF"):
        return "no %%EOF"
    m = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data)
    if not m:
        return "no startxref"
    xref = int(m.group(1))
    if data[xref:xref + 4] != b"xref":
        return "startxref does not point at xref"
    lines = data[xref:].split(b"\n")
    first, count = (int(x) for x in lines[1].split())
    if first != 0:
        return "xref does not start at object 0"
    for number in range(1, count):
        entry = lines[2 + number]
        if len(entry) != 19 or not entry.endswith(b" n "):
            return "bad xref entry %d: %r" % (number, entry)
        offset = int(entry[:10])
        expected = b"%d 0 obj" % number
        if data[offset:offset + len(expected)] != expected:
            return "object %d is not at offset %d" % (number, offset)
    trailer = data[data.index(b"trailer", xref):]
    if b"/Size %d" % count not in trailer or b"/Root 1 0 R" not in trailer:
        return "bad trailer"
    return "ok"


def check_png(data, width, height):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "no PNG signature"
    pos, idat, chunks = 8, b"", []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "bad CRC of " + kind.decode()
        chunks.append(kind)
        if kind == b"IHDR":
            w, h, depth, colour, _, _, _ = struct.unpack(">IIBBBBB", body)
            if (w, h, depth, colour) != (width, height, 8, 2):
                return "bad header"
        if kind == b"IDAT":
            idat += body
        pos += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        return "bad chunk order"
    if len(zlib.decompress(idat)) != height * (1 + 3 * width):
        return "bad picture data"
    return "ok"


if __name__ == "__main__":
    with open(sys.argv[2], "rb") as f:
        content = f.read()
    if sys.argv[1] == "pdf":
        result = check_pdf(content)
    else:
        result = check_png(content, int(sys.argv[3]), int(sys.argv[4]))
    print(result)
    sys.exit(0 if result == "ok" else 1)
