"""Independent oracle for the sub-query tests: runs queries through SQLite over tables t and u.

Input file: lines "row|<table>|id|a|b|s" (table t or u; id, a, b integers, s text; "~" is NULL),
then lines "query|<sql>".
Output, one line per query in order: "=" followed by the rows separated by ";", each row's values
separated by ","; NULL is written N. A query that SQLite refuses gives "!" and its error text.
"""
import sqlite3
import sys


def main():
    db = sqlite3.connect(":memory:")
    for name in ("t", "u"):
        db.execute("CREATE TABLE %s (id INTEGER, a INTEGER, b INTEGER, s TEXT)" % name)
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition("|")
            if kind == "row":
                table, _, rest = rest.partition("|")
                vals = [None if v == "~" else v for v in rest.split("|")]
                db.execute("INSERT INTO %s VALUES (?, ?, ?, ?)" % table,
                           tuple(None if v is None else (v if i == 3 else int(v)) for i, v in enumerate(vals)))
            elif kind == "query":
                try:
                    rows = db.execute(rest).fetchall()
                except sqlite3.Error as e:
                    out.append("!" + str(e))
                    continue
                out.append("=" + ";".join(",".join("N" if v is None else str(v) for v in r) for r in rows))
    print("\n".join(out))


main()
