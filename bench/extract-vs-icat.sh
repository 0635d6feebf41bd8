#!/usr/bin/env bash
# Times getting a file's contents out of an image: `burrowfind-cli extract` against sleuthkit's
# `icat` on the same page-cached image, for a large file fragmented into thousands of extents
# and a large compressed file, and `cat` of a plain file of the same size on the local file
# system as the floor no reader of a volume can go below.
#
# The volume is made once and kept in ${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}:
#   extract.img       a 2.3 GiB NTFS volume (4 KiB clusters) made by mkntfs and filled through
#                     ntfs-3g, holding
#                       /fragmented.bin  1 GiB, written last into 256 KiB holes left between
#                                        filler files, so it lies in some 2000 extents and
#                                        its $DATA spans many extension records through an
#                                        attribute list
#                       /Compressed/mixed.bin  256 MiB in a compressed folder: 64 KiB units
#                                        that alternate text (compresses), random bytes from a
#                                        fixed seed (stored as they are) and, every eighth,
#                                        zeros (a sparse unit)
#   plain-1g.bin      the bytes of fragmented.bin as a plain local file, for `cat`
# Every byte is fixed (no clock, fixed seeds), so every run makes the same volume.
#
# Usage: bench/extract-vs-icat.sh [BURROWFIND_CLI]     (default build/burrowfind-cli)
# Needs: root to make the volume (FUSE mount), ntfs-3g, sleuthkit (icat, ifind, istat), python3,
# hyperfine. Without a burrowfind-cli that has `extract`, only icat and cat are timed.
# BURROWFIND_BENCH_RUNS sets hyperfine's runs (default 5).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
cli=${1:-$repo/build/burrowfind-cli}
cache_dir=${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}
image=$cache_dir/extract.img
plain=$cache_dir/plain-1g.bin
runs=${BURROWFIND_BENCH_RUNS:-5}

log() { printf 'extract-vs-icat: %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

missing=()
for tool in icat ifind istat hyperfine python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
((${#missing[@]} == 0)) ||
    die "missing tools: ${missing[*]} (Debian: apt-get install sleuthkit hyperfine python3)"

make_volume() {
    for tool in mkntfs ntfs-3g mountpoint setfattr; do
        command -v "$tool" >/dev/null 2>&1 ||
            die "$tool is missing (Debian: apt-get install ntfs-3g util-linux attr)"
    done
    [[ $(id -u) -eq 0 ]] || die "must run as root to make $image (mounts it through FUSE)"
    local partial=$image.partial mnt
    mnt=$(mktemp -d)
    # shellcheck disable=SC2064  # the paths are fixed now
    trap "mountpoint -q '$mnt' && umount '$mnt'; rmdir '$mnt'; rm -f '$partial'" EXIT
    rm -f "$partial"
    truncate -s 2400M "$partial"
    mkntfs -F -f -q -L ExtractBench -c 4096 "$partial" >/dev/null
    ntfs-3g -o noatime,big_writes "$partial" "$mnt"
    mkdir "$mnt/Compressed"
    setfattr -n system.ntfs_attrib_be -v 0x00000800 "$mnt/Compressed"
    python3 - "$mnt" <<'PY'
import errno, os, random, sys
m = sys.argv[1]
unit = 64 * 1024
rng = random.Random(20240115)
text = b"A line of text that compresses well, repeated through the unit.\n" * 1024
with open(m + "/Compressed/mixed.bin", "wb") as f:
    for n in range((256 << 20) // unit):
        if n % 8 == 7:
            f.write(bytes(unit))
        elif n % 2:
            f.write(rng.randbytes(unit))
        else:
            f.write(text[:unit])

# The rest of the volume is filled with 256 KiB files and every other one is deleted: the only
# free space left is holes of 256 KiB, so the large file written last lies in thousands of
# extents, as a file does on a volume long in use.
piece = 256 * 1024
os.mkdir(m + "/fill")
count = 0
while True:
    path = "%s/fill/f%05d" % (m, count)
    try:
        with open(path, "wb") as f:
            f.write(bytes(piece))
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
        os.remove(path)
        break
    count += 1
for n in range(0, count, 2):
    os.remove("%s/fill/f%05d" % (m, n))
print("extract-vs-icat: %d filler files, every other one deleted" % count, file=sys.stderr)
# Each piece of the large file is text that names its own offset, so a piece read from the
# wrong place shows.
with open(m + "/fragmented.bin", "wb") as f:
    for n in range((1 << 30) // piece):
        line = b"fragmented.bin piece %05d at offset %012d\n" % (n, n * piece)
        f.write((line * (piece // len(line) + 1))[:piece])
PY
    umount "$mnt"
    mv "$partial" "$image"
    log "made $image"
}

mkdir -p "$cache_dir"
[[ -e $image ]] || make_volume
record_of() {
    local inode
    inode=$(ifind -n "$1" "$image") || die "no $1 in $image"
    printf '%s' "${inode%%-*}"
}
fragmented=$(record_of /fragmented.bin)
compressed=$(record_of /Compressed/mixed.bin)
for record in "$fragmented" "$compressed"; do
    istat "$image" "$record" | grep -E '^Type: \$(DATA|ATTRIBUTE_LIST)' | sed "s/^/  record $record: /"
done
log "fragmented.bin is record $fragmented, Compressed/mixed.bin is record $compressed"
if [[ ! -e $plain ]]; then
    icat "$image" "$fragmented" >"$plain.partial"
    mv "$plain.partial" "$plain"
fi

have_extract=0
# Without arguments the CLI prints its usage, which names each command it has.
if [[ -x $cli && $("$cli" 2>&1 || true) == *" extract "* ]]; then
    have_extract=1
else
    log "no burrowfind-cli with an extract command at $cli: timing icat and cat only"
fi

# The extracted bytes must be icat's before any time means anything. The CLI writes to its
# standard output (--output -), which the shell sends to /dev/null: a target file would be
# replaced through a temporary beside it, which /dev/null must never be.
if ((have_extract)); then
    for record in "$fragmented" "$compressed"; do
        a=$("$cli" extract "$image" "#$record" --output - | cksum)
        b=$(icat "$image" "$record" | cksum)
        [[ $a == "$b" ]] || die "record $record: burrowfind-cli gives '$a', icat '$b'"
    done
    log "burrowfind-cli extract and icat give the same bytes for both files"
fi

commands=()
name_and_command() { commands+=(--command-name "$1" "$2"); }
if ((have_extract)); then
    name_and_command "extract fragmented" "'$cli' extract '$image' '#$fragmented' --output - >/dev/null"
fi
name_and_command "icat fragmented" "icat '$image' $fragmented >/dev/null"
if ((have_extract)); then
    name_and_command "extract compressed" "'$cli' extract '$image' '#$compressed' --output - >/dev/null"
fi
name_and_command "icat compressed" "icat '$image' $compressed >/dev/null"
name_and_command "cat plain 1 GiB" "cat '$plain' >/dev/null"

# The image and the plain file are read once before timing so that every run reads from the
# page cache, not from the disk; the warmups keep them there.
cat "$image" "$plain" >/dev/null
hyperfine --warmup 2 --runs "$runs" --export-json "$cache_dir/extract-vs-icat.json" "${commands[@]}"

python3 - "$cache_dir/extract-vs-icat.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: r["median"] for name, r in results.items()}
cat = median["cat plain 1 GiB"]
print("\n%-20s %10s %12s %10s %10s" % ("command", "median s", "MiB/s", "/ icat", "/ cat"))
for name, m in median.items():
    size = 256 if "compressed" in name else 1024
    kind = name.split()[-1]
    icat = median.get("icat " + kind)
    ratio_icat = "%.2f" % (m / icat) if icat and not name.startswith("cat") else "-"
    print("%-20s %10.3f %12.0f %10s %10.2f" % (name, m, size / m, ratio_icat, m / cat))
print("(/ icat and / cat: the median time over icat's on the same file and over cat's of 1 GiB)")
PY
