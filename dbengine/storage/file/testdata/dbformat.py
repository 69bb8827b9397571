#!/usr/bin/env python3
"""A reader and writer of the disk database layout built with struct from the layout tables alone.

  dbformat.py read FILE PAGE...   prints name=value lines: the database header, the region offsets,
                                  the control headers, and for each PAGE its page header, the
                                  internal-file header at the start of its data area, the first
                                  system-directory item and the first table-list item after it.
  dbformat.py write FILE          writes a version 5.05 database of fixed values (see WRITE_* below).
"""
import struct
import sys

DB_HEADER = struct.Struct('<4sdHHHII268sBBBB')     # 298 bytes
CRYPTO_HEADER = struct.Struct('<256sIBBB5s')       # 268 bytes
FSM_HEADER = struct.Struct('<iiI')                 # 12
TL_HEADER = struct.Struct('<III')                  # 12
SFM_HEADER = struct.Struct('<iI')                  # 8
PAGE_HEADER = struct.Struct('<4siiIHBBB')          # 21
FILE_HEADER = struct.Struct('<4sIBB')              # 10
DIR_ITEM = struct.Struct('<iB')                    # 5
TABLE_ITEM = struct.Struct('<IiiHdiii')            # 34
assert (DB_HEADER.size, CRYPTO_HEADER.size, PAGE_HEADER.size, FILE_HEADER.size, DIR_ITEM.size,
        TABLE_ITEM.size) == (298, 268, 21, 10, 5, 34)


def regions(h):
    """Offsets of the regions from the header's sizes; no stored-function header before 5.099999999."""
    fsm = h['HeaderSize']
    tl = fsm + h['FSMHeaderSize']
    if h['Version'] >= 5.099999999:
        sfm = tl + h['TLHeaderSize']
        locked = sfm + 8
    else:
        sfm = -1
        locked = tl + h['TLHeaderSize']
    return fsm, tl, sfm, locked, locked + h['LockedBytesCount'] + h['ReservedSize']


def read(path, pages):
    data = open(path, 'rb').read()
    out = []
    f = DB_HEADER.unpack_from(data, 0)
    names = ('Signature', 'Version', 'PageSize', 'HeaderSize', 'ExtentPageCount', 'MaxSessionCount',
             'ReservedSize', 'CryptoHeader', 'FSMHeaderSize', 'TLHeaderSize', 'LockedBytesCount',
             'FUnicodeNames')
    h = dict(zip(names, f))
    c = CRYPTO_HEADER.unpack_from(h['CryptoHeader'])
    out += ['Signature=' + h['Signature'].hex(), 'Version=%r' % h['Version']]
    out += ['%s=%d' % (n, h[n]) for n in names[2:7] + names[8:]]
    out += ['ControlBlockCRC=%d' % c[1], 'CryptoAlgorithm=%d' % c[2], 'CryptoMode=%d' % c[3],
            'CryptoAskPassword=%d' % c[4]]
    fsm, tl, sfm, locked, first = regions(h)
    out += ['FSMOffset=%d' % fsm, 'TLOffset=%d' % tl, 'SFMOffset=%d' % sfm, 'LockedOffset=%d' % locked,
            'FirstPageOffset=%d' % first]
    out += ['FSM=%d,%d,%d' % FSM_HEADER.unpack_from(data, fsm), 'TL=%d,%d,%d' % TL_HEADER.unpack_from(data, tl)]
    if sfm >= 0:
        out.append('SFM=%d,%d' % SFM_HEADER.unpack_from(data, sfm))
    for p in pages:
        at = first + p * h['PageSize']
        s, nxt, obj, crc, ptype, crct, ciph, res = PAGE_HEADER.unpack_from(data, at)
        out.append('Page%d=%s,%d,%d,%d,%d,%d,%d,%d' % (p, s.hex(), nxt, obj, crc, ptype, crct, ciph, res))
        at += PAGE_HEADER.size
        s, size, alg, mode = FILE_HEADER.unpack_from(data, at)
        out.append('File%d=%s,%d,%d,%d' % (p, s.hex(), size, alg, mode))
        at += FILE_HEADER.size
        out.append('Dir%d=%d,%d' % ((p,) + DIR_ITEM.unpack_from(data, at)))
        at += DIR_ITEM.size
        out.append('Table%d=%d,%d,%d,%d,%r,%d,%d,%d' % ((p,) + TABLE_ITEM.unpack_from(data, at)))
    print('\n'.join(out))


# The fixed file of "write": a version 5.05 database with 128-byte pages and one page.
WRITE_PAGE_SIZE = 128


def write(path):
    crypto = CRYPTO_HEADER.pack(bytes(range(256)), 0x89ABCDEF, 3, 1, 1, b'\0' * 5)
    header = DB_HEADER.pack(bytes.fromhex('41435235'), 5.05, WRITE_PAGE_SIZE, 298, 8, 405, 0, crypto,
                            12, 12, 3, 1)
    fsm = FSM_HEADER.pack(4, 1, 77)
    tl = TL_HEADER.pack(2, 9, 1)
    locked = b'\0' * 3
    page = PAGE_HEADER.pack(bytes.fromhex('41435350'), -1, 42, 0, 7, 0, 0, 0)
    page += FILE_HEADER.pack(bytes.fromhex('41435346'), 39, 1, 6)
    page += DIR_ITEM.pack(5, 2)
    page += TABLE_ITEM.pack(0xCAFEBABE, 42, 6, 32, 45000.25, 7, 8, -1)
    page += b'\0' * (WRITE_PAGE_SIZE - len(page))
    with open(path, 'wb') as f:
        f.write(header + fsm + tl + locked + page)


if __name__ == '__main__':
    if sys.argv[1] == 'read':
        read(sys.argv[2], [int(p) for p in sys.argv[3:]])
    elif sys.argv[1] == 'write':
        write(sys.argv[2])
    else:
        sys.exit('unknown command')
