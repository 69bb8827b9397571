"""Reads the records of one disk table straight from an unencrypted database file, by the published
page layouts only: PFS entries and page types, row pages with their slot bitmap, small data pages with
their item directory, and zlib-compressed string items (a compressing field stores every value
compressed; the header's third value is the compressed size).

usage: disk_records_reader.py FILE PFS_PAGE_NO DISK_RECORD_SIZE
The table has fields INTEGER (offset 1) and VARCHAR compressed with zlib (item id at offset 5);
prints "int|text" per record (NULL as "-"), in page and slot order.

usage: disk_records_reader.py --rewrite FILE PFS_PAGE_NO DISK_RECORD_SIZE
Writes every string item of the table's small data pages again: each value compressed with zlib at
level 9, except every second value that compression does not shrink, which is stored as earlier
versions stored such a value (the value itself, its stored size equal to its length). Repacks each
page and its PFS entry; prints "items N plain P equal E" (E: compressed items as long as their
value).
"""
import struct
import sys
import zlib

rewrite = sys.argv[1] == "--rewrite"
args = sys.argv[2:] if rewrite else sys.argv[1:]
path, pfs_page, size = args[0], int(args[1]), int(args[2])
data = bytearray(open(path, "rb").read())
assert data[:4] == bytes([0x41, 0x43, 0x52, 0x35])
page_size = struct.unpack_from("<H", data, 12)[0]
first_page = 298 + 12 + 12 + 8 + 3
D = page_size - 21
N = D * 8 // 18
TABLE_ID = 7


def page_start(no):
    return first_page + no * page_size


def page(no):
    start = page_start(no)
    p = bytes(data[start:start + page_size])
    assert p[:4] == bytes([0x41, 0x43, 0x53, 0x50])
    nxt, obj, _crc, ptype = struct.unpack_from("<iiIH", p, 4)
    return nxt, obj, ptype, p[21:]


_, _, ptype, pfs = page(pfs_page)
assert ptype == 13, ptype
R = D // size
while (R + 7) // 8 + R * size > D:
    R -= 1
B = (R + 7) // 8


def directory(d):
    n = struct.unpack_from("<H", d, D - 2)[0]
    return [struct.unpack_from("<HH", d, D - 2 - 4 * n + 4 * j) for j in range(n)]


def value_of(d, off, isize):
    marker, length, stored = struct.unpack_from("<iqq", d, off)
    assert marker == -1 and stored == isize - 20
    raw = zlib.decompress(d[off + 20:off + 20 + stored])
    assert len(raw) == length
    return raw


def item(page_no, item_id):
    _, _, ptype, d = page(page_no)
    assert ptype == 10, ptype
    off = 0
    for iid, isize in directory(d):
        if iid == item_id:
            return value_of(d, off, isize)[:-1].decode("latin-1")
        off += isize
    raise KeyError(item_id)


def read_records():
    for i in range(N):
        count = struct.unpack_from("<H", pfs, 2 * i)[0]
        kind = (pfs[2 * N + i // 4] >> ((i % 4) * 2)) & 3
        if count == 0xFFFF or kind != 0:
            continue
        _, obj, ptype, d = page(i)
        assert ptype == 12 and obj == TABLE_ID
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


def rewrite_items():
    total = plain = equal = unshrunk = 0
    pfs_start = page_start(pfs_page) + 21
    for i in range(N):
        if struct.unpack_from("<H", pfs, 2 * i)[0] == 0xFFFF:
            continue
        _, obj, ptype, d = page(i)
        if ptype != 10 or obj != TABLE_ID:
            continue
        entries = directory(d)
        body = bytearray()
        new_entries = []
        off = 0
        for iid, isize in entries:
            value = value_of(d, off, isize)
            off += isize
            stored = zlib.compress(value, 9)
            if len(stored) >= len(value):
                unshrunk += 1
                if unshrunk % 2 == 0:
                    stored = value
                    plain += 1
            if stored is not value:
                equal += len(stored) == len(value)
            total += 1
            body += struct.pack("<iqq", -1, len(value), len(stored)) + stored
            new_entries.append((iid, 20 + len(stored)))
        n = len(new_entries)
        free = D - 2 - 4 * n - len(body)
        assert free >= 0, "page %d overflows" % i
        area = body + bytes(free)
        for iid, isize in new_entries:
            area += struct.pack("<HH", iid, isize)
        area += struct.pack("<H", n)
        assert len(area) == D
        start = page_start(i) + 21
        data[start:start + D] = area
        struct.pack_into("<H", data, pfs_start + 2 * i, free)
    open(path, "wb").write(data)
    print("items %d plain %d equal %d" % (total, plain, equal))


if rewrite:
    rewrite_items()
else:
    read_records()
