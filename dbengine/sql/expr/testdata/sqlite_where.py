"""Independent oracle for the expression tests: runs conditions through SQLite.

Input file: lines "row|id|a|b|s|t" (a and b integers, s and t texts; "~" is NULL), then lines
"where|<condition>" and "value|<expression>". Output, one line per where/value line in order: the
ids of the rows the condition selects, comma-separated; or the expression's value as T, F or N.
LIKE is case-sensitive (PRAGMA case_sensitive_like=ON) as the engine's LIKE is.
"""
import sqlite3
import sys


def main():
    db = sqlite3.connect(":memory:")
    db.execute("PRAGMA case_sensitive_like=ON")
    db.execute("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, s TEXT, t TEXT)")
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            kind, _, rest = line.partition("|")
            if kind == "row":
                vals = [None if v == "~" else v for v in rest.split("|")]
                db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                           (int(vals[0]), None if vals[1] is None else int(vals[1]),
                            None if vals[2] is None else int(vals[2]), vals[3], vals[4]))
            elif kind == "where":
                ids = [r[0] for r in db.execute("SELECT id FROM t WHERE " + rest + " ORDER BY id")]
                out.append(",".join(str(i) for i in ids))
            elif kind == "value":
                v = db.execute("SELECT " + rest).fetchone()[0]
                out.append("N" if v is None else ("T" if v else "F"))
    print("\n".join(out))


main()
