#!/usr/bin/env python3
"""SQLite as a peer beyond the files: seeded random tables and SELECTs, answered by SQLite.

    sqlite_peer.py --runner PATH/sql_test_runner --out FILE [--mode disk|memory] [--runs N]

BRV_SQL_SEED (default: from the clock) and BRV_SQL_SIZE (queries per run, default 120) choose the
first run; each further run (--runs, default 1) takes the next seed. Seeds and size are printed. Each
run writes a test file (FILE, then FILE.2, FILE.3 ...: tables, then one query record per SELECT with
SQLite's rows as the expected ones: a multiset, or a sequence when the query orders by a unique key)
and runs it through the engine's runner; the exit code is the first failing run's. The SELECTs cover
every join kind; WHERE with AND, OR, IS [NOT] NULL, BETWEEN, IN lists (now and then with a NULL
among the items), LIKE, their NOT forms and NOT over any predicate (SQL's unknown in both engines);
GROUP BY, HAVING, DISTINCT (also over outer joins); set operations; IN and EXISTS sub-queries,
correlated ones over the outer table under an alias and two levels deep; a text COALESCE beside
other text columns; a column selected twice; LENGTH in arithmetic; join conditions with arithmetic;
ORDER BY over computed texts (also more than an index page holds) and
with TOP. Forms whose answers differ by design stay out: a bare column name present on two sides, SUM
compared with SQLite's SUM (SQLite's form uses TOTAL, which gives 0 over NULL values only, as the
engine's SUM does), LENGTH of NULL (0 here; SQLite's form uses IFNULL), a NULL left operand of "+" (NULL + 3 is 3 here).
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
# Text columns hold up to 2 letters (4 characters), t3.w up to 8 (10), so that shorter and longer texts
# meet in one row.
TEXT_SIZE = {("t3", "w"): 10}
LETTERS = "abc"


def text_size(table, column):
    return TEXT_SIZE.get((table, column), 4)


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
                    longest = 2 if text_size(table, name) == 4 else 8
                    row.append("".join(self.r.choice(LETTERS) for _ in range(self.r.randint(1, longest))))
            out.append(row)
        return out

    def const(self, kind):
        if kind == "integer":
            return str(self.r.randint(0, 5))
        return "'%s'" % "".join(self.r.choice(LETTERS) for _ in range(self.r.randint(1, 2)))

    def in_list(self, kind):
        """One to three constants, now and then a NULL among them."""
        items = [self.const(kind) for _ in range(self.r.randint(1, 3))]
        if self.r.random() < 0.15:
            items[self.r.randrange(len(items))] = "NULL"
        return ", ".join(items)

    def column(self, tables, kind=None):
        choices = [(t, n, k) for t in tables for n, k in TABLES[t] if kind is None or k == kind]
        return self.r.choice(choices)

    def atom(self, tables):
        """(engine form, SQLite form) of one predicate."""
        t, n, k = self.column(tables)
        col = "%s.%s" % (t, n)
        pick = self.r.randrange(9)
        if pick == 6:
            # NOT forms over values that may be NULL: SQL's unknown in both.
            if k == "string" and self.r.random() < 0.5:
                form = "%s NOT LIKE '%s%%'" % (col, self.r.choice(LETTERS))
            elif self.r.random() < 0.5:
                form = "%s NOT IN (%s)" % (col, self.in_list(k))
            else:
                lo, hi = sorted([self.const(k), self.const(k)])
                if k == "integer":
                    lo, hi = sorted([int(lo), int(hi)])
                form = "%s NOT BETWEEN %s AND %s" % (col, lo, hi)
            return form, form
        if pick == 7:
            inner, inner_sqlite = self.atom(tables)
            return "(NOT (%s))" % inner, "(NOT (%s))" % inner_sqlite
        if pick == 8:
            # A string function with a numeric result in arithmetic (LENGTH of NULL is 0 here).
            ts, ns, _ = self.column(tables, "string")
            key = "%s.%s" % (ts, KEY[ts])
            op = self.r.choice([">", "<=", "="])
            bound = self.r.randint(1, 12)
            return ("(LENGTH(%s.%s) + %s) %s %d" % (ts, ns, key, op, bound),
                    "(IFNULL(LENGTH(%s.%s), 0) + %s) %s %d" % (ts, ns, key, op, bound))
        form = self.plain_atom(tables, t, n, k, col, pick)
        return form, form

    def plain_atom(self, tables, t, n, k, col, pick):
        if pick == 0:
            return "%s IS %sNULL" % (col, self.r.choice(["", "NOT "]))
        if pick == 1:
            lo, hi = sorted([self.const(k), self.const(k)])
            if k == "integer":
                lo, hi = sorted([int(lo), int(hi)])
            return "%s BETWEEN %s AND %s" % (col, lo, hi)
        if pick == 2:
            return "%s IN (%s)" % (col, self.in_list(k))
        if pick == 3 and len(tables) > 1:
            t2, n2, _ = self.column([x for x in tables if x != t], k)
            return "%s %s %s.%s" % (col, self.r.choice(["=", "<", ">="]), t2, n2)
        return "%s %s %s" % (col, self.r.choice(["=", "<>", "<", "<=", ">", ">="]), self.const(k))

    def condition2(self, tables, depth=0):
        """(engine form, SQLite form) of a condition."""
        if depth < 2 and self.r.random() < 0.45:
            op = self.r.choice(["AND", "OR"])
            (a, a2), (b, b2) = self.condition2(tables, depth + 1), self.condition2(tables, depth + 1)
            return "(%s %s %s)" % (a, op, b), "(%s %s %s)" % (a2, op, b2)
        return self.atom(tables)

    def where2(self, tables, p=0.7):
        if self.r.random() >= p:
            return "", ""
        c, c2 = self.condition2(tables)
        return " WHERE " + c, " WHERE " + c2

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
        if kind not in ("comma", "CROSS JOIN", "USING", "NATURAL") and self.r.random() < 0.25:
            # arithmetic on either side of the join condition; the constant comes first, since a NULL
            # left operand takes the right one's value here (NULL + 3 is 3) where SQLite gives NULL
            n = self.r.randint(1, 3)
            on = self.r.choice(["%s.%s = %d + %s.%s" % (left, lk, n, right, rk),
                                "%d + %s.%s = %s.%s" % (n, left, lk, right, rk)])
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
        sql, sqlite_sql, ordered = self.query2()
        return sql, ("" if sqlite_sql == sql else sqlite_sql), ordered

    def query2(self):
        """(engine SQL, SQLite SQL, ordered)."""
        kind = self.r.randrange(13)
        t = self.r.choice(sorted(TABLES))
        if kind == 0:  # one table, WHERE, DISTINCT
            distinct = "DISTINCT " if self.r.random() < 0.3 else ""
            w, w2 = self.where2([t], 0.9)
            head = "SELECT %s%s FROM %s" % (distinct, self.select_list([t]), t)
            return head + w, head + w2, False
        if kind == 1:  # joins
            source, tables, where, _ = self.join()
            w, w2 = where, where
            if self.r.random() < 0.5:
                c, c2 = self.condition2(tables)
                w, w2 = ((where + " AND " + c, where + " AND " + c2) if where else (" WHERE " + c, " WHERE " + c2))
            head = "SELECT %s FROM %s" % (self.select_list(tables, 3), source)
            return head + w, head + w2, False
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
            w, w2 = self.where2([t], 0.4)
            form = "SELECT %s.%s, %s FROM %s%s GROUP BY %s.%s%s"
            sql = form % (t, g, items, t, w, t, g, having)
            # SUM over NULL values only is 0 here, as SQLite's TOTAL (whose float prints the same).
            return sql, (form % (t, g, items, t, w2, t, g, having)).replace("SUM(", "TOTAL("), False
        if kind == 3:  # set operations over one column of each side
            t2 = self.r.choice(sorted(TABLES))
            k = self.r.choice(["integer", "string"])
            c1 = self.column([t], k)[1]
            c2 = self.column([t2], k)[1]
            op = self.r.choice(["UNION", "UNION ALL", "EXCEPT", "INTERSECT", "MINUS"])
            lw, lw2 = self.where2([t], 0.5)
            rw, rw2 = self.where2([t2], 0.5)
            left = "SELECT %s.%s FROM %s" % (t, c1, t)
            right = "SELECT %s.%s FROM %s" % (t2, c2, t2)
            return ("%s%s %s %s%s" % (left, lw, op, right, rw),
                    "%s%s %s %s%s" % (left, lw2, "EXCEPT" if op == "MINUS" else op, right, rw2), False)
        if kind == 4:  # IN sub-query
            t2 = self.r.choice([x for x in sorted(TABLES) if x != t])
            k = self.r.choice(["integer", "string"])
            c1 = self.column([t], k)[1]
            c2 = self.column([t2], k)[1]
            w, w2 = self.where2([t2], 0.5)
            extra, extra2 = ("", "")
            if self.r.random() < 0.3:
                c, c2_ = self.condition2([t])
                extra, extra2 = " AND " + c, " AND " + c2_
            form = "SELECT %s FROM %s WHERE %s.%s IN (SELECT %s.%s FROM %s%s)%s"
            cols = self.select_list([t])
            return (form % (cols, t, t, c1, t2, c2, t2, w, extra), form % (cols, t, t, c1, t2, c2, t2, w2, extra2),
                    False)
        if kind == 5:  # EXISTS, correlated or not
            t2 = self.r.choice([x for x in sorted(TABLES) if x != t])
            c1 = self.column([t], "integer")[1]
            c2 = self.column([t2], "integer")[1]
            inner = "SELECT %s.%s FROM %s WHERE " % (t2, KEY[t2], t2)
            if self.r.random() < 0.7:
                cond = cond2 = "%s.%s = %s.%s" % (t2, c2, t, c1)
            else:
                cond, cond2 = self.condition2([t2])
            neg = "NOT " if self.r.random() < 0.3 else ""
            head = "SELECT %s FROM %s WHERE %sEXISTS (" % (self.select_list([t]), t, neg)
            return head + inner + cond + ")", head + inner + cond2 + ")", False
        if kind == 7:  # sub-queries over the outer table under an alias, one or two levels deep
            return self.aliased_subquery(t)
        if kind == 8:  # a text COALESCE beside other text columns
            return self.coalesce_beside_texts()
        if kind == 9:  # DISTINCT over an outer join
            source, tables, where, _ = self.outer_join()
            sql = "SELECT DISTINCT %s FROM %s%s" % (self.select_list(tables, self.r.randint(1, 2)), source, where)
            return sql, sql, False
        if kind == 10:  # a column selected twice, also read by an expression or a condition
            return self.duplicated_items()
        if kind == 11:  # string functions with a numeric result in arithmetic
            ts, ns, _ = self.column([t], "string")
            col, key = "%s.%s" % (ts, ns), "%s.%s" % (ts, KEY[ts])
            w, w2 = self.where2([t], 0.5)
            items = "%s + LENGTH(%s), LENGTH(%s) * 2 - %s" % (key, col, col, key)
            items2 = "%s + IFNULL(LENGTH(%s), 0), IFNULL(LENGTH(%s), 0) * 2 - %s" % (key, col, col, key)
            return "SELECT %s, %s FROM %s%s" % (key, items, t, w), "SELECT %s, %s FROM %s%s" % (key, items2, t, w2), False
        if kind == 12:  # ORDER BY over computed texts, the key last
            return self.order_by_texts(t)
        # ORDER BY a unique key with TOP n or TOP n, m.
        key = "%s.%s" % (t, KEY[t])
        desc = " DESC" if self.r.random() < 0.5 else ""
        cols = self.select_list([t])
        n = self.r.randint(0, 5)
        w, w2 = self.where2([t], 0.5)
        if self.r.random() < 0.5:
            m = self.r.randint(1, 5)
            top, limit = "TOP %d, %d " % (n, m), " LIMIT %d OFFSET %d" % (n, m - 1)
        else:
            top, limit = "TOP %d " % n, " LIMIT %d" % n
        base = "FROM %s%s ORDER BY %s%s" % (t, w, key, desc)
        base2 = "FROM %s%s ORDER BY %s%s" % (t, w2, key, desc)
        if kind == 6 and self.r.random() < 0.5:
            return "SELECT %s, %s %s" % (key, cols, base), "SELECT %s, %s %s" % (key, cols, base2), True
        return ("SELECT %s%s, %s %s" % (top, key, cols, base),
                "SELECT %s, %s %s%s" % (key, cols, base2, limit), True)

    def aliased_subquery(self, t):
        key = "%s.%s" % (t, KEY[t])
        x = self.column([t], "integer")[1]
        y = self.column([t], "integer")[1]
        pick = self.r.randrange(3)
        if pick == 0:  # scalar in the select list; the qualifier t names the outer row
            op = self.r.choice(["<=", "=", ">"])
            sql = "SELECT %s, (SELECT COUNT(*) FROM %s x WHERE x.%s %s %s.%s) FROM %s" % (key, t, x, op, t, y, t)
            return sql, sql, False
        if pick == 1:  # EXISTS over the same table aliased
            neg = "NOT " if self.r.random() < 0.3 else ""
            sql = "SELECT %s FROM %s WHERE %sEXISTS (SELECT x.%s FROM %s x WHERE x.%s = %s.%s AND x.%s <> %s)" % (
                key, t, neg, KEY[t], t, x, t, y, KEY[t], key)
            return sql, sql, False
        # two levels: the innermost sub-query reads the outermost row
        t2 = self.r.choice([n for n in sorted(TABLES) if n != t])
        c2 = self.column([t2], "integer")[1]
        neg = "NOT " if self.r.random() < 0.3 else ""
        sql = ("SELECT %s FROM %s WHERE %sEXISTS (SELECT y.%s FROM %s y WHERE y.%s = %s.%s AND "
               "EXISTS (SELECT z.%s FROM %s z WHERE z.%s = y.%s AND z.%s <> %s))") % (
                   key, t, neg, KEY[t2], t2, c2, t, x, KEY[t], t, y, c2, KEY[t], key)
        return sql, sql, False

    def coalesce_beside_texts(self):
        source, tables, where, _ = self.join() if self.r.random() < 0.5 else ("t3", ["t3"], "", False)
        texts = ["%s.%s" % (t, n) for t in tables for n, k in TABLES[t] if k == "string"]
        first = self.r.choice(texts)
        # The alternative is no longer than the column, so that neither engine cuts it.
        alternative = self.r.choice([x for x in texts if x != first] + ["'zz'"])
        if alternative != "'zz'" and text_size(*alternative.split(".")) > text_size(*first.split(".")):
            alternative = "'zz'"
        items = ["COALESCE(%s, %s) AS e" % (first, alternative)] + self.r.sample(texts, len(texts))
        self.r.shuffle(items)
        sql = "SELECT %s FROM %s%s" % (", ".join(items), source, where)
        return sql, sql, False

    def outer_join(self):
        left, right = self.r.sample(sorted(TABLES), 2)
        kind = self.r.choice(["LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN"])
        lk = self.column([left], "integer")[1]
        rk = self.column([right], "integer")[1]
        return ("%s %s %s ON %s.%s = %s.%s" % (left, kind, right, left, lk, right, rk), [left, right], "", True)

    def duplicated_items(self):
        source, tables, where, _ = self.outer_join() if self.r.random() < 0.5 else self.join()[:4]
        t, n, k = self.column(tables)
        col = "%s.%s" % (t, n)
        extra = extra2 = ""
        if k == "string":
            extra, extra2 = ", LENGTH(%s) AS e" % col, ", IFNULL(LENGTH(%s), 0) AS e" % col
        w = where
        if self.r.random() < 0.4:
            cond = "(%s IS %sNULL)" % (col, self.r.choice(["", "NOT "]))
            w = (where + " AND " + cond) if where else " WHERE " + cond
        head = "SELECT %s, %s" % (col, col)
        return head + extra + " FROM " + source + w, head + extra2 + " FROM " + source + w, False

    def order_by_texts(self, t):
        key = "%s.%s" % (t, KEY[t])
        texts = [n for n, k in TABLES[t] if k == "string"]
        s = "%s.%s" % (t, self.r.choice(texts))
        a, b = self.r.sample(LETTERS, 2)
        e1 = "REPLACE(%s, '%s', '%s')" % (s, a, b)
        desc = " DESC" if self.r.random() < 0.5 else ""
        if self.r.random() < 0.2:
            # a sort key wider than an index page: 32 computed texts
            items = ["REPLACE(%s.%s, '%s', '%s') AS e%d" % (t, self.r.choice(texts), self.r.choice(LETTERS),
                                                           self.r.choice(LETTERS), i + 1) for i in range(32)]
            order = ", ".join("%d%s" % (i + 1, " DESC" if self.r.random() < 0.3 else "") for i in range(33))
            sql = "SELECT %s, %s FROM %s ORDER BY %s" % (", ".join(items), key, t, order)
            return sql, sql, True
        sql = "SELECT %s AS e1, %s AS e2, %s FROM %s WHERE %s IS NOT NULL ORDER BY 1%s, 2, 3" % (
            e1, e1, key, t, s, desc)
        return sql, sql, True


def main(argv):
    runner = out = None
    mode = "disk"
    runs = 1
    i = 1
    while i < len(argv):
        if argv[i] in ("--runner", "--out", "--mode", "--runs") and i + 1 < len(argv):
            value = argv[i + 1]
            if argv[i] == "--runner":
                runner = value
            elif argv[i] == "--out":
                out = value
            elif argv[i] == "--runs":
                runs = max(1, int(value))
            else:
                mode = value
            i += 2
        else:
            print(__doc__)
            return 2
    seed = int(os.environ.get("BRV_SQL_SEED", str(int(time.time() * 1000) % 1000000007)))
    size = int(os.environ.get("BRV_SQL_SIZE", "120"))
    result = 0
    for run in range(runs):
        path = out if run == 0 else "%s.%d" % (out, run + 1)
        code = one_run(seed + run, size, path, runner, mode)
        if code != 0 and result == 0:
            result = code
    return result


def one_run(seed, size, out, runner, mode):
    print("sqlite_peer: BRV_SQL_SEED=%d BRV_SQL_SIZE=%d" % (seed, size))
    gen = Gen(random.Random(seed))
    text = ["# Generated by sqlite_peer.py with BRV_SQL_SEED=%d BRV_SQL_SIZE=%d." % (seed, size), ""]
    for name in sorted(TABLES):
        text.append("table %s (%s)" % (name, ", ".join(
            "%s %s" % (c, "string(%d)" % text_size(name, c) if k == "string" else k) for c, k in TABLES[name])))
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
