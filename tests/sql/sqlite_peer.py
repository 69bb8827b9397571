#!/usr/bin/env python3
"""SQLite as a peer beyond the files: seeded random tables and SELECTs, answered by SQLite.

    sqlite_peer.py --runner PATH/sql_test_runner --out FILE [--mode disk|memory]

BRV_SQL_SEED (default: from the clock) and BRV_SQL_SIZE (queries, default 120) choose the run; both are
printed. Writes a test file (tables, then one query record per SELECT with SQLite's rows as the
expected ones: a multiset, or a sequence when the query orders by a unique key) and runs it through
the engine's runner, whose exit code it returns. The SELECTs cover every join kind; WHERE with AND,
OR, IS [NOT] NULL, BETWEEN and IN lists without NULL; GROUP BY, HAVING, DISTINCT; set operations; IN
and EXISTS sub-queries; ORDER BY with TOP. Forms whose answers differ by design stay out: NOT over a
condition that may be NULL, NOT IN, a bare column name present on two sides, SUM compared with
SQLite's SUM (SQLite's form uses TOTAL, which gives 0 over NULL values only, as the engine's SUM does).
"""
import os
import random
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sqltestfile  # noqa: E402
import check_sqlite  # noqa: E402

# Each table: its unique key and three more columns; a shared name links two tables (NATURAL, USING).
TABLES = {
    "t1": [("id1", "integer"), ("a", "integer"), ("b", "integer"), ("s", "string")],
    "t2": [("id2", "integer"), ("a", "integer"), ("c", "integer"), ("u", "string")],
    "t3": [("id3", "integer"), ("b", "integer"), ("c", "integer"), ("w", "string")],
}
KEY = {"t1": "id1", "t2": "id2", "t3": "id3"}
LETTERS = "abc"


class Gen:
    def __init__(self, rng):
        self.r = rng

    def rows(self, table):
        n = self.r.randint(2, 9) if self.r.random() < 0.9 else 0
        ids = self.r.sample(range(1, 13), n)
        out = []
        for i in ids:
            row = [str(i)]
            for name, kind in TABLES[table][1:]:
                if self.r.random() < 0.2:
                    row.append(None)
                elif kind == "integer":
                    row.append(str(self.r.randint(0, 5)))
                else:
                    row.append("".join(self.r.choice(LETTERS) for _ in range(self.r.randint(1, 2))))
            out.append(row)
        return out

    def const(self, kind):
        if kind == "integer":
            return str(self.r.randint(0, 5))
        return "'%s'" % "".join(self.r.choice(LETTERS) for _ in range(self.r.randint(1, 2)))

    def column(self, tables, kind=None):
        choices = [(t, n, k) for t in tables for n, k in TABLES[t] if kind is None or k == kind]
        return self.r.choice(choices)

    def atom(self, tables):
        t, n, k = self.column(tables)
        col = "%s.%s" % (t, n)
        pick = self.r.randrange(6)
        if pick == 0:
            return "%s IS %sNULL" % (col, self.r.choice(["", "NOT "]))
        if pick == 1:
            lo, hi = sorted([self.const(k), self.const(k)])
            if k == "integer":
                lo, hi = sorted([int(lo), int(hi)])
            return "%s BETWEEN %s AND %s" % (col, lo, hi)
        if pick == 2:
            return "%s IN (%s)" % (col, ", ".join(self.const(k) for _ in range(self.r.randint(1, 3))))
        if pick == 3 and len(tables) > 1:
            t2, n2, _ = self.column([x for x in tables if x != t], k)
            return "%s %s %s.%s" % (col, self.r.choice(["=", "<", ">="]), t2, n2)
        return "%s %s %s" % (col, self.r.choice(["=", "<>", "<", "<=", ">", ">="]), self.const(k))

    def condition(self, tables, depth=0):
        if depth < 2 and self.r.random() < 0.45:
            op = self.r.choice(["AND", "OR"])
            return "(%s %s %s)" % (self.condition(tables, depth + 1), op, self.condition(tables, depth + 1))
        return self.atom(tables)

    def where(self, tables, p=0.7):
        return " WHERE " + self.condition(tables) if self.r.random() < p else ""

    def select_list(self, tables, n=None):
        cols = [(t, c) for t in tables for c, _ in TABLES[t]]
        n = n or self.r.randint(1, 3)
        return ", ".join("%s.%s" % tc for tc in self.r.sample(cols, min(n, len(cols))))

    def join(self):
        left, right = self.r.sample(sorted(TABLES), 2)
        kind = self.r.choice(["INNER JOIN", "JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN",
                              "FULL OUTER JOIN", "CROSS JOIN", "comma", "USING", "NATURAL"])
        shared = [n for n, _ in TABLES[left] if n in dict(TABLES[right])][0]
        lk, _ = self.column([left], "integer")[1:]
        rk, _ = self.column([right], "integer")[1:]
        on = "%s.%s = %s.%s" % (left, lk, right, rk)
        if kind == "comma":
            return "%s, %s" % (left, right), [left, right], " WHERE " + on, False
        if kind == "CROSS JOIN":
            return "%s CROSS JOIN %s" % (left, right), [left, right], "", False
        if kind == "USING":
            return "%s JOIN %s USING (%s)" % (left, right, shared), [left, right], "", False
        if kind == "NATURAL":
            return "%s NATURAL JOIN %s" % (left, right), [left, right], "", False
        outer = kind not in ("INNER JOIN", "JOIN")
        return "%s %s %s ON %s" % (left, kind, right, on), [left, right], "", outer

    def query(self):
        """(engine SQL, SQLite SQL or "", ordered)."""
        kind = self.r.randrange(8)
        t = self.r.choice(sorted(TABLES))
        if kind == 0:  # one table, WHERE, DISTINCT
            distinct = "DISTINCT " if self.r.random() < 0.3 else ""
            return "SELECT %s%s FROM %s%s" % (distinct, self.select_list([t]), t, self.where([t], 0.9)), "", False
        if kind == 1:  # joins
            source, tables, where, _ = self.join()
            cond = self.condition(tables) if self.r.random() < 0.5 else ""
            if cond:
                where = (where + " AND " + cond) if where else " WHERE " + cond
            return "SELECT %s FROM %s%s" % (self.select_list(tables, 3), source, where), "", False
        if kind == 2:  # grouping
            g = self.column([t])[1]
            x = self.column([t], "integer")[1]
            agg = ["COUNT(*)", "COUNT(%s.%s)" % (t, x), "SUM(%s.%s)" % (t, x), "MIN(%s.%s)" % (t, x),
                   "MAX(%s.%s)" % (t, x)]
            items = ", ".join(self.r.sample(agg, self.r.randint(1, 3)))
            having = ""
            if self.r.random() < 0.5:
                having = " HAVING %s %s %d" % (self.r.choice(["COUNT(*)", "SUM(%s.%s)" % (t, x), "MAX(%s.%s)" % (t, x)]),
                                               self.r.choice([">", "<=", "="]), self.r.randint(0, 6))
            sql = "SELECT %s.%s, %s FROM %s%s GROUP BY %s.%s%s" % (t, g, items, t, self.where([t], 0.4), t, g, having)
            # SUM over NULL values only is 0 here, as SQLite's TOTAL (whose float prints the same).
            return sql, sql.replace("SUM(", "TOTAL(") if "SUM(" in sql else "", False
        if kind == 3:  # set operations over one column of each side
            t2 = self.r.choice(sorted(TABLES))
            k = self.r.choice(["integer", "string"])
            c1 = self.column([t], k)[1]
            c2 = self.column([t2], k)[1]
            op = self.r.choice(["UNION", "UNION ALL", "EXCEPT", "INTERSECT", "MINUS"])
            left = "SELECT %s.%s FROM %s%s" % (t, c1, t, self.where([t], 0.5))
            right = "SELECT %s.%s FROM %s%s" % (t2, c2, t2, self.where([t2], 0.5))
            sql = "%s %s %s" % (left, op, right)
            return sql, sql.replace(" MINUS ", " EXCEPT ") if op == "MINUS" else "", False
        if kind == 4:  # IN sub-query
            t2 = self.r.choice([x for x in sorted(TABLES) if x != t])
            k = self.r.choice(["integer", "string"])
            c1 = self.column([t], k)[1]
            c2 = self.column([t2], k)[1]
            return "SELECT %s FROM %s WHERE %s.%s IN (SELECT %s.%s FROM %s%s)%s" % (
                self.select_list([t]), t, t, c1, t2, c2, t2, self.where([t2], 0.5),
                (" AND " + self.condition([t])) if self.r.random() < 0.3 else ""), "", False
        if kind == 5:  # EXISTS, correlated or not
            t2 = self.r.choice([x for x in sorted(TABLES) if x != t])
            c1 = self.column([t], "integer")[1]
            c2 = self.column([t2], "integer")[1]
            inner = "SELECT %s.%s FROM %s WHERE " % (t2, KEY[t2], t2)
            inner += ("%s.%s = %s.%s" % (t2, c2, t, c1)) if self.r.random() < 0.7 else self.condition([t2])
            neg = "NOT " if self.r.random() < 0.3 else ""
            return "SELECT %s FROM %s WHERE %sEXISTS (%s)" % (self.select_list([t]), t, neg, inner), "", False
        # ORDER BY a unique key with TOP n or TOP n, m.
        key = "%s.%s" % (t, KEY[t])
        desc = " DESC" if self.r.random() < 0.5 else ""
        cols = self.select_list([t])
        n = self.r.randint(0, 5)
        where = self.where([t], 0.5)
        if self.r.random() < 0.5:
            m = self.r.randint(1, 5)
            top, limit = "TOP %d, %d " % (n, m), " LIMIT %d OFFSET %d" % (n, m - 1)
        else:
            top, limit = "TOP %d " % n, " LIMIT %d" % n
        base = "FROM %s%s ORDER BY %s%s" % (t, where, key, desc)
        if kind == 6 and self.r.random() < 0.5:
            return "SELECT %s, %s %s" % (key, cols, base), "", True
        return ("SELECT %s%s, %s %s" % (top, key, cols, base),
                "SELECT %s, %s %s%s" % (key, cols, base, limit), True)


def main(argv):
    runner = out = None
    mode = "disk"
    i = 1
    while i < len(argv):
        if argv[i] in ("--runner", "--out", "--mode") and i + 1 < len(argv):
            value = argv[i + 1]
            if argv[i] == "--runner":
                runner = value
            elif argv[i] == "--out":
                out = value
            else:
                mode = value
            i += 2
        else:
            print(__doc__)
            return 2
    seed = int(os.environ.get("BRV_SQL_SEED", str(int(time.time() * 1000) % 1000000007)))
    size = int(os.environ.get("BRV_SQL_SIZE", "120"))
    print("sqlite_peer: BRV_SQL_SEED=%d BRV_SQL_SIZE=%d" % (seed, size))
    gen = Gen(random.Random(seed))
    text = ["# Generated by sqlite_peer.py with BRV_SQL_SEED=%d BRV_SQL_SIZE=%d." % (seed, size), ""]
    for name in sorted(TABLES):
        text.append("table %s (%s)" % (name, ", ".join(
            "%s %s" % (c, "string(4)" if k == "string" else k) for c, k in TABLES[name])))
        for row in gen.rows(name):
            text.append("\t".join("NULL" if v is None else v for v in row))
        text.append("")
    tables, _ = sqltestfile.parse("\n".join(text), "generated")
    con = sqlite3.connect(":memory:", isolation_level=None)
    check_sqlite.make_tables(con, tables)
    for _ in range(size):
        sql, sqlite_sql, ordered = gen.query()
        rows = con.execute(sqlite_sql or sql).fetchall()
        text.append("query %s" % ("ordered" if ordered else "sorted"))
        text.append(sql)
        if sqlite_sql:
            text += ["-- sqlite", sqlite_sql]
        text.append("----")
        text += [sqltestfile.format_row(r) for r in rows]
        text.append("")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    print("sqlite_peer: wrote %s" % out)
    sys.stdout.flush()
    if runner is None:
        return 0
    return subprocess.call([runner, mode, out])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
