#!/usr/bin/env python3
"""Checks a table's sequence section with struct alone: <I count, then count sequence definitions,
each: name (<i byte length + UTF-16LE), object id <i, data type u8, MinValue, MaxValue, LastValue,
Increment (<q each), Cycled u8. Every byte must be used.

  sequence_section.py FILE NAME...   exits 0 when FILE holds exactly the named sequences, in order,
                                     and prints "<name> <last value> <increment>" for each
"""
import struct
import sys


def main(argv):
    data = open(argv[1], "rb").read()
    (count,) = struct.unpack_from("<I", data, 0)
    pos = 4
    names = []
    for _ in range(count):
        (length,) = struct.unpack_from("<i", data, pos)
        pos += 4
        name = data[pos:pos + length].decode("utf-16-le")
        pos += length
        _oid, _type, _lo, _hi, last, inc, _cyc = struct.unpack_from("<iBqqqqB", data, pos)
        pos += struct.calcsize("<iBqqqqB")
        names.append(name)
        print(name, last, inc)
    return 0 if pos == len(data) and names == argv[2:] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
