#!/usr/bin/env python3
"""Runs the fixtures and records of SQL test files in SQLite (Python's sqlite3), as a peer.

    check_sqlite.py [--docs docs/SQL.md] FILE...

Each record runs in its SQLite form (the "-- sqlite" text when given, else the record's own): a query
must give the file's rows (as a multiset, or in order for "query ordered"), "statement ok" must succeed,
"statement error" must fail and "statement count N" must succeed having changed N rows (SQLite's
total_changes across the script). A record marked "differs: REASON" is skipped with its reason, but
SQLite must still answer it otherwise (a stale mark fails) and the reason must be listed in the docs
file. Prints each failure and a closing count line; exits 1 on any failure.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sqltestfile  # noqa: E402

SQLITE_TYPES = {"integer": "INTEGER", "largeint": "INTEGER", "float": "REAL", "string": "TEXT",
                "boolean": "INTEGER"}


def typed(kind, text):
    if text is None:
        return None
    if kind in ("integer", "largeint"):
        return int(text)
    if kind == "float":
        return float(text)
    if kind == "boolean":
        return 1 if text == "1" else 0
    return text


def make_tables(con, tables):
    for t in tables:
        con.execute("CREATE TABLE %s (%s)" % (t.name, ", ".join(
            "%s %s" % (name, SQLITE_TYPES[kind]) for name, kind, _ in t.columns)))
        marks = ", ".join("?" for _ in t.columns)
        for row in t.rows:
            con.execute("INSERT INTO %s VALUES (%s)" % (t.name, marks),
                        [typed(kind, v) for (_, kind, _), v in zip(t.columns, row)])


def param_values(record):
    values = {}
    for name, kind, text in record.params:
        values[name] = None if kind == "null" else typed(kind, text) if kind != "string" else text
    return values


def run(con, record):
    """SQLite's answer to a record: ("rows", [text rows]), ("count", changed rows) or ("error", message)."""
    sql = record.sqlite_sql or record.sql
    try:
        before = con.total_changes
        if record.kind == "query" or record.params:
            rows = con.execute(sql, param_values(record)).fetchall()
        else:
            con.executescript(sql)
            rows = []
        if record.kind == "count":
            return "count", con.total_changes - before
        return "rows", [sqltestfile.format_row(r) for r in rows]
    except (sqlite3.Error, sqlite3.Warning) as e:
        return "error", str(e)


def agrees(record, answer):
    kind, value = answer
    if record.kind == "ok":
        return kind == "rows"
    if record.kind == "error":
        return kind == "error"
    if record.kind == "count":
        return kind == "count" and value == record.rows_affected
    if kind != "rows":
        return False
    if record.ordered:
        return value == record.rows
    return sorted(value) == sorted(record.rows)


def check_file(path, docs_text):
    tables, records = sqltestfile.load(path)
    con = sqlite3.connect(":memory:", isolation_level=None)
    make_tables(con, tables)
    passed = failed = skipped = 0
    name = os.path.basename(path)
    for r in records:
        answer = run(con, r)
        ok = agrees(r, answer)
        if r.differs:
            problems = []
            if ok:
                problems.append("marked \"differs\" but SQLite agrees")
            if docs_text is not None and r.differs not in docs_text:
                problems.append("the reason is not listed in the docs file")
            if problems:
                failed += 1
                print("FAIL %s:%d: %s\n  reason: %s" % (path, r.line, "; ".join(problems), r.differs))
            else:
                skipped += 1
                print("skip %s:%d: %s" % (name, r.line, r.differs))
            continue
        if ok:
            passed += 1
            continue
        failed += 1
        kind, value = answer
        if kind == "error":
            got = value
        elif kind == "count":
            got = "%d changed rows" % value
        else:
            got = "\n    ".join(value) or "(no rows)"
        print("FAIL %s:%d (%s): SQLite gave %s:\n    %s\n  sql: %s" % (
            path, r.line, r.kind, kind, got, r.sqlite_sql or r.sql))
        if r.kind == "query":
            print("  expected:\n    " + ("\n    ".join(r.rows) or "(no rows)"))
    con.close()
    return passed, failed, skipped


def main(argv):
    docs_text = None
    files = []
    i = 1
    while i < len(argv):
        if argv[i] == "--docs":
            with open(argv[i + 1], encoding="utf-8") as f:
                docs_text = f.read()
            i += 2
        else:
            files.append(argv[i])
            i += 1
    if not files:
        print(__doc__)
        return 2
    totals = [0, 0, 0]
    for path in files:
        try:
            for k, n in enumerate(check_file(path, docs_text)):
                totals[k] += n
        except sqltestfile.FileError as e:
            print("FAIL %s" % e)
            totals[1] += 1
    print("%d passed, %d failed, %d skipped" % tuple(totals))
    return 1 if totals[1] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
