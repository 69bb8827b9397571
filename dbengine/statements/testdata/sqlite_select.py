"""Independent oracle for the SELECT statement tests: runs queries through SQLite.

Input file: lines "table|<name>" create the table <name>(id INTEGER, a INTEGER, b INTEGER, s TEXT);
lines "row|<name>|id|a|b|s" ("~" is NULL) fill it; lines "query|<sql>" run a query.
Output, one line per query in order: "=" and the rows separated by ";", each row's values separated
by ","; NULL is written N; a query SQLite refuses gives "!" and the error text.
"""
import sqlite3
import sys


def main():
    db = sqlite3.connect(":memory:")
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            kind, _, rest = line.partition("|")
            if kind == "table":
                db.execute("CREATE TABLE %s (id INTEGER, a INTEGER, b INTEGER, s TEXT)" % rest)
            elif kind == "row":
                name, _, values = rest.partition("|")
                vals = [None if v == "~" else v for v in values.split("|")]
                db.execute("INSERT INTO %s VALUES (?, ?, ?, ?)" % name,
                           tuple(None if v is None else (v if i == 3 else int(v)) for i, v in enumerate(vals)))
            elif kind == "query":
                try:
                    rows = db.execute(rest).fetchall()
                    out.append("=" + ";".join(",".join("N" if v is None else str(v) for v in r) for r in rows))
                except sqlite3.Error as e:
                    out.append("!" + str(e))
    print("\n".join(out))


main()
