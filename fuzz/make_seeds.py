#!/usr/bin/env python3
"""Writes the small valid seed inputs of the application fuzz targets into corpus/<target>/.

Cipher-text seeds are not made here: they need our own cipher, so they come from running
cipher_text_fuzz's round-trip mode; see corpus/cipher_text_fuzz/.
"""
import bz2
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def config_xml():
    default = ("<Projectname>Demo</Projectname><StartFile>index.html</StartFile>"
               "<IsVideoProject>yes</IsVideoProject><PublishCount>3</PublishCount>"
               "<PlayerWidth>800</PlayerWidth><Languages>en;de;</Languages><DefaultLanguage>en</DefaultLanguage>"
               "<LastModifyDate>2021-03-04 05:06:07</LastModifyDate><CreationDate>2020-01-02</CreationDate>"
               "<AllowPrint>false</AllowPrint><VXModule>2</VXModule>")
    doc = '<?xml version="1.0" encoding="UCS-2" standalone="yes"?><CVQRE><Default>' + default + "</Default></CVQRE>"
    write("config_xml_fuzz", "utf8-full", b"\x00" + doc.encode("utf-8"))
    write("config_xml_fuzz", "utf16-full", b"\x01" + doc.encode("utf-16-le"))
    write("config_xml_fuzz", "utf8-small", b"\x00<CVQRE><Default><StartFile>a</StartFile></Default></CVQRE>")
    write("config_xml_fuzz", "utf8-empty-default", b"\x00<CVQRE>\n  <Default>\n  </Default>\n</CVQRE>")
    write("config_xml_fuzz", "utf8-bad-int", b"\x00<CVQRE><Default><PublishCount>x1</PublishCount></Default></CVQRE>")


def registry():
    write("registry_fuzz", "values",
          "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
          "[Software\\\\Brelvane\\\\Test] 1700000000\n#time=1d9c3b0c1234567\n@=\"def\"\n\"Version\"=\"win10\"\n"
          "\"D\"=dword:0000002a\n\"E\"=str(2):\"%PATH%\"\n\"M\"=str(7):\"one\\0two\\0\"\n"
          "\"B\"=hex:01,02,\\\n  03,04\n\"Q\"=hex(b):01,00,00,00,00,00,00,80\n\"S\"=\"tab\\there \\x263a \\\"q\\\"\"\n")
    write("registry_fuzz", "keys",
          "WINE REGISTRY Version 2\n\n[A] 1\n\n[A\\\\B\\\\C] 2\n\"x\"=hex(3):ff\n\"gone\"=-\n\n[A\\\\\\[br\\]] 3\n")
    write("registry_fuzz", "empty-hive", "WINE REGISTRY Version 2\n")


def kqfile():
    texts = ["2021-03-04 05:06:07", "2020-2-29", "23:59:59.999", "1899-12-30 0:0", "yes", "False", "-2147483648",
             "414243", "zZ09az", "Q3d9|k7", "abc|xyz"]
    for i, t in enumerate(texts):
        write("kqfile_fuzz", "text%02d" % i, b"\x00" + t.encode("utf-8"))
    write("kqfile_fuzz", "utf16-date", b"\x01" + "2024-12-31 12:00".encode("utf-16-le"))
    write("kqfile_fuzz", "token-fillers", b"\x06" + b"0a1B2c3D4e5F6g7H|key")


def language_text():
    write("language_text_fuzz", "block",
          "# comment\n43=Hello $name\n44=Two\\nlines\n45=x=y\n1995=Last\n\n")
    write("language_text_fuzz", "overrides",
          "43=Text $a and $b\n100=More\n\x00name=World\n43=Override\n20043=English override\na=$b\nb=B\nen;de;fr\n0409\n")
    write("language_text_fuzz", "bad-lines", "no equals\n42=too small\n1996=too large\nx=not a number\n43=a\n43=again\n")


def sql_lexer():
    scripts = [
        "SELECT * FROM t WHERE a=? AND b=?",
        "ALTER TABLE tblData ADD (Flags integer DEFAULT 0);",
        "SELECT 1;;SELECT 2",
        "a!=b a>=b x=-1 a<>b a||b a==b a<<b a &&b ~a",
        "1.5 1e5 1E+5 2.5e-3 12 1abc $1E 0x 0x1F $FFFFFFFFFFFFFFFF",
        "'It''s' [a]]b] 'a;b' \"d'q\" `b``q` t.name t.1 .5",
        "x := 1; x:=1; :id = : 'my name' AND :`x y` = ?x",
        "SELECT\r\n  a,\n\tb -- c\n/* x\ny */ d (a;b)",
        "SELECT (1", "SELECT 1)", "SELECT 'abc", "12g", "$12345678901234567",
        "select Select ABSOLUTE END-EXEC NOT LIKE between",
    ]
    for i, t in enumerate(scripts):
        write("vdb_lexer_fuzz", "script%02d" % i, b"\x00" + t.encode("cp1252"))
    write("vdb_lexer_fuzz", "params-saved", b"\x06" + b"SELECT :id; -- x\nSELECT 2;\r\nSELECT 3")
    write("vdb_lexer_fuzz", "utf16", b"\x01" + "SELECT [\u00e9t\u00e9] FROM t WHERE n='\u4e2d'".encode("utf-16-le"))


def date_formats():
    pairs = [
        ("YYYY-MM-DD", "2021-03-03"), ("DD.MM.YYYY HH24:NN", "03.03.2021 14:05"), ("HH12:NN AMPM", "02:05 PM"),
        ("Date: DD", "3ate: 03"), ("'Date:' DD", "Date: 03"), ("Q/YYYY", "1/2020"), ("RM-YYYY-DD", "XII-2020-05"),
        ("YY-MM-DD", "21-12-31"), ("HH24:NN", "12:30"), ("D/M/YYYY", "1/5/2020"),
        ("MONTH MON DAY DY DW DDD H12 H24 H N S Z ZZZ YEAR WW", "x"), ("\"it's\"''YY'rest", "21"),
        ("YYYY-MM-DD HH24:NN", "1899-12-29 06:00"), ("HH AMPM", "12 PM"), ("", ""),
    ]
    for i, (f, t) in enumerate(pairs):
        write("vdb_dateformat_fuzz", "format%02d" % i, f.encode("cp1252") + b"\x00" + t.encode("cp1252"))


def backups():
    """Backup files written by this script alone (the layout of the database component's Backup)."""
    def backup(name, algorithm, block_size, database, description, tables):
        listing = "".join(t + "\r\n" for t in tables).encode("cp1252")
        info = struct.pack("<i", 2 * len(description)) + description.encode("utf-16-le") + listing
        crypto = bytes(268)  # no encryption: an empty control block, algorithm 0
        header = struct.pack("<4siBB268sdqiii", bytes([0x41, 0x43, 0x52, 0x42]), block_size, algorithm, 6, crypto,
                             45000.5, len(database), len(tables), 2 * len(description), len(info))
        if algorithm == 0:
            body = database
        else:
            body = b""
            for at in range(0, len(database), block_size):
                piece = database[at:at + block_size]
                packed = zlib.compress(piece) if algorithm == 1 else bz2.compress(piece)
                body += struct.pack("<ii", len(packed), len(piece)) + packed
        write("vdb_backup_fuzz", name, header + info + body)

    database = bytes((i * 31 + i // 7) & 0xFF for i in range(1500))
    backup("plain", 0, 102400, database, "nightly", ["T", "tblData"])
    backup("zlib-blocks", 1, 512, database, "z", ["T"])
    backup("bzip-blocks", 2, 700, database, "", [])
    backup("empty-database", 1, 512, b"", "none", [])


def sql_statements():
    """One seed per record of the data-driven SQL test files (their engine text, Windows-1252)."""
    import glob
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "sql"))
    import sqltestfile
    for path in sorted(glob.glob(os.path.join(HERE, "..", "tests", "sql", "*.sqltest"))):
        _, records = sqltestfile.load(path)
        stem = os.path.splitext(os.path.basename(path))[0]
        for i, r in enumerate(records):
            write("vdb_sqlparse_fuzz", "%s-%d" % (stem, r.line), r.sql.encode("cp1252"))
            # The execution target: a flags byte (bit 0: the MEMORY database, alternating), then
            # the script.
            write("vdb_sqlexec_fuzz", "%s-%d" % (stem, r.line), bytes([i % 2]) + r.sql.encode("cp1252"))


def journals():
    """Commit journals for the journal target: a flags byte (bit 0 names the database, bit 1 drops
    the guards, bit 2 mends the record CRCs), then the journal (see VDBCommitJournal.h)."""
    def journal(original_length, records):
        head = bytearray(96)
        head[0:8] = bytes([0x56, 0x44, 0x42, 0x4A, 0x52, 0x4E, 0x4C, 0x31])
        struct.pack_into("<IIqQ", head, 8, 2, 0, original_length, 0x1234567890ABCDEF)
        struct.pack_into("<I", head, 88, zlib.crc32(bytes(head[:88])))
        body = b""
        for pos, data in records:
            body += struct.pack("<qII", pos, len(data), 0) + data
        return bytes(head) + body

    page = bytes(range(256)) * 16
    write("vdb_journal_fuzz", "one-page", bytes([7]) + journal(1 << 20, [(8192, page)]))
    write("vdb_journal_fuzz", "header-and-pages", bytes([7]) + journal(1 << 20, [(0, bytes(298)), (12288, page)]))
    write("vdb_journal_fuzz", "torn-record", bytes([5]) + journal(1 << 20, [(4096, page[:100])])[:-40])
    write("vdb_journal_fuzz", "past-the-end", bytes([7]) + journal(1 << 40, [(219060168707, page[:64])]))
    write("vdb_journal_fuzz", "unmatched", bytes([0]) + journal(4096, [(0, page[:512])]))


if __name__ == "__main__":
    config_xml()
    registry()
    kqfile()
    language_text()
    sql_lexer()
    date_formats()
    backups()
    sql_statements()
    journals()
