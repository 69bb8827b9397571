#!/usr/bin/env python3
"""Writes the small valid seed inputs of the application fuzz targets into corpus/<target>/.

Cipher-text seeds are not made here: they need our own cipher, so they come from running
cipher_text_fuzz's round-trip mode; see corpus/cipher_text_fuzz/.
"""
import os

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


if __name__ == "__main__":
    config_xml()
    registry()
    kqfile()
    language_text()
