"""Independent oracle for the join tests: runs statements through SQLite (3.39 or later for RIGHT and
FULL joins).

Input file: lines "sql|<statement>" (run for their effect: CREATE TABLE, INSERT), then lines
"query|<select>". Output, one line per query in order: "=" followed by the rows separated by ";",
each row's values separated by ","; NULL is written N.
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
                rows = db.execute(rest).fetchall()
                out.append("=" + ";".join(",".join("N" if v is None else str(v) for v in r) for r in rows))
    print("\n".join(out))


main()
