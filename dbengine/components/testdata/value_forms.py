#!/usr/bin/env python3
"""Independent forms of field values for the components' tests.

Each argument is one request; one output line per request:
  date:Y-M-D   -> the proleptic Gregorian ordinal (0001-01-01 is 1)
  single:X     -> the 4 little-endian bytes, in hex, of X written with 15 significant digits and read back
  stamp:HEX    -> the 16-byte time stamp (int16 year, five uint16, uint32 fractions) as its seven numbers
"""
import datetime
import struct
import sys

for arg in sys.argv[1:]:
    kind, _, value = arg.partition(":")
    if kind == "date":
        y, m, d = (int(p) for p in value.split("-"))
        print(datetime.date(y, m, d).toordinal())
    elif kind == "single":
        print(struct.pack("<f", float("%.15g" % float(value))).hex())
    elif kind == "stamp":
        print(" ".join(str(n) for n in struct.unpack("<hHHHHHI", bytes.fromhex(value))))
    else:
        sys.exit("unknown request " + arg)
