"""Reads the records of one disk table straight from an unencrypted database file, by the published
page layouts only: PFS entries and page types, row pages with their slot bitmap, small data pages with
their item directory, and zlib-compressed string items.

usage: disk_records_reader.py FILE PFS_PAGE_NO DISK_RECORD_SIZE
The table has fields INTEGER (offset 1) and VARCHAR (item id at offset 5); prints "int|text" per
record (NULL as "-"), in page and slot order.
"""
import struct
import sys
import zlib

path, pfs_page, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
assert data[:4] == bytes([0x41, 0x43, 0x52, 0x35])
page_size = struct.unpack_from("<H", data, 12)[0]
first_page = 298 + 12 + 12 + 8 + 3
D = page_size - 21
N = D * 8 // 18


def page(no):
    start = first_page + no * page_size
    p = data[start:start + page_size]
    assert p[:4] == bytes([0x41, 0x43, 0x53, 0x50])
    nxt, obj, _crc, ptype = struct.unpack_from("<iiIH", p, 4)
    return nxt, obj, ptype, p[21:]


_, _, ptype, pfs = page(pfs_page)
assert ptype == 13, ptype
R = D // size
while (R + 7) // 8 + R * size > D:
    R -= 1
B = (R + 7) // 8


def item(page_no, item_id):
    nxt, _, ptype, d = page(page_no)
    assert ptype == 10, ptype
    n = struct.unpack_from("<H", d, D - 2)[0]
    off = 0
    for j in range(n):
        iid, isize = struct.unpack_from("<HH", d, D - 2 - 4 * n + 4 * j)
        if iid == item_id:
            marker, length, stored = struct.unpack_from("<iqq", d, off)
            assert marker == -1 and stored == isize - 20
            raw = d[off + 20:off + 20 + stored]
            if stored != length:
                raw = zlib.decompress(raw)
            assert len(raw) == length
            return raw[:-1].decode("latin-1")
        off += isize
    raise KeyError(item_id)


for i in range(N):
    count = struct.unpack_from("<H", pfs, 2 * i)[0]
    kind = (pfs[2 * N + i // 4] >> ((i % 4) * 2)) & 3
    if count == 0xFFFF or kind != 0:
        continue
    _, obj, ptype, d = page(i)
    assert ptype == 12 and obj == 7
    used = 0
    for s in range(R):
        if d[s // 8] >> (s % 8) & 1:
            continue
        used += 1
        rec = d[B + s * size:B + (s + 1) * size]
        nulls = rec[0]
        num = "-" if nulls & 1 else str(struct.unpack_from("<i", rec, 1)[0])
        if nulls & 2:
            text = "-"
        else:
            pno, iid = struct.unpack_from("<iH", rec, 5)
            text = item(pno, iid)
        print(num + "|" + text)
    assert used == count, (used, count)
