#!/usr/bin/env python3
"""Lists every stream of every file of one NTFS volume with the size and CRC-32 of its bytes as
sleuthkit's icat (or, for volumes sleuthkit cannot read, ntfs-3g's ntfscat) gives them: the table
the content reader's tests compare with.

Usage: content_oracle.py [--ntfs-3g] [--offset SECTORS] IMAGE NAME OUT.tsv
  --ntfs-3g   read with ntfsinfo/ntfscat instead of istat/icat (clusters above 64 KiB);
              IMAGE must then be the volume itself, not a disk
  --offset    the volume's first sector in a disk image (istat/icat -o)
Writes OUT.tsv: UTF-8, tab-separated, a header line, then one line per $DATA attribute (the
unnamed one and every named stream) of every base record in use, in record order:

  volume     NAME, as given
  record     the base record number
  stream     the stream's name, empty for the unnamed $DATA
  size       the data size the record gives
  crc32      zlib's CRC-32 of the oracle's output, 8 hex digits; empty unless status is ok
  storage    how the data is kept: resident, or nonresident with ",compressed", ",sparse" and
             ",encrypted" as the attribute's flags say
  extents    runs that hold clusters, counted from istat's cluster list (a run ends where the
             next cluster is not the one after it on the disk); empty from ntfs-3g
  attrlist   1 when the record has an $ATTRIBUTE_LIST (its attributes may lie in extension
             records), else 0
  status     ok: the oracle's output is the data, size bytes long;
             ok-usn: from ntfscat, which gives $MFT and $MFTMirr with the update sequence
             fixups applied, as it reads records; crc32 is of its output with each record's
             update sequence number put back at the end of every 512 bytes, as on the disk;
             ok-ntfscat: icat failed or gave other than size bytes (it gives nothing for
             $BadClus:$Bad, a volume-long sparse stream), ntfscat gave size bytes, and crc32
             is of those;
             encrypted: the oracle gives the stored ciphertext, which a reader must refuse;
             oracle-failed: the oracle itself failed or gave other than size bytes (its exit
             status and output length follow after a colon); nothing to compare
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import zlib

DATA_LINE = re.compile(
    r"^Type: \$DATA \(128-(\d+)\)\s+Name: (.*?)\s+(Resident|Non-Resident)([^ ]*)?.*?size: (\d+)")
COLUMNS = ["volume", "record", "stream", "size", "crc32", "storage", "extents", "attrlist",
           "status"]


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class Sleuthkit:
    def __init__(self, image, offset):
        self.image = image
        self.off = ["-o", str(offset)] if offset else []

    def record_count(self):
        fsstat = run(["fsstat"] + self.off + [self.image]).stdout.decode()
        record_size = int(re.search(r"^Size of MFT Entries: (\d+)", fsstat, re.M).group(1))
        istat = run(["istat"] + self.off + [self.image, "0"]).stdout.decode()
        mft_size = int(re.search(r"^Type: \$DATA \(128-\d+\).*?size: (\d+)", istat, re.M).group(1))
        return mft_size // record_size

    def describe(self, record):
        """(in use and a base record, has an attribute list, records it names, streams)."""
        out = run(["istat"] + self.off + [self.image, str(record)])
        text = out.stdout.decode("utf-8", "replace")
        if out.returncode != 0 or not re.search(r"^Allocated (File|Directory)", text, re.M):
            return False, False, set(), []
        if re.search(r"^Base File Record: ", text, re.M):
            return False, False, set(), []
        named = {int(m.group(1)) for m in re.finditer(r"^Type: \d+-\d+\s+MFT Entry: (\d+)", text, re.M)}
        attrlist = bool(re.search(r"^Type: \$ATTRIBUTE_LIST", text, re.M))
        streams = []
        lines = text.split("\n")
        for i, line in enumerate(lines):
            m = DATA_LINE.match(line)
            if not m:
                continue
            ident, name, kind, size = m.group(1), m.group(2), m.group(3), int(m.group(5))
            flags = line.split(kind, 1)[1].split("size:")[0]
            storage = ["resident" if kind == "Resident" else "nonresident"]
            for flag in ("Compressed", "Sparse", "Encrypted"):
                if flag in flags:
                    storage.append(flag.lower())
            extents = 0
            if kind == "Non-Resident":
                prev = None
                for cl in lines[i + 1:]:
                    if not re.match(r"^[0-9 ]+$", cl):
                        break
                    for c in map(int, cl.split()):
                        # istat shows a sparse cluster as 0, which is also the first
                        # cluster of the volume ($Boot's) where nothing is sparse.
                        hole = c == 0 and len(storage) > 1
                        if not hole and (prev is None or c != prev + 1):
                            extents += 1
                        prev = c
            streams.append(("" if name == "N/A" else name, "128-" + ident, size,
                            ",".join(storage), str(extents)))
        return True, attrlist, named - {record}, streams

    def cat(self, record, ident):
        return run(["icat"] + self.off + [self.image, "%d-%s" % (record, ident)])

    def volume(self):
        """The volume alone, for ntfscat, which cannot start at an offset."""
        if not self.off:
            return self.image
        cut = self.image + ".volume-at-%s" % self.off[1]
        if not os.path.exists(cut):
            subprocess.run(["dd", "if=" + self.image, "of=" + cut, "bs=512", "skip=" + self.off[1],
                            "conv=sparse", "status=none"], check=True)
        return cut


class Ntfs3g:
    def __init__(self, image):
        self.image = image

    def volume(self):
        return self.image

    def record_count(self):
        volume = run(["ntfsinfo", "-m", self.image]).stdout.decode()
        self.record_size = int(re.search(r"MFT Record Size:\s+(\d+)", volume).group(1))
        info = run(["ntfsinfo", "-i", "0", self.image]).stdout.decode()
        data = info.split("Dumping attribute $DATA (0x80)")[1]
        return int(re.search(r"Data size:\s+(\d+)", data).group(1)) // self.record_size

    def describe(self, record):
        out = run(["ntfsinfo", "-i", str(record), self.image])
        text = out.stdout.decode("utf-8", "replace")
        if out.returncode != 0 or not re.search(r"MFT Record Flags:\s+IN_USE", text):
            return False, False, set(), []
        attrlist = "Dumping attribute $ATTRIBUTE_LIST" in text
        streams = []
        for block in text.split("Dumping attribute ")[1:]:
            if not block.startswith("$DATA (0x80)"):
                continue
            name = re.search(r"Attribute name:\s+'(.*)'", block)
            resident = re.search(r"Resident:\s+(\w+)", block).group(1) == "Yes"
            flags = int(re.search(r"Attribute flags:\s+0x([0-9a-f]+)", block).group(1), 16)
            size = int(re.search(r"Data size:\s+(\d+)", block).group(1))
            storage = ["resident" if resident else "nonresident"]
            for bit, flag in ((0x0001, "compressed"), (0x8000, "sparse"), (0x4000, "encrypted")):
                if flags & bit:
                    storage.append(flag)
            streams.append((name.group(1) if name else "", name.group(1) if name else "",
                            size, ",".join(storage), ""))
        return True, attrlist, set(), streams

    def cat(self, record, stream):
        return ntfscat(self.image, record, stream)


def restore_usns(data, record_size):
    """The records as they lie on the disk: ntfscat hands $MFT and $MFTMirr over with the last two
    bytes of each 512 restored from the update sequence array; puts the sequence number back."""
    out = bytearray(data)
    for at in range(0, len(out) - record_size + 1, record_size):
        if out[at:at + 4] != b"FILE":
            continue
        usa = int.from_bytes(out[at + 4:at + 6], "little")
        count = int.from_bytes(out[at + 6:at + 8], "little")
        usn = out[at + usa:at + usa + 2]
        for i in range(1, count):
            out[at + i * 512 - 2:at + i * 512] = usn
    return bytes(out)


def ntfscat(volume, record, stream):
    args = ["ntfscat", "-f", "-i", str(record), "-a", "0x80"]
    if stream:
        args += ["-n", stream]
    return run(args + [volume])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ntfs-3g", dest="ntfs3g", action="store_true")
    parser.add_argument("--offset", type=int, default=0)
    parser.add_argument("image")
    parser.add_argument("name")
    parser.add_argument("out")
    args = parser.parse_args()
    reader = Ntfs3g(args.image) if args.ntfs3g else Sleuthkit(args.image, args.offset)

    count = reader.record_count()
    volume = reader.volume()
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        described = list(pool.map(reader.describe, range(count)))
    extensions = set()
    for in_use, _, named, _ in described:
        extensions |= named

    def line(job):
        record, attrlist, (name, ident, size, storage, extents) = job
        out = reader.cat(record, ident)
        crc, status = "", "ok"
        if "encrypted" in storage:
            status = "encrypted"
        elif out.returncode != 0 or len(out.stdout) != size:
            status = "oracle-failed:exit %d, %d bytes" % (out.returncode, len(out.stdout))
            if not args.ntfs3g:
                again = ntfscat(volume, record, name)
                if again.returncode == 0 and len(again.stdout) == size:
                    status, crc = "ok-ntfscat", "%08x" % zlib.crc32(again.stdout)
        elif args.ntfs3g and record in (0, 1) and not name:
            status = "ok-usn"
            crc = "%08x" % zlib.crc32(restore_usns(out.stdout, reader.record_size))
        else:
            crc = "%08x" % zlib.crc32(out.stdout)
        return [args.name, str(record), name, str(size), crc, storage, extents,
                "1" if attrlist else "0", status]

    jobs = [(record, attrlist, s)
            for record, (in_use, attrlist, _, streams) in enumerate(described)
            if in_use and record not in extensions for s in streams]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        rows = list(pool.map(line, jobs))
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    if volume != args.image:
        os.remove(volume)
    bad = sum(1 for r in rows if not r[-1].startswith("ok"))
    print("%s: %d records, %d streams, %d not ok" % (args.name, count, len(rows), bad),
          file=sys.stderr)


if __name__ == "__main__":
    main()
