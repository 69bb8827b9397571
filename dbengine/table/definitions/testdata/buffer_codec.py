#!/usr/bin/env python3
"""Reads and writes compressed buffers and block streams independently of the engine (zlib, bz2,
struct).

Buffer (compression only): <I uncompressed size, then one complete zlib or bzip2 stream.
Block stream: per block <II (compressed size C, chunk size), then C bytes: one complete stream.
CRC: the engine's CRC-32 register started at 0 without final inversion.

  buffer_codec.py check-buffer ALG FILE PLAIN      exit 0 when FILE is PLAIN in the buffer layout
  buffer_codec.py make-buffer ALG PLAIN OUT        writes PLAIN in the buffer layout
  buffer_codec.py crc FILE                         exit 0 when FILE's first <I is the CRC of the rest
  buffer_codec.py check-stream ALG FILE PLAIN      prints the chunk sizes, one per line; exit 0 when
                                                   the blocks hold PLAIN
  buffer_codec.py make-stream ALG PLAIN BLOCK OUT  writes PLAIN as a block stream of BLOCK-byte chunks
ALG is "zlib" or "bzip".
"""
import bz2
import struct
import sys
import zlib


def engine_crc(data):
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def compress(alg, data):
    return zlib.compress(data, 6) if alg == "zlib" else bz2.compress(data, 9)


def decompress(alg, data):
    d = zlib.decompressobj() if alg == "zlib" else bz2.BZ2Decompressor()
    out = d.decompress(data)
    assert d.eof and not d.unused_data, "stream incomplete or followed by other bytes"
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    cmd = argv[1]
    if cmd == "check-buffer":
        alg, data, plain = argv[2], read(argv[3]), read(argv[4])
        (size,) = struct.unpack_from("<I", data, 0)
        assert size == len(plain), (size, len(plain))
        assert decompress(alg, data[4:]) == plain, "content differs"
    elif cmd == "make-buffer":
        alg, plain = argv[2], read(argv[3])
        write(argv[4], struct.pack("<I", len(plain)) + compress(alg, plain))
    elif cmd == "crc":
        data = read(argv[2])
        (crc,) = struct.unpack_from("<I", data, 0)
        assert crc == engine_crc(data[4:]), (hex(crc), hex(engine_crc(data[4:])))
    elif cmd == "check-stream":
        alg, data, plain = argv[2], read(argv[3]), read(argv[4])
        pos, out = 0, b""
        while pos < len(data):
            packed, chunk = struct.unpack_from("<II", data, pos)
            pos += 8
            block = decompress(alg, data[pos:pos + packed])
            assert len(block) == chunk, (len(block), chunk)
            pos += packed
            out += block
            print(chunk)
        assert pos == len(data), "bytes after the last block"
        assert out == plain, "content differs"
    elif cmd == "make-stream":
        alg, plain, block = argv[2], read(argv[3]), int(argv[4])
        out = b""
        for i in range(0, len(plain), block):
            packed = compress(alg, plain[i:i + block])
            out += struct.pack("<II", len(packed), len(plain[i:i + block])) + packed
        write(argv[5], out)
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
