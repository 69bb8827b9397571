"""Independent oracle for the function tests: SQLite (sqlite3) and Python's math, statistics,
binascii, base64 and datetime.

Input file, one request per line, output one line per request in order:
  sql|<expression>          SQLite's value of SELECT <expression>
  agg|<func>|v1,v2,...      SQLite's <func>(v) over a table of those integers ("~" is NULL)
  math|<name>|x[|y]         math.<name>(x[, y]); also degrees, radians
  stdev|v1,v2,...           statistics.stdev
  hex|<text>                binascii.unhexlify(text), as lower-case hexadecimal
  b64|<text>                base64.b64decode(text), as lower-case hexadecimal
  date|<yyyy-mm-dd hh:mm:ss.fff>  year quarter month day weekday(Sunday 1) isoweekday dayname
                            monthname hour minute second msecond dayofyear isoweek week, blank-separated
Numbers print with 12 significant digits, NULL as "NULL".
"""
import base64
import binascii
import datetime
import math
import sqlite3
import statistics
import sys


def show(v):
    if v is None:
        return "NULL"
    if isinstance(v, float):
        return format(v, ".12g")
    if isinstance(v, int):
        return str(v)
    return str(v)


def main():
    db = sqlite3.connect(":memory:")
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition("|")
            if kind == "sql":
                out.append(show(db.execute("SELECT " + rest).fetchone()[0]))
            elif kind == "agg":
                func, _, values = rest.partition("|")
                db.execute("DROP TABLE IF EXISTS g")
                db.execute("CREATE TABLE g (v INTEGER)")
                for v in values.split(","):
                    db.execute("INSERT INTO g VALUES (?)", (None if v == "~" else int(v),))
                out.append(show(db.execute("SELECT " + func + "(v) FROM g").fetchone()[0]))
            elif kind == "math":
                parts = rest.split("|")
                args = [float(x) for x in parts[1:]]
                out.append(show(float(getattr(math, parts[0])(*args))))
            elif kind == "stdev":
                out.append(show(statistics.stdev([float(x) for x in rest.split(",")])))
            elif kind == "hex":
                out.append(binascii.unhexlify(rest).hex())
            elif kind == "b64":
                out.append(base64.b64decode(rest).hex())
            elif kind == "date":
                d = datetime.datetime.strptime(rest, "%Y-%m-%d %H:%M:%S.%f")
                jan1 = d.replace(month=1, day=1)
                doy = d.timetuple().tm_yday
                week = (doy - 1 + jan1.weekday()) // 7 + 1
                fields = [d.year, (d.month - 1) // 3 + 1, d.month, d.day, d.isoweekday() % 7 + 1,
                          d.isoweekday(), d.strftime("%A"), d.strftime("%B"), d.hour, d.minute, d.second,
                          d.microsecond // 1000, doy, d.isocalendar()[1], week]
                out.append(" ".join(str(x) for x in fields))
    print("\n".join(out))


main()
