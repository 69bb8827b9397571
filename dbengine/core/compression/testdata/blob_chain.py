#!/usr/bin/env python3
"""Writes and checks compressed BLOB block chains independently of the engine (zlib, bz2, struct).

Chain layout: per block a 20-byte little-endian header <iiIq> (compressed size, uncompressed size,
CRC-32 register from 0 without inversion, offset to the next header = compressed size + 20), then
one complete zlib or bzip2 stream.

  blob_chain.py make              writes the fixture files next to this script
  blob_chain.py check ALG FILE START BLOCKSIZE VALUE
                                  exits 0 when FILE holds from START a chain of ALG ("zlib" or
                                  "bzip") blocks of BLOCKSIZE bytes whose content is VALUE
"""
import bz2
import os
import struct
import sys
import zlib

HEADER = struct.Struct("<iiIq")


def engine_crc(data):
    # The CRC-32 register update started at 0, with no final inversion.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def compress(alg, data):
    return zlib.compress(data, 6) if alg == "zlib" else bz2.compress(data, 9)


def decompress(alg, data):
    if alg == "zlib":
        d = zlib.decompressobj()
        out = d.decompress(data)
        assert d.eof and not d.unused_data, "zlib stream incomplete or followed by other bytes"
        return out
    d = bz2.BZ2Decompressor()
    out = d.decompress(data)
    assert d.eof and not d.unused_data, "bzip2 stream incomplete or followed by other bytes"
    return out


def make_chain(alg, value, block_size):
    out = b""
    for i in range(0, len(value), block_size):
        piece = value[i:i + block_size]
        packed = compress(alg, piece)
        out += HEADER.pack(len(packed), len(piece), engine_crc(piece), len(packed) + 20) + packed
    return out


def sample_value():
    # 2500 bytes: words from a linear congruential sequence, so that the blocks compress.
    words = [b"blob", b"chain", b"zlib", b"bzip", b"block", b"header", b"crc", b"engine"]
    s, out = 12345, b""
    while len(out) < 2500:
        s = (s * 1103515245 + 12345) % 2**32
        out += words[(s >> 16) & 7] + b" "
    return out[:2500]


def make():
    here = os.path.dirname(os.path.abspath(__file__))
    value = sample_value()
    with open(os.path.join(here, "blob_value.bin"), "wb") as f:
        f.write(value)
    # Seven bytes of other data before the chain: the descriptor's StartPosition is 7.
    for alg in ("zlib", "bzip"):
        with open(os.path.join(here, "blob_%s_chain.bin" % alg), "wb") as f:
            f.write(b"PREFIX!" + make_chain(alg, value, 1000))


def check(alg, path, start, block_size, value_path):
    data = open(path, "rb").read()
    value = open(value_path, "rb").read()
    pos, got = start, b""
    while pos < len(data):
        csize, usize, crc, offset = HEADER.unpack_from(data, pos)
        assert offset == csize + 20, "offset to next header"
        piece = decompress(alg, data[pos + 20:pos + 20 + csize])
        assert len(piece) == usize, "uncompressed size"
        assert engine_crc(piece) == crc, "crc"
        assert usize == block_size or pos + offset == len(data), "only the last block may be short"
        got += piece
        pos += offset
    assert got == value, "content"


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make()
    else:
        check(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
