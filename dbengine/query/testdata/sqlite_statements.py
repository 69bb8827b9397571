"""Independent oracle for the set operator tests: runs SQL statements through SQLite.

Input file: lines "sql|<statement>" (run, no output) and lines "query|<sql>".
Output, one line per query in order: "=" followed by the rows separated by ";", each row's values
separated by ","; NULL is written N. A query that SQLite refuses gives "!" and its error text.
"""
import sqlite3
import sys


def main():
    db = sqlite3.connect(":memory:")
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            kind, _, rest = line.rstrip("\n").partition("|")
            if kind == "sql":
                db.execute(rest)
            elif kind == "query":
                try:
                    rows = db.execute(rest).fetchall()
                except sqlite3.Error as e:
                    out.append("!" + str(e))
                    continue
                out.append("=" + ";".join(",".join("N" if v is None else str(v) for v in r) for r in rows))
    print("\n".join(out))


main()
