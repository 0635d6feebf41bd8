#!/usr/bin/env python3
"""Turns sleuthkit's listings of an NTFS volume into the table the reader's tests compare with.

Usage: sleuthkit_oracle.py PREFIX [PREFIX...]
Reads PREFIX.istat.txt (istat of every record number, each after a line "==== RECORD n ====",
made with TZ=UTC) and PREFIX.fls.txt (fls -r -p), writes PREFIX.oracle.tsv.
`sleuthkit_oracle.py --self-test` checks the time conversion alone.

PREFIX.oracle.tsv: UTF-8, tab-separated, one header line, then one line per record that istat
reports as allocated ("Allocated File" / "Allocated Directory"), in record order. Columns:

  record     the record number (index into $MFT)
  allocated  always 1 (records not in use are left out)
  base       for an extension record, the record whose $ATTRIBUTE_LIST names it: istat's
             "Base File Record:" line, or, where istat prints none (it omits the line when the
             base is record 0, as for $MFT's own extension records), the allocated record whose
             $ATTRIBUTE_LIST lists this record; the record's own number otherwise
  parents    the parent folder record numbers (lower 48 bits of the file reference) of every
             $FILE_NAME attribute istat shows for the record, distinct, ascending, joined by ",".
             For a base record with an $ATTRIBUTE_LIST istat merges in the $FILE_NAME
             attributes held in its extension records; an extension record shows only its own.
             DOS (8.3) names count too. Empty when the record has no $FILE_NAME.
  names      the last path component of every fls line for this record number, distinct, sorted
             by code point, joined by "/". fls lists each hard link, lists long names but not
             their DOS short names, and never lists the root folder (record 5 has no names here).
             A named stream ("file:stream") counts as its file's name. Lines fls marks as deleted
             ("*") and its virtual $OrphanFiles entries are skipped, and so is anything fls
             lists for an extension record (it shows the record holding $MFT's moved $FILE_NAME
             as a file "$MFT" of its own): extension records have no names here.
  created    $STANDARD_INFORMATION creation time as a FILETIME (100 ns units since
  modified   1601-01-01 UTC), last-write time,
  accessed   and last-access time; empty when there is no $STANDARD_INFORMATION. istat keeps
             seconds as 32-bit Unix time, so only FILETIMEs from 1970-01-01 to 2106-02-07 come
             through it unchanged; the fixtures hold no others except 0, which mkntfs leaves in
             $MFT's own record and istat shows wrapped round as 2076-11-29 08:54:34.000000000:
             that exact text is read as 0. istat's "0000-00-00 00:00:00" (Unix time 0, the
             sub-second part not shown) is left empty.
  data_size  the size of the first $DATA attribute in istat's attribute list (named or not):
             the value size of a resident one, the "size:" (real size) of a non-resident one;
             empty when the record shows no $DATA, and empty for extension records: NTFS keeps
             the sizes only in the extent that starts at VCN 0, and for a later extent istat
             shows a size worked out from its VCN range instead of the zero on disk
  si_flags   $STANDARD_INFORMATION file attribute flags, 8 hex digits (e.g. 00000020)
  fn_flags   the flags of all $FILE_NAME attributes istat shows, OR-ed, 8 hex digits
             (directories carry 10000000); empty when there is no $FILE_NAME
  is_dir     1 when istat says "Allocated Directory", else 0
"""

import os
import re
import sys

FILETIME_UNIX_EPOCH = 116444736000000000  # 1970-01-01 in 100 ns units since 1601-01-01
DAYS_1601_TO_1970 = 134774

# File attribute flags as istat names them. $STANDARD_INFORMATION and $FILE_NAME print the same
# bits, except that $FILE_NAME says "Temp" where $STANDARD_INFORMATION says "Temporary" and adds
# the directory and index-view bits.
SI_FLAGS = {
    "Read Only": 0x1,
    "Hidden": 0x2,
    "System": 0x4,
    "Archive": 0x20,
    "Device": 0x40,
    "Normal": 0x80,
    "Temporary": 0x100,
    "Sparse": 0x200,
    "Reparse Point": 0x400,
    "Compressed": 0x800,
    "Offline": 0x1000,
    "Not Content Indexed": 0x2000,
    "Encrypted": 0x4000,
}
FN_FLAGS = dict(SI_FLAGS)
FN_FLAGS.update({"Temp": 0x100, "Directory": 0x10000000, "Index View": 0x20000000})

COLUMNS = ["record", "allocated", "base", "parents", "names", "created", "modified",
           "accessed", "data_size", "si_flags", "fn_flags", "is_dir"]


class OracleError(Exception):
    pass


def days_from_civil(y, m, d):
    """Days since 1970-01-01 of a proleptic Gregorian date (exact integer arithmetic)."""
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def civil_from_days(z):
    z += 719468
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + (3 if mp < 10 else -9)
    return y + (m <= 2), m, d


# What istat prints for FILETIME 0: (0 - FILETIME_UNIX_EPOCH) / 10^7 in 64-bit unsigned
# arithmetic, cut to 32 bits, is 3373865674 s after 1970, with no sub-second part.
ISTAT_FILETIME_ZERO = "2076-11-29 08:54:34.000000000 (UTC)"

TIME_RE = re.compile(r"^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{9}) \(UTC\)$")


def filetime_from_istat(text):
    """'2024-01-15 09:30:00.123456700 (UTC)' -> FILETIME; None for istat's zero time."""
    text = text.strip()
    if text.startswith("0000-00-00 00:00:00"):
        return None
    if text == ISTAT_FILETIME_ZERO:
        return 0
    m = TIME_RE.match(text)
    if not m:
        raise OracleError("unexpected time %r (istat must run with TZ=UTC)" % text)
    y, mo, d, h, mi, s, ns = (int(g) for g in m.groups())
    if ns % 100:
        raise OracleError("time %r is finer than 100 ns" % text)
    seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s
    return FILETIME_UNIX_EPOCH + seconds * 10000000 + ns // 100


def istat_from_filetime(ft):
    """The inverse, formatted as istat prints it (for the round-trip check)."""
    ticks = ft - FILETIME_UNIX_EPOCH
    seconds, rest = divmod(ticks, 10000000)
    days, sod = divmod(seconds, 86400)
    y, mo, d = civil_from_days(days)
    return "%04d-%02d-%02d %02d:%02d:%02d.%09d (UTC)" % (
        y, mo, d, sod // 3600, sod // 60 % 60, sod % 60, rest * 100)


def self_test():
    # Fixed pairs: the first is the fixtures' base time (2024-01-15 09:30:00 UTC), the others
    # hit 100 ns digits, a leap day and the ends of what istat can show.
    known = [
        ("2024-01-15 09:30:00.000000000 (UTC)", 133497846000000000),
        ("2024-01-15 09:30:00.000000100 (UTC)", 133497846000000001),
        ("2024-02-29 23:59:59.999999900 (UTC)", 133537247999999999),
        ("1970-01-01 00:00:01.000000000 (UTC)", 116444736010000000),
        ("2106-02-07 06:28:15.000000000 (UTC)", 159394408950000000),
        ("2001-09-09 01:46:40.123456700 (UTC)", 126444736001234567),
    ]
    for text, ft in known:
        got = filetime_from_istat(text)
        if got != ft:
            raise OracleError("time conversion: %s gave %d, expected %d" % (text, got, ft))
        if istat_from_filetime(ft) != text:
            raise OracleError("time conversion: %d gave %s, expected %s"
                              % (ft, istat_from_filetime(ft), text))
    for ft in range(133497846000000000, 133497846000000000 + 3 * 864000000000, 777777777):
        if filetime_from_istat(istat_from_filetime(ft)) != ft:
            raise OracleError("time conversion does not round-trip at %d" % ft)
    wrapped = ((0 - FILETIME_UNIX_EPOCH) % 2**64 // 10000000) % 2**32
    if istat_from_filetime(FILETIME_UNIX_EPOCH + wrapped * 10000000) != ISTAT_FILETIME_ZERO:
        raise OracleError("istat's text for FILETIME 0 is computed wrongly")
    if days_from_civil(1601, 1, 1) != -DAYS_1601_TO_1970:
        raise OracleError("calendar arithmetic is off")


def parse_flags(text, table, where):
    value = 0
    text = text.strip()
    if not text:
        return 0
    for name in text.split(", "):
        if name not in table:
            raise OracleError("unknown flag name %r in %s" % (name, where))
        value |= table[name]
    return value


class Record:
    def __init__(self, number):
        self.number = number
        self.allocated = False
        self.is_dir = False
        self.base = None
        self.si_flags = None
        self.times = {}
        self.fn_flags = None
        self.fn_names = []
        self.parents = set()
        self.data_size = None
        self.listed_extents = set()  # records named by this record's $ATTRIBUTE_LIST


SECTION_RE = re.compile(r"^(\$\w+) Attribute Values:$")
DATA_RE = re.compile(r"^Type: \$DATA \(128-\d+\)\s+Name: .*?\s+(Resident|Non-Resident)[^\n]*?"
                     r"\s+size: (\d+)")


def parse_istat(path):
    records = {}
    current = None
    section = None
    with open(path, encoding="utf-8") as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            where = "%s:%d" % (path, line_no)
            m = re.match(r"^==== RECORD (\d+) ====$", line)
            if m:
                current = Record(int(m.group(1)))
                if current.number in records:
                    raise OracleError("record %d listed twice (%s)" % (current.number, where))
                records[current.number] = current
                section = "header"
                continue
            if current is None:
                raise OracleError("text before the first record marker (%s)" % where)
            m = SECTION_RE.match(line)
            if m:
                section = m.group(1)
                if section == "$FILE_NAME" and current.fn_flags is None:
                    current.fn_flags = 0
                continue
            if line == "Attributes: ":
                section = "attributes"
                continue
            if section == "header":
                m = re.match(r"^(Not )?Allocated (File|Directory)$", line)
                if m:
                    current.allocated = m.group(1) is None
                    current.is_dir = m.group(2) == "Directory"
                m = re.match(r"^Base File Record: (\d+)$", line)
                if m:
                    current.base = int(m.group(1))
            elif section == "$STANDARD_INFORMATION":
                if line.startswith("Flags:"):
                    current.si_flags = parse_flags(line[len("Flags:"):], SI_FLAGS, where)
                for label, key in (("Created:", "created"), ("File Modified:", "modified"),
                                   ("Accessed:", "accessed")):
                    if line.startswith(label + "\t"):
                        current.times[key] = filetime_from_istat(line[len(label) + 1:])
            elif section == "$FILE_NAME":
                if line.startswith("Flags:"):
                    current.fn_flags |= parse_flags(line[len("Flags:"):], FN_FLAGS, where)
                elif line.startswith("Name: "):
                    current.fn_names.append(line[len("Name: "):])
                else:
                    m = re.match(r"^Parent MFT Entry: (\d+) \tSequence: \d+$", line)
                    if m:
                        current.parents.add(int(m.group(1)) & 0xFFFFFFFFFFFF)
            elif section == "$ATTRIBUTE_LIST":
                m = re.match(r"^Type: \d+-\d+ \tMFT Entry: (\d+) \tVCN: \d+$", line)
                if m:
                    current.listed_extents.add(int(m.group(1)))
            elif section == "attributes":
                m = DATA_RE.match(line)
                if m and current.data_size is None:
                    current.data_size = int(m.group(2))
    resolve_bases(records)
    return records


def resolve_bases(records):
    """Gives extension records whose base istat did not print the base that lists them."""
    listed_by = {}
    for number, rec in records.items():
        if not rec.allocated:
            continue
        for ext in rec.listed_extents:
            if ext == number:
                continue
            if ext in listed_by and listed_by[ext] != number:
                raise OracleError("records %d and %d both list record %d in their attribute lists"
                                  % (listed_by[ext], number, ext))
            listed_by[ext] = number
    for ext, base in listed_by.items():
        rec = records.get(ext)
        if rec is None or not rec.allocated:
            raise OracleError("record %d lists record %d, which is not in use" % (base, ext))
        if rec.base is None:
            rec.base = base
        elif rec.base != base:
            raise OracleError("record %d: istat says base %d, the attribute list of %d names it"
                              % (ext, rec.base, base))


def is_extension(rec):
    return rec.base is not None and rec.base != rec.number


FLS_RE = re.compile(r"^(\S)/(\S) (\* )?(\d+)(?:-\d+-\d+)?(\(realloc\))?:\t(.*)$")


def parse_fls(path, records):
    """Record number -> set of names from fls -r -p."""
    names = {}
    with open(path, encoding="utf-8") as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line:
                continue
            m = FLS_RE.match(line)
            if not m:
                raise OracleError("unexpected fls line %s:%d: %r" % (path, line_no, line))
            kind, deleted, number, full = m.group(1), m.group(3), int(m.group(4)), m.group(6)
            if deleted or kind == "V" or full.startswith("$OrphanFiles"):
                continue
            name = full.rsplit("/", 1)[-1]
            rec = records.get(number)
            if rec is None:
                raise OracleError("fls names record %d, which istat did not list" % number)
            if is_extension(rec):
                continue
            if name not in rec.fn_names:
                # A named stream: fls writes "file:stream".
                stem = name.rsplit(":", 1)[0]
                if ":" in name and stem in rec.fn_names:
                    name = stem
                else:
                    raise OracleError("fls name %r of record %d is none of istat's names %r"
                                      % (name, number, rec.fn_names))
            names.setdefault(number, set()).add(name)
    return names


def hex8(value):
    return "" if value is None else "%08x" % value


def blank(value):
    return "" if value is None else str(value)


def make_oracle(prefix):
    records = parse_istat(prefix + ".istat.txt")
    names = parse_fls(prefix + ".fls.txt", records)
    rows = []
    for number in sorted(records):
        rec = records[number]
        if not rec.allocated:
            continue
        rows.append([
            str(number),
            "1",
            str(rec.base if rec.base is not None else number),
            ",".join(str(p) for p in sorted(rec.parents)),
            "/".join(sorted(names.get(number, ()))),
            blank(rec.times.get("created")),
            blank(rec.times.get("modified")),
            blank(rec.times.get("accessed")),
            "" if is_extension(rec) else blank(rec.data_size),
            hex8(rec.si_flags),
            hex8(rec.fn_flags),
            "1" if rec.is_dir else "0",
        ])
    for number in names:
        if not records[number].allocated:
            raise OracleError("fls lists record %d as in use but istat does not" % number)
    tmp = prefix + ".oracle.tsv.tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    os.replace(tmp, prefix + ".oracle.tsv")
    return len(rows)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        self_test()
        if argv[1:] == ["--self-test"]:
            print("time conversion: ok")
            return 0
        for prefix in argv[1:]:
            make_oracle(prefix)
    except (OracleError, OSError) as e:
        print("sleuthkit_oracle.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
