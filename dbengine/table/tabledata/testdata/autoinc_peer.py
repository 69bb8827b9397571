# The ids SQLite gives an INTEGER PRIMARY KEY AUTOINCREMENT column for a series of inserts.
# Reads one insert per line from standard input: "N" inserts NULL, anything else inserts that integer.
# Writes the stored id of each insert, one per line.
import sqlite3
import sys

con = sqlite3.connect(":memory:")
con.execute("CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, V INTEGER)")
out = []
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    cur = con.execute("INSERT INTO T (ID, V) VALUES (?, 0)", (None if line == "N" else int(line),))
    out.append(str(cur.lastrowid))
sys.stdout.write("\n".join(out) + "\n")
