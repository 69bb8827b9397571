#!/usr/bin/env python3
"""Independent reader of the memory-table stream (signature 41 43 53 35), written from the format.

  check COMPRESSED PLAIN RECORDS   both headers (signature, version 6.0, record count); the compressed
                                   data part inflates (zlib) to the length at offset 20 and equals
                                   the plain stream's data part
  cut4 IN OUT                      writes IN as a version 4.0 stream: date, state and comment cut out
  version IN OUT VALUE             writes IN with another version number
"""
import struct
import sys
import zlib

SIGNATURE = bytes([0x41, 0x43, 0x53, 0x35])


def parse(data):
    if data[:4] != SIGNATURE:
        raise SystemExit("bad signature")
    version, count, unpacked, _reserved, block, algorithm, mode = struct.unpack_from("<dqqqiBB", data, 4)
    pos = 42
    (name_len,) = struct.unpack_from("<i", data, pos)
    name = data[pos + 4:pos + 4 + name_len].decode("utf-16-le")
    pos += 4 + name_len
    items_start = pos
    if version >= 5.0:
        pos += 8 + 16
        (comment_len,) = struct.unpack_from("<i", data, pos)
        pos += 4 + comment_len
    items_end = pos
    pos += 8  # object-id counter
    return dict(version=version, count=count, unpacked=unpacked, block=block, algorithm=algorithm, mode=mode,
                name=name, items=(items_start, items_end), data=pos)


def main():
    cmd = sys.argv[1]
    if cmd == "check":
        packed = open(sys.argv[2], "rb").read()
        plain = open(sys.argv[3], "rb").read()
        records = int(sys.argv[4])
        hp, hq = parse(packed), parse(plain)
        for h in (hp, hq):
            assert h["version"] == 6.0, h
            assert h["count"] == records, h
        assert hp["algorithm"] == 1 and hq["algorithm"] == 0, (hp, hq)
        assert hq["unpacked"] == 0
        body = packed[hp["data"]:]
        assert len(body) == hp["block"], (len(body), hp["block"])
        inflated = zlib.decompress(body)
        assert len(inflated) == hp["unpacked"], (len(inflated), hp["unpacked"])
        assert inflated == plain[hq["data"]:], "data parts differ"
        assert hp["name"] == hq["name"]
        return
    data = bytearray(open(sys.argv[2], "rb").read())
    h = parse(data)
    if cmd == "cut4":
        start, end = h["items"]
        del data[start:end]
        struct.pack_into("<d", data, 4, 4.0)
    elif cmd == "version":
        struct.pack_into("<d", data, 4, float(sys.argv[4]))
    else:
        raise SystemExit("unknown command")
    open(sys.argv[3], "wb").write(bytes(data))


if __name__ == "__main__":
    main()
