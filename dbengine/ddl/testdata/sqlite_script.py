"""SQLite peer of the definition statement tests.

Reads one SQL statement per line from the file named by the first argument and runs them in order
in one SQLite connection (autocommit; BEGIN/COMMIT/ROLLBACK as written), on the database file named by
the second argument or in memory. Prints one line per statement: "ok", "error", or for a statement
that returns rows "=" followed by the rows (values joined by ",", rows by ";", NULL as "N").
"""
import sqlite3
import sys

path = sys.argv[2] if len(sys.argv) > 2 else ":memory:"
con = sqlite3.connect(path, isolation_level=None)
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\n")
        if not line:
            continue
        try:
            cur = con.execute(line)
            if cur.description is None:
                print("ok")
            else:
                rows = [",".join("N" if v is None else str(v) for v in row) for row in cur.fetchall()]
                print("=" + ";".join(rows))
        except sqlite3.Error:
            print("error")
