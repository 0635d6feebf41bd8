#!/usr/bin/env python3
"""burrowfind-cli find --format csv|json on a fixture volume, read back with Python's csv and
json modules and checked field by field against the table of `index --dump`; then a full
disk must fail with the destination named and exit status 1, a closed standard output
quietly with the status of SIGPIPE; `scan` and `index --dump` too."""
import csv
import datetime
import io
import json
import os
import subprocess
import sys
import tempfile

CLI, IMAGE = sys.argv[1:3]
EPOCH = datetime.datetime(1601, 1, 1)
problems = []


def iso(filetime):
    seconds, ticks = divmod(filetime, 10_000_000)
    when = EPOCH + datetime.timedelta(seconds=seconds)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + ".%07dZ" % ticks


def run(*args, stdout=subprocess.PIPE):
    return subprocess.run([CLI, *args], stdout=stdout, stderr=subprocess.PIPE, env=ENV)


def check(what, got, want):
    if got != want:
        problems.append("%s: got %r, want %r" % (what, got, want))


with tempfile.TemporaryDirectory() as cache:
    ENV = dict(os.environ, XDG_CACHE_HOME=cache, LC_ALL="C.UTF-8", TZ="UTC")
    dump = run("index", IMAGE, "--dump")
    check("index --dump exit", dump.returncode, 0)
    lines = dump.stdout.decode("utf-8").split("\n")
    table = []
    for line in lines:
        if line.startswith("NameOrder:"):
            name_order = [int(x) for x in line.split()[1:]]
            break
        table.append(line.split("\t"))
    listed = {}
    for i in name_order:
        row = table[i]
        listed["C:" + row[11]] = row

    csv_run = run("find", IMAGE, "*", "--format", "csv")
    json_run = run("find", IMAGE, "*", "--format", "json")
    check("csv exit", csv_run.returncode, 0)
    check("json exit", json_run.returncode, 0)
    rows = list(csv.DictReader(io.StringIO(csv_run.stdout.decode("utf-8"), newline=""),
                               strict=True))
    objects = [json.loads(l) for l in json_run.stdout.decode("utf-8").splitlines()]
    check("csv rows", len(rows), len(name_order))
    check("json lines", len(objects), len(name_order))
    for kind, entries in (("csv", rows), ("json", objects)):
        seen = set()
        for e in entries:
            path = e["full_path"]
            seen.add(path)
            row = listed.get(path)
            if row is None:
                problems.append("%s: %r is not in the table" % (kind, path))
                continue
            number = (lambda v: int(v)) if kind == "csv" else (lambda v: v)
            check("%s %s record" % (kind, path), number(e["record"]), int(row[1]))
            check("%s %s name" % (kind, path), e["name"], row[10])
            check("%s %s parent" % (kind, path), e["parent_path"] + e["name"], path)
            check("%s %s size" % (kind, path), number(e["size"]), int(row[5]))
            check("%s %s allocated" % (kind, path), number(e["allocated_size"]), int(row[6]))
            attributes = int(e["attributes"], 16) if kind == "csv" else e["attributes"]
            check("%s %s attributes" % (kind, path), attributes, int(row[4], 16))
            for key, field in (("si_created", 7), ("si_altered", 8), ("si_read", 9)):
                check("%s %s %s" % (kind, path, key), e[key], iso(int(row[field])))
            check("%s %s in_use" % (kind, path), e["in_use"], "true" if kind == "csv" else True)
        check("%s paths" % kind, seen, set(listed))

    for fmt in ("semicolon", "csv", "json", "body"):
        full = run("find", IMAGE, "*", "--format", fmt, "--output", "/dev/full")
        check("%s /dev/full exit" % fmt, full.returncode, 1)
        check("%s /dev/full named" % fmt, b"/dev/full" in full.stderr, True)
        read_end, write_end = os.pipe()
        os.close(read_end)
        closed = run("find", IMAGE, "*", "--format", fmt, stdout=write_end)
        os.close(write_end)
        # A reader that went away: no message, the status of a program ended by SIGPIPE.
        check("%s closed pipe exit" % fmt, closed.returncode, 141)
        # (the steps of the index build still go to standard error)
        check("%s closed pipe quiet" % fmt,
              [l for l in closed.stderr.split(b"\n") if b"burrowfind-cli:" in l or b"found" in l],
              [])
        # ... but one that a named file leads to keeps its message.
        read_end, write_end = os.pipe()
        os.close(read_end)
        named = run("find", IMAGE, "*", "--format", fmt, "--output", "/dev/stdout",
                    stdout=write_end)
        os.close(write_end)
        check("%s closed pipe by name exit" % fmt, named.returncode, 1)
        check("%s closed pipe by name named" % fmt, b"/dev/stdout" in named.stderr, True)
        # A full disk behind standard output is an error to tell.
        with open("/dev/full", "wb") as full_out:
            full_std = run("find", IMAGE, "*", "--format", fmt, stdout=full_out)
        check("%s stdout /dev/full exit" % fmt, full_std.returncode, 1)
        check("%s stdout /dev/full named" % fmt,
              b"cannot write standard output" in full_std.stderr, True)

    # The records a cold run gathers in its scan's walk are those a warm run reads from the
    # volume after loading the cache file.
    for fmt in ("csv", "json", "body"):
        cold = run("find", IMAGE, "*", "--reindex", "--deleted", "--streams", "--format", fmt)
        warm = run("find", IMAGE, "*", "--deleted", "--streams", "--format", fmt)
        check("%s cold exit" % fmt, cold.returncode, 0)
        check("%s cold and warm" % fmt, cold.stdout == warm.stdout and len(warm.stdout) > 0, True)
    cold = run("index", IMAGE, "--reindex", "--dump", "--deleted", "--streams")
    warm = run("index", IMAGE, "--dump", "--deleted", "--streams")
    check("index --dump cold and warm", cold.stdout == warm.stdout and cold.returncode == 0, True)

    # The table of `scan` and the dump of `index` end the same way: quietly for a reader that
    # went away, with a message for a full disk.
    for command in (("scan", IMAGE), ("scan", IMAGE, "--deleted", "--streams"),
                    ("index", IMAGE, "--dump"), ("index", IMAGE, "--dump", "--deleted")):
        what = " ".join(command[:1] + command[2:])
        read_end, write_end = os.pipe()
        os.close(read_end)
        closed = run(*command, stdout=write_end)
        os.close(write_end)
        check("%s closed pipe exit" % what, closed.returncode, 141)
        check("%s closed pipe quiet" % what, b"burrowfind-cli:" in closed.stderr, False)
        with open("/dev/full", "wb") as full_out:
            full_std = run(*command, stdout=full_out)
        check("%s stdout /dev/full exit" % what, full_std.returncode, 1)
        check("%s stdout /dev/full told" % what, b"cannot write the " in full_std.stderr, True)

for p in problems:
    print(p)
print("checked %d entries" % len(name_order))
sys.exit(1 if problems else 0)
