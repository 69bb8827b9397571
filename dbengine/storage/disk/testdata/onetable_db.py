#!/usr/bin/env python3
"""Writes a small database of one table from the file layout alone (struct, no engine code).

  onetable_db.py FILE TABLENAME COMMENT TABLEID

4096-byte pages, 8 pages per extent, 4 session slots, version 6.0, not encrypted:
  0 PFS, 1 GAM, 2 SGAM, 3 system directory, 4 active-session list, 5 table list,
  6 stored functions, 7 table-state page, 8 the table's metadata file (empty).
The table's state: counter 1234, metadata state 2, no failure flags, last operation 1, date 45000.5.
"""
import struct
import sys
import zlib

PAGE = 4096
DATA = PAGE - 21


def page_header(next_page, page_type, object_id=-1):
    return struct.pack('<4siiIHBBB', b'ACSP', next_page, object_id, 0, page_type, 0, 0, 0)


def internal_file(page_type, content, object_id=-1):
    body = page_header(-1, page_type, object_id) + struct.pack('<4sIBB', b'ACSF', len(content), 0, 0) + content
    assert len(body) <= PAGE
    return body + bytes(PAGE - len(body))


def bitmap(bits):
    data = bytearray(DATA)
    for b in bits:
        data[b // 8] |= 1 << (b % 8)
    return page_header(-1, 1) + bytes(data)


def names(items):
    entries = b''.join(struct.pack('<I', len(s.encode('utf-16-le'))) + s.encode('utf-16-le') for s in items)
    return struct.pack('<II', 8 + len(entries), len(items)) + entries


def main():
    path, table, comment, table_id = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    # The engine's name hash: the CRC-32 register from 0 without the final inversion.
    crc = zlib.crc32(table.upper().encode('utf-16-le'), 0xFFFFFFFF) ^ 0xFFFFFFFF
    header = struct.pack('<4sdHHHII', b'ACR5', 6.0, PAGE, 298, 8, 4, 0) + bytes(268) + struct.pack('<BBBB', 12, 12, 3, 1)
    assert len(header) == 298
    control = struct.pack('<iiI', 9, 0, 0) + struct.pack('<III', 1, 1, 1) + struct.pack('<iI', 0, 0) + bytes(3)
    item = struct.pack('<IiiHdiii', crc, table_id, 7, 0, 45000.25, 8, -1, -1)
    table_list = names([table]) + names([comment]) + item + struct.pack('<I', 0)
    directory = struct.pack('<iBiBiB', 4, 2, 5, 1, 6, 3)
    state = struct.pack('<IBHBd', 1234, 2, 0, 1, 45000.5)
    pages = [
        bitmap(range(9)),
        bitmap([0, 1]),
        bitmap([0]),
        internal_file(5, directory),
        internal_file(6, bytes(4)),
        internal_file(7, table_list),
        internal_file(17, b''),
        state + bytes(PAGE - len(state)),
        internal_file(14, b'', table_id),
    ]
    with open(path, 'wb') as f:
        f.write(header + control + b''.join(pages))


if __name__ == '__main__':
    main()
