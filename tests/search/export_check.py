#!/usr/bin/env python3
"""Reads a CSV list and a JSON-lines list with Python's own readers and checks every field
against the expected entries (a tab-separated file of raw values the test wrote): names as
UTF-8 bytes in hex, times as FILETIME integers, converted here with datetime."""
import csv
import datetime
import json
import sys

FIELDS = ["record", "sequence", "in_use", "full_path", "name", "parent_path", "size",
          "allocated_size", "attributes", "si_created", "si_altered", "si_record_changed",
          "si_read", "fn_created", "fn_altered", "fn_record_changed", "fn_read", "kind"]
EPOCH = datetime.datetime(1601, 1, 1)


def iso(filetime):
    if filetime >= 1 << 63:
        return None
    seconds, ticks = divmod(filetime, 10_000_000)
    when = EPOCH + datetime.timedelta(seconds=seconds)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%07dZ" % (
        when.year, when.month, when.day, when.hour, when.minute, when.second, ticks)


def expected_rows(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            v = line.rstrip("\n").split("\t")
            text = [bytes.fromhex(x).decode("utf-8", "replace") for x in v[3:6]]
            has_name = v[17] == "1"
            times = [iso(int(t)) for t in v[9:17]]
            if not has_name:
                times[4:] = [None] * 4
            rows.append({"record": int(v[0]), "sequence": int(v[1]), "in_use": v[2] == "1",
                         "full_path": text[0], "name": text[1], "parent_path": text[2],
                         "size": int(v[6]), "allocated_size": int(v[7]),
                         "attributes": int(v[8]), "times": times, "kind": v[18]})
    return rows


def check(what, got, want, problems):
    if got != want:
        problems.append("%s: got %r, want %r" % (what, got, want))


def main():
    csv_path, json_path, expected_path = sys.argv[1:4]
    want = expected_rows(expected_path)
    problems = []
    with open(csv_path, "rb") as f:
        raw = f.read()
    # Every line ends with CR LF, also inside no field.
    check("csv ends with CR LF", raw.endswith(b"\r\n"), True, problems)
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    check("csv header", rows[0], FIELDS, problems)
    check("csv rows", len(rows) - 1, len(want), problems)
    for i, (row, w) in enumerate(zip(rows[1:], want)):
        got = dict(zip(FIELDS, row))
        check("csv %d fields" % i, len(row), len(FIELDS), problems)
        check("csv %d record" % i, int(got["record"]), w["record"], problems)
        check("csv %d sequence" % i, int(got["sequence"]), w["sequence"], problems)
        check("csv %d in_use" % i, got["in_use"], "true" if w["in_use"] else "false", problems)
        for key in ("full_path", "name", "parent_path", "kind"):
            check("csv %d %s" % (i, key), got[key], w[key], problems)
        check("csv %d size" % i, int(got["size"]), w["size"], problems)
        check("csv %d allocated" % i, int(got["allocated_size"]), w["allocated_size"], problems)
        check("csv %d attributes" % i, got["attributes"], "%08X" % w["attributes"], problems)
        times = [got[k] or None for k in FIELDS[9:17]]
        check("csv %d times" % i, times, w["times"], problems)
    with open(json_path, "rb") as f:
        lines = f.read().split(b"\n")
    check("json ends with LF", lines[-1], b"", problems)
    objects = [json.loads(line.decode("utf-8")) for line in lines[:-1]]
    check("json lines", len(objects), len(want), problems)
    for i, (got, w) in enumerate(zip(objects, want)):
        check("json %d keys" % i, list(got.keys()), FIELDS, problems)
        for key in ("record", "sequence", "in_use", "full_path", "name", "parent_path", "size",
                    "allocated_size", "attributes", "kind"):
            check("json %d %s" % (i, key), got[key], w[key], problems)
            if key in ("record", "size", "attributes"):
                check("json %d %s type" % (i, key), type(got[key]), int, problems)
        check("json %d in_use type" % i, type(got["in_use"]), bool, problems)
        check("json %d times" % i, [got[k] for k in FIELDS[9:17]], w["times"], problems)
    for p in problems:
        print(p)
    print("checked %d entries" % len(want))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
