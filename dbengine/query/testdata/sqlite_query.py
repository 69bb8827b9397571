"""Independent oracle for the relational operator tests: runs queries through SQLite.

Input file: lines "row|id|a|b|s" (id, a, b integers, s text; "~" is NULL), then lines "query|<sql>".
Output, one line per query in order: "=" followed by the rows separated by ";", each row's values
separated by ","; NULL is written N.
"""
import sqlite3
import sys


def main():
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, s TEXT)")
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            kind, _, rest = line.partition("|")
            if kind == "row":
                vals = [None if v == "~" else v for v in rest.split("|")]
                db.execute("INSERT INTO t VALUES (?, ?, ?, ?)",
                           tuple(None if v is None else (v if i == 3 else int(v)) for i, v in enumerate(vals)))
            elif kind == "query":
                rows = db.execute(rest).fetchall()
                out.append("=" + ";".join(",".join("N" if v is None else str(v) for v in r) for r in rows))
    print("\n".join(out))


main()
