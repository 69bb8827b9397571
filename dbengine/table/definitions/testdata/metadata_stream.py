#!/usr/bin/env python3
"""Reads and writes the metadata definition streams of the table layer with struct alone.

Layouts (all little-endian, packed):
  wide string  <i byte length L, then L bytes of UTF-16LE
  flag         one byte, any non-zero byte is true
  variant      type u8, null u8, and when null == 0: <i size, then size bytes when size > 0
  name array   <I total size T (with the 8 head bytes), <I count, per item <I length + UTF-16LE;
               a T of 0 or less is the 4 bytes alone
  definition   name (wide string), object id <i, then the fields of its kind
  collection   <I count, then the definitions (constraints: each preceded by its type byte)

Field definitions carry the BLOB settings (u8, u8, <i) for BLOB base types (18, 19, 20), and for
varchar base types (3, 4) when the engine version is 2.099 or more; then, for an autoinc advanced
type (12 to 19), <i sequence id, four <q values and a flag, else the default value as a variant.

  metadata_stream.py check KIND FILE [VERSION]
        parses FILE as KIND (fields, indexes, constraints, views, sequence), requires every byte to
        be used, encodes what it parsed and requires the same bytes; exits 0 when both hold
  metadata_stream.py write DIR
        writes the streams of the fixed table of definitions below into DIR
  metadata_stream.py crc FILE
        FILE holds lines "<hex crc> <name>"; exits 0 when every CRC is that of the upper-cased name
"""
import struct
import sys
import zlib
from fractions import Fraction

BLOB_TYPES = (18, 19, 20)
VARCHAR_TYPES = (3, 4)
AUTOINC_TYPES = range(12, 20)
VARCHAR_BLOB_VERSION = Fraction("2.099")


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("short stream at %d" % self.pos)
        value = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value[0] if len(value) == 1 else value

    def raw(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("bad length %d at %d" % (n, self.pos))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def wide(self):
        return self.raw(self.take("<i")).decode("utf-16-le")

    def variant(self):
        dtype, null = self.take("<BB")
        if null != 0:
            return {"type": dtype, "null": null}
        size = self.take("<i")
        return {"type": dtype, "null": 0, "size": size, "data": self.raw(size) if size > 0 else b""}

    def names(self):
        total = self.take("<i")
        if total <= 0:
            return {"total": total}
        body = Reader(self.raw(total - 4))
        count = body.take("<I")
        items = [body.raw(body.take("<I")).decode("utf-16-le") for _ in range(count)]
        if body.pos != len(body.data):
            raise ValueError("name array size does not match its items")
        return {"total": total, "items": items}


def wide(s):
    b = s.encode("utf-16-le")
    return struct.pack("<i", len(b)) + b


def variant(v):
    out = struct.pack("<BB", v["type"], v["null"])
    if v["null"] != 0:
        return out
    return out + struct.pack("<i", v["size"]) + v["data"]


def names(a):
    if a["total"] <= 0:
        return struct.pack("<i", a["total"])
    body = b"".join(struct.pack("<I", len(n.encode("utf-16-le"))) + n.encode("utf-16-le") for n in a["items"])
    return struct.pack("<II", 8 + len(body), len(a["items"])) + body


def name_array(items):
    return {"total": 1, "items": list(items)}


# ---- one definition of each kind ---------------------------------------------------------------

def read_base(r):
    return {"name": r.wide(), "id": r.take("<i")}


def write_base(d):
    return wide(d["name"]) + struct.pack("<i", d["id"])


def has_blob_settings(base_type, version):
    return base_type in BLOB_TYPES or (base_type in VARCHAR_TYPES and Fraction(version) >= VARCHAR_BLOB_VERSION)


def read_field(r, version):
    d = read_base(r)
    d["base"], d["adv"], d["size"] = r.take("<BBi")
    if has_blob_settings(d["base"], version):
        d["blob"] = r.take("<BBi")
    if d["adv"] in AUTOINC_TYPES:
        d["autoinc"] = r.take("<iqqqqB")
    else:
        d["default"] = r.variant()
    return d


def write_field(d, version):
    out = write_base(d) + struct.pack("<BBi", d["base"], d["adv"], d["size"])
    if has_blob_settings(d["base"], version):
        out += struct.pack("<BBi", *d["blob"])
    if d["adv"] in AUTOINC_TYPES:
        return out + struct.pack("<iqqqqB", *d["autoinc"])
    return out + variant(d["default"])


def read_index(r):
    d = read_base(r)
    d["type"], d["unique"], d["primary"], count, d["root"] = r.take("<BBBii")
    if count < 0:
        raise ValueError("negative column count")
    d["columns"] = [(r.wide(),) + r.take("<BB") for _ in range(count)]
    return d


def write_index(d):
    out = write_base(d) + struct.pack("<BBBii", d["type"], d["unique"], d["primary"], len(d["columns"]), d["root"])
    for name, desc, nocase in d["columns"]:
        out += wide(name) + struct.pack("<BB", desc, nocase)
    return out


def read_columns(r):
    count = r.take("<i")
    if count < 0:
        raise ValueError("negative column count")
    return [(r.take("<i"), r.wide()) for _ in range(count)]


def write_columns(columns):
    return struct.pack("<i", len(columns)) + b"".join(struct.pack("<i", i) + wide(n) for i, n in columns)


def read_constraint(r, kind):
    d = read_base(r)
    d["kind"] = kind
    if kind == 3:  # NOT NULL
        d["column_id"], d["column"] = r.take("<i"), r.wide()
    elif kind == 4:  # CHECK
        d["column_id"], d["column"] = r.take("<i"), r.wide()
        d["min"], d["max"] = r.variant(), r.variant()
    elif kind in (0, 2):  # primary key, unique
        d["index_id"], d["index"] = r.take("<i"), r.wide()
        d["columns"] = read_columns(r)
    elif kind in (1, 5):  # foreign key, foreign-key action
        d["table"], d["table_id"] = r.wide(), r.take("<i")
        d["key"], d["key_id"] = r.wide(), r.take("<i")
        d["delete"], d["update"], d["match"] = r.take("<BBB")
        d["columns"] = read_columns(r)
    else:
        raise ValueError("unknown constraint type %d" % kind)
    return d


def write_constraint(d):
    kind = d["kind"]
    out = struct.pack("<B", kind) + write_base(d)
    if kind == 3:
        return out + struct.pack("<i", d["column_id"]) + wide(d["column"])
    if kind == 4:
        return out + struct.pack("<i", d["column_id"]) + wide(d["column"]) + variant(d["min"]) + variant(d["max"])
    if kind in (0, 2):
        return out + struct.pack("<i", d["index_id"]) + wide(d["index"]) + write_columns(d["columns"])
    return (out + wide(d["table"]) + struct.pack("<i", d["table_id"]) + wide(d["key"]) + struct.pack("<i", d["key_id"]) +
            struct.pack("<BBB", d["delete"], d["update"], d["match"]) + write_columns(d["columns"]))


def read_view(r):
    d = read_base(r)
    d["select"], d["comment"], d["check"] = r.wide(), r.wide(), r.take("<B")
    d["children"], d["columns"] = r.names(), r.names()
    return d


def write_view(d):
    return (write_base(d) + wide(d["select"]) + wide(d["comment"]) + struct.pack("<B", d["check"]) +
            names(d["children"]) + names(d["columns"]))


def read_sequence(r):
    d = read_base(r)
    d["values"] = r.take("<BqqqqB")
    return d


def write_sequence(d):
    return write_base(d) + struct.pack("<BqqqqB", *d["values"])


# ---- collections -------------------------------------------------------------------------------

def read_collection(kind, data, version):
    r = Reader(data)
    if kind == "sequence":
        items = read_sequence(r)
    else:
        count = r.take("<I")
        if kind == "fields":
            items = [read_field(r, version) for _ in range(count)]
        elif kind == "indexes":
            items = [read_index(r) for _ in range(count)]
        elif kind == "constraints":
            items = [read_constraint(r, r.take("<B")) for _ in range(count)]
        elif kind == "views":
            items = [read_view(r) for _ in range(count)]
        else:
            raise ValueError("unknown kind " + kind)
    if r.pos != len(data):
        raise ValueError("%d bytes left over" % (len(data) - r.pos))
    return items


def write_collection(kind, items, version="0"):
    if kind == "sequence":
        return write_sequence(items)
    writers = {"fields": lambda d: write_field(d, version), "indexes": write_index,
               "constraints": write_constraint, "views": write_view}
    return struct.pack("<I", len(items)) + b"".join(writers[kind](d) for d in items)


# ---- the fixed table of definitions written by "write" ------------------------------------------

def null(t):
    return {"type": t, "null": 255}


def value(t, data):
    return {"type": t, "null": 0, "size": len(data), "data": data}


FIELDS = [
    {"name": "ID", "id": 1, "base": 7, "adv": 15, "size": 0, "autoinc": (9, 2, 10, 1, 1000, 255)},
    {"name": "Title", "id": 2, "base": 3, "adv": 2, "size": 40, "blob": (1, 6, 4096),
     "default": value(3, b"none\x00")},
    {"name": "Photo", "id": 3, "base": 18, "adv": 31, "size": 0, "blob": (2, 9, 102400), "default": null(18)},
    {"name": "Score", "id": 4, "base": 13, "adv": 21, "size": 0, "default": value(13, struct.pack("<d", 2.5))},
    {"name": "Note", "id": 5, "base": 4, "adv": 4, "size": 8, "blob": (0, 0, 102400), "default": null(4)},
]


def fields_at(version):
    out = []
    for d in FIELDS:
        d = dict(d)
        if not has_blob_settings(d["base"], version):
            d.pop("blob", None)
        out.append(d)
    return out


INDEXES = [
    {"name": "PK", "id": 11, "type": 0, "unique": 255, "primary": 255, "root": 5, "columns": [("ID", 0, 0)]},
    {"name": "ByTitle", "id": 12, "type": 0, "unique": 0, "primary": 0, "root": -1,
     "columns": [("Title", 255, 255), ("Score", 0, 0)]},
]

CONSTRAINTS = [
    {"kind": 3, "name": "C", "id": 7, "column_id": 3, "column": "ID"},
    {"kind": 4, "name": "ScoreRange", "id": 8, "column_id": 4, "column": "Score",
     "min": value(7, struct.pack("<i", 0)), "max": null(7)},
    {"kind": 0, "name": "PK", "id": 9, "index_id": 11, "index": "PK", "columns": [(1, "ID")]},
    {"kind": 2, "name": "UQ", "id": 10, "index_id": 12, "index": "ByTitle", "columns": [(2, "Title"), (4, "Score")]},
    {"kind": 1, "name": "FK", "id": 13, "table": "Owner", "table_id": 40, "key": "OwnerPK", "key_id": 41,
     "delete": 1, "update": 4, "match": 1, "columns": [(5, "Note")]},
    {"kind": 5, "name": "FKA", "id": 14, "table": "Child", "table_id": 42, "key": "ChildFK", "key_id": 43,
     "delete": 2, "update": 3, "match": 2, "columns": []},
]

VIEWS = [
    {"name": "V1", "id": 20, "select": "SELECT * FROM T1", "comment": "first", "check": 255,
     "children": name_array(["T1"]), "columns": name_array([])},
    {"name": "V2", "id": 21, "select": "SELECT A, B FROM T2, V1", "comment": "", "check": 0,
     "children": name_array(["T2", "V1"]), "columns": name_array(["A", "B"])},
]

SEQUENCE = {"name": "T$ID", "id": 30, "values": (11, -5, 500, 7, 3, 1)}


def write_all(folder):
    streams = {
        "fields_v6.bin": write_collection("fields", fields_at("6.0"), "6.0"),
        "fields_v2.bin": write_collection("fields", fields_at("2.0"), "2.0"),
        "indexes.bin": write_collection("indexes", INDEXES),
        "constraints.bin": write_collection("constraints", CONSTRAINTS),
        "views.bin": write_collection("views", VIEWS),
        "sequence.bin": write_collection("sequence", SEQUENCE),
    }
    for name, data in streams.items():
        with open(folder + "/" + name, "wb") as f:
            f.write(data)


def engine_crc(name):
    # The CRC-32 register update from 0 without final inversion, over the upper-cased UTF-16LE name.
    return zlib.crc32(name.upper().encode("utf-16-le"), 0xFFFFFFFF) ^ 0xFFFFFFFF


def main(argv):
    if len(argv) >= 3 and argv[1] == "check":
        with open(argv[3], "rb") as f:
            data = f.read()
        version = argv[4] if len(argv) > 4 else "0"
        items = read_collection(argv[2], data, version)
        again = write_collection(argv[2], items, version)
        if again != data:
            print("re-encoded stream differs", file=sys.stderr)
            return 1
        return 0
    if len(argv) == 3 and argv[1] == "write":
        write_all(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "crc":
        with open(argv[2], encoding="utf-8") as f:
            for line in f:
                crc, name = line.rstrip("\n").split(" ", 1)
                if int(crc, 16) != engine_crc(name):
                    print("CRC of %r: %s, expected %08x" % (name, crc, engine_crc(name)), file=sys.stderr)
                    return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ValueError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
