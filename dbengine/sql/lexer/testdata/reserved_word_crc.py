#!/usr/bin/env python3
"""Prints, for each line of the UTF-8 file given, the CRC-32 register (start 0, no final inversion)
of the upper-cased line in UTF-16LE, as an unsigned decimal number."""
import sys
import zlib

with open(sys.argv[1], encoding="utf-8") as f:
    for line in f.read().splitlines():
        data = line.upper().encode("utf-16-le")
        print(zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF)
