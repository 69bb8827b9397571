"""Reader of the data-driven SQL test files (README.md) for the Python tools beside it."""
import re


class FileError(Exception):
    pass


class Table:
    def __init__(self, name, columns, line):
        self.name, self.columns, self.line, self.rows = name, columns, line, []


class Record:
    def __init__(self, kind, line):
        self.kind, self.line = kind, line
        self.error_code = 0
        self.rows_affected = 0
        self.ordered = False
        self.differs = ""
        self.params = []  # (name, type, value text)
        self.sql = ""
        self.sqlite_sql = ""
        self.rows = []


TYPES = {"integer", "largeint", "float", "string", "boolean"}


def parse(text, path):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    tables, records = [], []
    at = 0

    def fail(what):
        raise FileError("%s:%d: %s" % (path, at + 1, what))

    def block_end():
        return at >= len(lines) or lines[at].strip() == ""

    def read_sql():
        nonlocal at
        out = []
        while not block_end() and lines[at].strip() not in ("-- sqlite", "----"):
            out.append(lines[at])
            at += 1
        return "\n".join(out)

    while at < len(lines):
        line = lines[at].strip()
        if not line or line.startswith("#"):
            at += 1
            continue
        if line.startswith("table "):
            m = re.match(r"table\s+(\S+)\s*\((.*)\)\s*$", line)
            if not m:
                fail("table needs (columns)")
            columns = []
            for item in re.split(r",(?![^(]*\))", m.group(2)):
                cm = re.match(r"\s*(\S+)\s+(\w+)(?:\((\d+)\))?\s*$", item)
                if not cm or cm.group(2).lower() not in TYPES:
                    fail("bad column \"%s\"" % item.strip())
                columns.append((cm.group(1), cm.group(2).lower(), int(cm.group(3) or 0)))
            table = Table(m.group(1), columns, at + 1)
            at += 1
            while not block_end():
                values = lines[at].split("\t")
                if len(values) != len(columns):
                    fail("row has %d values for %d columns" % (len(values), len(columns)))
                table.rows.append([None if v == "NULL" else v for v in values])
                at += 1
            tables.append(table)
            continue
        header = line
        differs = ""
        if " differs:" in header:
            header, differs = header.split(" differs:", 1)
            differs = differs.strip()
            if not differs:
                fail("\"differs:\" needs a reason")
        words = header.split()
        if words[:2] == ["statement", "ok"] and len(words) == 2:
            record = Record("ok", at + 1)
        elif words[:2] == ["statement", "error"] and len(words) == 3 and words[2].isdigit():
            record = Record("error", at + 1)
            record.error_code = int(words[2])
        elif words[:2] == ["statement", "count"] and len(words) == 3 and words[2].isdigit():
            record = Record("count", at + 1)
            record.rows_affected = int(words[2])
        elif words[:1] == ["query"] and len(words) == 2 and words[1] in ("sorted", "ordered"):
            record = Record("query", at + 1)
            record.ordered = words[1] == "ordered"
        else:
            fail("unknown record \"%s\"" % line)
        record.differs = differs
        at += 1
        while not block_end() and lines[at].strip().startswith("param "):
            parts = lines[at].strip().split(None, 3)
            if len(parts) < 3 or parts[2] not in ("integer", "float", "string", "null"):
                fail("bad param")
            record.params.append((parts[1], parts[2], parts[3] if len(parts) > 3 else ""))
            at += 1
        record.sql = read_sql()
        if not record.sql:
            fail("record without SQL")
        if not block_end() and lines[at].strip() == "-- sqlite":
            at += 1
            record.sqlite_sql = read_sql()
        if record.kind == "query":
            if block_end() or lines[at].strip() != "----":
                fail("query needs \"----\" before its rows")
            at += 1
            while not block_end():
                record.rows.append(lines[at])
                at += 1
        elif not block_end():
            fail("a statement has no rows")
        records.append(record)
    return tables, records


def load(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), path)


def format_value(v):
    """The runner's canonical text of a value."""
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "%.15g" % v
    if isinstance(v, bytes):
        return v.hex()
    return str(v)


def format_row(row):
    return "\t".join(format_value(v) for v in row)
