"""Independent three-valued reference for comparisons with ANY / SOME / ALL over a list of values,
written from the SQL standard's rules (SQLite has no quantified comparisons).

Input file: lines "x|op|quantifier|values": x an integer or "~" (NULL), op one of = <> > < >= <=,
quantifier ANY or ALL, optionally preceded by "NOT " (the negation of the whole comparison), values comma-separated integers or "~" (may be empty).
Output, one line per input line: the value (T, F or N for NULL), a space, and the outcome as a
search condition (T or F: NULL does not satisfy a condition).
"""
import sys

OPS = {
    "=": lambda a, b: a == b,
    "<>": lambda a, b: a != b,
    ">": lambda a, b: a > b,
    "<": lambda a, b: a < b,
    ">=": lambda a, b: a >= b,
    "<=": lambda a, b: a <= b,
}


def compare(x, op, v):
    if x is None or v is None:
        return None
    return OPS[op](x, v)


def quantified(x, op, quantifier, values):
    outcomes = [compare(x, op, v) for v in values]
    if quantifier == "ANY":
        if any(o is True for o in outcomes):
            return True
        return None if any(o is None for o in outcomes) else False
    if any(o is False for o in outcomes):
        return False
    return None if any(o is None for o in outcomes) else True


def parse(text):
    return None if text == "~" else int(text)


def main():
    out = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            x, op, quantifier, values = line.split("|")
            items = [parse(v) for v in values.split(",")] if values else []
            negated = quantifier.startswith("NOT ")
            r = quantified(parse(x), op, quantifier[4:] if negated else quantifier, items)
            if negated and r is not None:
                r = not r
            value = "N" if r is None else ("T" if r else "F")
            out.append(value + " " + ("T" if r is True else "F"))
    print("\n".join(out))


main()
