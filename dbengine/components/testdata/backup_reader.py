#!/usr/bin/env python3
"""Reads a database backup file with Python's struct, zlib and bz2 alone, for the tests.

Usage: backup_reader.py BACKUP [DATABASE]
Prints one "key value" line per field of the 306-byte header; for a backup that is not enciphered
also the description, the table names, the uncompressed sizes of the data blocks and whether the
data part gives back DATABASE byte for byte.
"""
import bz2
import struct
import sys
import zlib


def main():
    backup = open(sys.argv[1], "rb").read()
    database = open(sys.argv[2], "rb").read() if len(sys.argv) > 2 else None
    (signature, block_size, algorithm, mode, crypto, date, file_size, table_count, description_size,
     info_size) = struct.unpack("<4siBB268sdqiii", backup[:306])
    print("length", len(backup))
    print("signature", signature.hex())
    print("blocksize", block_size)
    print("algorithm", algorithm)
    print("mode", mode)
    # The crypto header: control block (256), its CRC (4), algorithm, mode, ask-password, 5 reserved.
    print("cryptoalgorithm", crypto[260])
    print("cryptomode", crypto[261])
    print("askpassword", crypto[262])
    print("date", repr(date))
    print("filesize", file_size)
    print("tablecount", table_count)
    print("descriptionsize", description_size)
    print("infosize", info_size)
    if crypto[260] != 0:
        return
    info = backup[306:306 + info_size]
    (length,) = struct.unpack("<i", info[:4])
    print("description", info[4:4 + length].decode("utf-16-le"))
    listing = info[4 + length:]
    print("listsize", len(listing))
    if listing[:2] == b"\xff\xfe":
        text = listing[2:].decode("utf-16-le")
    else:
        text = listing.decode("cp1252")
    print("tables", ",".join(name for name in text.split("\r\n") if name))
    data = backup[306 + info_size:]
    if algorithm == 0:
        plain = data
    else:
        sizes, pieces, at = [], [], 0
        while at < len(data):
            packed, unpacked = struct.unpack("<ii", data[at:at + 8])
            at += 8
            block = data[at:at + packed]
            at += packed
            piece = zlib.decompress(block) if algorithm == 1 else bz2.decompress(block)
            if len(piece) != unpacked:
                print("blockmismatch", len(sizes))
            sizes.append(str(unpacked))
            pieces.append(piece)
        print("blocks", ",".join(sizes))
        plain = b"".join(pieces)
    if database is not None:
        print("dataequal", int(plain == database))


main()
