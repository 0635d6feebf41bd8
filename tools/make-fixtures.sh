#!/usr/bin/env bash
# Regenerates the NTFS test volumes in tests/fixtures/ and their sleuthkit listings.
#
# Every volume is formatted by mkntfs and filled through the ntfs-3g driver, so the records are
# laid out by a real NTFS implementation. Beside each image (committed as NAME.img.gz) lie
# sleuthkit's view of it, which the tests compare our reader against:
#   NAME.fls.txt     fls -r -p            (every name reachable from the root)
#   NAME.istat.txt   istat of every record number of $MFT, each after "==== RECORD n ===="
#   NAME.fsstat.txt  fsstat
#   NAME.oracle.tsv  one line per record in use, made from the above by sleuthkit_oracle.py
#   NAME.deleted.txt fls -r -p -d         (the names whose record is not in use)
#   NAME.body        fls -r -p -m /       (bodyfile: every name's lines with their times)
# For whole-disk images the listings are made per NTFS partition (NAME.pN.*, N the number of the
# partition in the table, made with -o START) and
# NAME.mmls.txt holds the partition table as mmls reads it.
#
# The contents are fixed: same names, same bytes, same 100 ns timestamps on every file and folder
# we create (set through ntfs-3g's system.ntfs_times_be), and a fixed volume serial number per
# fixture. What still differs between runs is what the driver stamps with the clock: the times of
# the metadata files and every record's "MFT modified" time.
#
# Usage: tools/make-fixtures.sh [FIXTURE...]     (default: all of them)
#        tools/make-fixtures.sh --listings [FIXTURE...]
#            only (re)writes NAME.deleted.txt and NAME.body from the committed NAME.img.gz,
#            leaving the image and its other listings as they are
# Needs: root (FUSE), ntfs-3g (mkntfs, ntfs-3g), sleuthkit (fls, istat, fsstat, mmls, icat,
# ifind), attr (setfattr), util-linux (sfdisk), e2fsprogs (mke2fs), python3, gzip, xxd. Installs nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
out=$repo/tests/fixtures
oracle_py=$here/sleuthkit_oracle.py

all_fixtures=(basic sector4k cluster512 cluster64k cluster1m cluster2m disk_mbr disk_gpt many_mft_extents content
    forensic)

log() { printf 'make-fixtures: %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

check_requirements() {
    local -A package=([mkntfs]=ntfs-3g [ntfs-3g]=ntfs-3g [ntfsinfo]=ntfs-3g [fls]=sleuthkit
        [istat]=sleuthkit [fsstat]=sleuthkit [mmls]=sleuthkit [icat]=sleuthkit [ifind]=sleuthkit [setfattr]=attr
        [getfattr]=attr [sfdisk]=fdisk [mke2fs]=e2fsprogs [python3]=python3 [gzip]=gzip [xxd]=xxd
        [mountpoint]=util-linux [truncate]=coreutils)
    local missing=() tool
    for tool in "${!package[@]}"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool (Debian package ${package[$tool]})")
    done
    if ((${#missing[@]})); then
        log "missing tools:"
        printf '  %s\n' "${missing[@]}" >&2
        exit 1
    fi
    [[ $(id -u) -eq 0 ]] || die "must run as root: the volumes are filled through a FUSE mount"
    [[ -e /dev/fuse ]] || die "/dev/fuse is missing: ntfs-3g cannot mount"
    [[ -f $oracle_py ]] || die "missing $oracle_py"
}

work=
mnt=
cleanup() {
    if [[ -n $mnt ]] && mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    [[ -n $work ]] && rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
# Volume helpers

# new_volume IMG SIZE LABEL SERIAL [mkntfs options...]
# Formats a sparse image and gives it a fixed 64-bit serial number (mkntfs draws a random one),
# written to the boot sector and to its backup in the last sector of the volume.
new_volume() {
    local img=$1 size=$2 label=$3 serial=$4
    shift 4
    rm -f "$img"
    truncate -s "$size" "$img"
    mkntfs -F -f -q -L "$label" "$@" "$img" >/dev/null 2>"$work/mkntfs.err" || {
        cat "$work/mkntfs.err" >&2
        return 1
    }
    local sector_size
    # (Consumers in these pipelines read to the end: under pipefail, a reader that stops early
    # kills the writer with SIGPIPE and fails the pipeline.)
    sector_size=$(ntfsinfo -m "$img" 2>/dev/null | awk '/Sector Size:/ && !n++ {print $3}')
    [[ $sector_size =~ ^[0-9]+$ ]] || die "cannot read the sector size of $img"
    local backup=$(($(stat -c %s "$img") - sector_size))
    [[ $(xxd -s $((backup + 3)) -l 4 -p "$img") == 4e544653 ]] || die "no backup boot sector in $img"
    local le
    le=$(printf '%016x' "$serial" | sed -E 's/(..)(..)(..)(..)(..)(..)(..)(..)/\8\7\6\5\4\3\2\1/')
    printf '%s' "$le" | xxd -r -p | dd of="$img" bs=1 seek=72 conv=notrunc status=none
    printf '%s' "$le" | xxd -r -p | dd of="$img" bs=1 seek=$((backup + 72)) conv=notrunc status=none
}

mount_volume() {
    ntfs-3g -o noatime "$1" "$mnt"
}

unmount_volume() {
    sync
    umount "$mnt"
}

# text N LINE: exactly N bytes made of LINE repeated.
text() {
    head -c "$1" < <(yes -- "$2")
}

# The fixed times: a FILETIME (100 ns units since 1601-01-01 UTC) for the i-th path. The values
# have non-zero 100 ns digits so that a reader that drops them is caught.
filetime_base=133497846000000000 # 2024-01-15 09:30:00 UTC
stamp() {
    local path=$1 i=$2
    local created=$((filetime_base + i * 36000000000 + i * 1234567))
    local modified=$((created + (i % 7 + 1) * 864000000000 + 4321))
    local accessed=$((modified + (i % 13) * 600000000 + 99))
    setfattr -h -n system.ntfs_times_be \
        -v "$(printf '0x%016x%016x%016x' "$created" "$modified" "$accessed")" "$path"
}

# Sets the fixed times on all files below the mount point, the root included (find -depth:
# children before their folder). Call it after the last create or delete in the volume, since
# those change their folder's times; setting an entry's times leaves its folder's alone.
stamp_all() {
    local i=0 path
    while IFS= read -r -d '' path; do
        i=$((i + 1))
        stamp "$path" "$i"
    done < <(find "$mnt" -depth -print0)
}

# reparse_symlink PATH TARGET: turns the empty file PATH into an NTFS symbolic link (reparse tag
# IO_REPARSE_TAG_SYMLINK, relative) to TARGET. ntfs-3g's own symlinks are Interix-style system
# files without a reparse point, so the reparse data is written directly.
reparse_symlink() {
    local hex
    hex=$(python3 - "$2" <<'PY'
import struct, sys
t = sys.argv[1].encode("utf-16-le")
body = struct.pack("<HHHHI", 0, len(t), len(t), len(t), 1) + t + t
print("0x" + (struct.pack("<IHH", 0xA000000C, len(body), 0) + body).hex())
PY
)
    setfattr -n system.ntfs_reparse_data -v "$hex" "$1"
}

# reparse_junction DIR TARGET: turns the empty folder DIR into a junction (mount point reparse
# tag) to the absolute Windows path TARGET, e.g. C:\Documents.
reparse_junction() {
    local hex
    hex=$(python3 - "$2" <<'PY'
import struct, sys
sub = ("\\??\\" + sys.argv[1]).encode("utf-16-le")
prn = sys.argv[1].encode("utf-16-le")
body = struct.pack("<HHHH", 0, len(sub), len(sub) + 2, len(prn)) + sub + b"\0\0" + prn + b"\0\0"
print("0x" + (struct.pack("<IHH", 0xA0000003, len(body), 0) + body).hex())
PY
)
    setfattr -n system.ntfs_reparse_data -v "$hex" "$1"
}

# ---------------------------------------------------------------------------------------------
# Oracle: sleuthkit's listings of one NTFS volume (OFFSET in sectors for a partition of a disk).

# forensic_listings IMG PREFIX [OFFSET]: the deleted names and the bodyfile of a volume.
forensic_listings() {
    local img=$1 prefix=$2 offset=${3:-}
    local off=()
    [[ -n $offset ]] && off=(-o "$offset")
    TZ=UTC fls -r -p -d "${off[@]}" "$img" >"$prefix.deleted.txt"
    TZ=UTC fls -r -p -m / "${off[@]}" "$img" >"$prefix.body"
}

oracle() {
    local img=$1 prefix=$2 offset=${3:-}
    local off=()
    [[ -n $offset ]] && off=(-o "$offset")
    TZ=UTC fsstat "${off[@]}" "$img" >"$prefix.fsstat.txt"
    TZ=UTC fls -r -p "${off[@]}" "$img" >"$prefix.fls.txt"
    forensic_listings "$img" "$prefix" "$offset"
    local record_size mft_size count r
    record_size=$(awk '/^Size of MFT Entries:/ {print $5; exit}' "$prefix.fsstat.txt")
    mft_size=$(TZ=UTC istat "${off[@]}" "$img" 0 |
        awk '/^Type: \$DATA \(128-/ && !n++ {for (i = 1; i < NF; i++) if ($i == "size:") print $(i + 1)}')
    [[ $record_size =~ ^[0-9]+$ && $mft_size =~ ^[0-9]+$ ]] ||
        die "cannot read the record size or the \$MFT size of $img"
    count=$((mft_size / record_size))
    # istat starts once per record; two at a time (the machine has two cores).
    local parts=$work/istat-parts
    rm -rf "$parts"
    mkdir "$parts"
    seq 0 $((count - 1)) | ORACLE_IMG=$img ORACLE_OFF=$offset ORACLE_DIR=$parts \
        xargs -P 2 -n 100 bash -c '
            off=()
            [[ -n $ORACLE_OFF ]] && off=(-o "$ORACLE_OFF")
            for r; do TZ=UTC istat "${off[@]}" "$ORACLE_IMG" "$r" >"$ORACLE_DIR/$r" 2>&1 || true; done
        ' _
    python3 - "$parts" "$count" >"$prefix.istat.txt" <<'PY'
import sys
parts, count = sys.argv[1], int(sys.argv[2])
out = sys.stdout.buffer
for r in range(count):
    out.write(b"==== RECORD %d ====\n" % r)
    with open("%s/%d" % (parts, r), "rb") as f:
        out.write(f.read())
PY
    rm -rf "$parts"
    python3 "$oracle_py" "$prefix"
    log "$(basename "$prefix"): $count records, $(($(wc -l <"$prefix.oracle.tsv") - 1)) in use"
}

publish() {
    local img=$1 name=$2
    gzip -9 -n -c "$img" >"$out/$name.img.gz"
    log "$name.img.gz: $(stat -c %s "$out/$name.img.gz") bytes (raw $(stat -c %s "$img"))"
}

# ---------------------------------------------------------------------------------------------
# Fixtures

# basic: 1024-byte records, 512-byte sectors, 4 KiB clusters, and one of each kind of file.
fill_basic() {
    local m=$mnt
    # Files directly in the root: resident (exactly 300 bytes), non-resident (5000), empty.
    text 300 "Burrowfind reads the Master File Table straight from the volume." >"$m/readme.txt"
    text 5000 "0123456789abcdef fixed content for a non-resident data attribute" >"$m/big.bin"
    : >"$m/empty.txt"
    mkdir "$m/Empty folder"

    # Long names with DOS short names.
    text 120 "A long name with a short name beside it." >"$m/Long file name for testing.txt"
    setfattr -n system.ntfs_dos_name -v LONGFI~1.TXT "$m/Long file name for testing.txt"
    mkdir "$m/Program Files"
    setfattr -n system.ntfs_dos_name -v PROGRA~1 "$m/Program Files"
    text 64 "settings" >"$m/Program Files/Application settings.ini"
    setfattr -n system.ntfs_dos_name -v APPLIC~1.INI "$m/Program Files/Application settings.ini"

    # Nested folders, five levels below the root.
    mkdir -p "$m/Documents/Projects/Burrowfind/notes/2024"
    text 200 "Meeting notes." >"$m/Documents/Projects/Burrowfind/notes/2024/january.txt"
    text 180 "Plan." >"$m/Documents/Projects/Burrowfind/plan.md"
    text 90 "Todo." >"$m/Documents/Projects/todo.txt"
    text 1500 "Letter text." >"$m/Documents/letter.docx"
    mkdir -p "$m/Documents/Projects/Archive"
    text 40 "old" >"$m/Documents/Projects/Archive/old.txt"

    # A file with 46 names: the $FILE_NAME attributes do not fit in one record, so the base record
    # gets an $ATTRIBUTE_LIST and the names spread over extension records. One name lies in the
    # root, the others in Links/.
    mkdir "$m/Links"
    text 5 "data" >"$m/Links/target.txt"
    local i
    for i in $(seq -w 1 44); do
        ln "$m/Links/target.txt" "$m/Links/Hard link $i with a long name so the file name attributes overflow.txt"
    done
    ln "$m/Links/target.txt" "$m/link in root.txt"

    # A compressed folder with a compressed file in it (new files inherit the folder's flag).
    mkdir "$m/Compressed"
    setfattr -n system.ntfs_attrib_be -v 0x00000800 "$m/Compressed"
    text 65536 "This line repeats, so the file compresses well. " >"$m/Compressed/compressible.txt"
    text 100 "small" >"$m/Compressed/small.txt"

    # A sparse file: 1 MiB long, four bytes written in the middle, the rest never allocated.
    truncate -s 1M "$m/sparse.bin"
    printf 'DATA' | dd of="$m/sparse.bin" bs=1 seek=524288 conv=notrunc status=none

    # Reparse points: a relative symbolic link and a junction; and ntfs-3g's own symlink kind.
    : >"$m/link to readme.txt"
    reparse_symlink "$m/link to readme.txt" "readme.txt"
    mkdir "$m/Junction to Documents"
    reparse_junction "$m/Junction to Documents" 'C:\Documents'
    ln -s readme.txt "$m/posix symlink"

    # Attribute bits and a named data stream.
    text 30 "hidden" >"$m/hidden.txt"
    setfattr -n system.ntfs_attrib_be -v 0x00000022 "$m/hidden.txt"
    text 30 "read only" >"$m/readonly.txt"
    setfattr -n system.ntfs_attrib_be -v 0x00000021 "$m/readonly.txt"
    text 50 "file with a stream" >"$m/with stream.txt"
    setfattr -n user.Zone.Identifier -v "[ZoneTransfer] ZoneId=3" "$m/with stream.txt"

    # Names beyond ASCII: Latin accents, Cyrillic, CJK, and characters outside the BMP (stored as
    # UTF-16 surrogate pairs).
    mkdir "$m/Ünïcödé"
    text 20 "menu" >"$m/Ünïcödé/Café menu.txt"
    text 20 "crème" >"$m/Ünïcödé/Crème brûlée.txt"
    text 20 "report" >"$m/Ünïcödé/Отчёт.docx"
    text 20 "photo" >"$m/Ünïcödé/写真.jpg"
    text 20 "smile" >"$m/Ünïcödé/😀 smile.txt"
    text 20 "music" >"$m/Ünïcödé/𝄞 clef.txt"

    # Deleted files: ten files in consecutive records, then five in the middle deleted (last of
    # all, so no later file takes their records), leaving a run of free records with in-use
    # records after it.
    mkdir "$m/Deleted"
    for i in 0 1 2 3 4 5 6 7 8 9; do
        text 64 "file $i" >"$m/Deleted/file0$i.txt"
    done
    rm "$m"/Deleted/file0{3,4,5,6,7}.txt
    stamp_all
    basic_readme_times=$(getfattr --absolute-names -n system.ntfs_times_be -e hex \
        "$m/readme.txt" | sed -n 's/^system.ntfs_times_be=0x//p')
}

# istat_section PREFIX RECORD: istat's text for one record from PREFIX.istat.txt.
istat_section() {
    awk -v r="$2" '/^==== RECORD / {p = ($3 == r)} p' "$1.istat.txt"
}

# Checks on the basic volume's oracle: what we wrote through the driver is what sleuthkit reads.
verify_basic() {
    local prefix=$out/basic hex=$basic_readme_times
    local expected actual base extensions
    # The times stamped on readme.txt come back as the same 100 ns FILETIMEs.
    expected=$(printf '%d\t%d\t%d' "0x${hex:0:16}" "0x${hex:16:16}" "0x${hex:32:16}")
    actual=$(awk -F'\t' '$5 == "readme.txt" {print $6 "\t" $7 "\t" $8}' "$prefix.oracle.tsv")
    [[ $actual == "$expected" ]] || die "basic: readme.txt times: oracle '$actual', written '$expected'"
    # The 46 names of the hard-linked file spill into extension records.
    base=$(awk -F'\t' '$5 ~ /^Hard link 01 / {print $1}' "$prefix.oracle.tsv")
    extensions=$(awk -F'\t' -v b="$base" '$3 == b && $1 != b' "$prefix.oracle.tsv" | wc -l)
    ((extensions > 0)) || die "basic: the hard-linked file has no extension records"
    (($(istat_section "$prefix" "$base" | grep -c '^\$ATTRIBUTE_LIST Attribute Values:') > 0)) ||
        die "basic: record $base has no \$ATTRIBUTE_LIST"
    # The deleted files left a run of five records not in use, with records in use after it.
    local deleted
    deleted=$(grep -c '^-/r \* [0-9]*-128-[0-9]*:.Deleted/file0[3-7].txt$' "$prefix.fls.txt" || true)
    ((deleted == 5)) || die "basic: expected 5 deleted names in Deleted/, fls shows $deleted"
    log "basic: readme.txt times round-trip; record $base has an attribute list and $extensions extension records"
}

fill_small_tree() {
    local m=$mnt
    mkdir -p "$m/Folder A/Sub folder/Deeper" "$m/Folder B"
    text 300 "resident data" >"$m/Folder A/resident.txt"
    text 9000 "non-resident data spanning several clusters of any size " >"$m/Folder A/Sub folder/nonresident.bin"
    text 70 "deep" >"$m/Folder A/Sub folder/Deeper/deep.txt"
    text 40 "b" >"$m/Folder B/b.txt"
    : >"$m/root file.txt"
    text 25 "ü" >"$m/Folder B/Grüße – привет.txt"
    stamp_all
}

make_plain() {
    local name=$1 size=$2 label=$3 serial=$4
    shift 4
    local img=$work/$name.img
    new_volume "$img" "$size" "$label" "$serial" "$@"
    mount_volume "$img"
    if [[ $name == basic ]]; then fill_basic; else fill_small_tree; fi
    unmount_volume
    oracle "$img" "$out/$name"
    [[ $name == basic ]] && verify_basic
    publish "$img" "$name"
}

make_basic() { make_plain basic 8M Basic 0x0123456789abcdef; }

make_sector4k() {
    make_plain sector4k 8M Sector4K 0x4b4b4b4b00000001 -s 4096
    grep -q '^Size of MFT Entries: 4096 bytes' "$out/sector4k.fsstat.txt" ||
        die "sector4k: records are not 4096 bytes"
    grep -q '^Sector Size: 4096' "$out/sector4k.fsstat.txt" || die "sector4k: sectors are not 4096 bytes"
}

make_cluster512() { make_plain cluster512 4M Cluster512 0x0512051205120512 -c 512; }
make_cluster64k() { make_plain cluster64k 16M Cluster64K 0x0064006400640064 -c 65536; }

# Clusters above 64 KiB (stored in the boot sector as a negative power of two). mkntfs takes
# them, but needs 32 MiB for 2 MiB clusters (16 MiB fail: "Failed to allocate scattered
# clusters"). sleuthkit cannot read such volumes ("Cannot determine file system type"), so their
# listings come from ntfs-3g's own tools instead: NAME.ntfsinfo.txt (ntfsinfo -m) and
# NAME.ntfsls.txt (ntfsls -R -a -s -i -l: record number, size, name of every entry).
make_big_cluster() {
    local name=$1 size=$2 label=$3 serial=$4 cluster=$5
    local img=$work/$name.img
    new_volume "$img" "$size" "$label" "$serial" -c "$cluster"
    mount_volume "$img"
    fill_small_tree
    unmount_volume
    if TZ=UTC fsstat "$img" >/dev/null 2>&1; then
        oracle "$img" "$out/$name"
    else
        log "$name: sleuthkit cannot read $cluster-byte clusters; listing with ntfs-3g's tools"
        rm -f "$out/$name".{fls,istat,fsstat}.txt "$out/$name.oracle.tsv"
    fi
    ntfsinfo -m "$img" 2>/dev/null | grep -v 'Name of device:' >"$out/$name.ntfsinfo.txt"
    TZ=UTC ntfsls -R -a -s -i -l "$img" 2>/dev/null >"$out/$name.ntfsls.txt"
    grep -q "Cluster Size: $cluster\$" "$out/$name.ntfsinfo.txt" || die "$name: cluster size is not $cluster"
    publish "$img" "$name"
}
make_cluster1m() { make_big_cluster cluster1m 16M Cluster1M 0x0100000001000000 1048576; }
make_cluster2m() { make_big_cluster cluster2m 32M Cluster2M 0x0200000002000000 2097152; }

# disk_mbr: 16 MiB disk, MBR, one NTFS partition from sector 2048 to the end.
make_disk_mbr() {
    local disk=$work/disk_mbr.img vol=$work/disk_mbr.p1.img
    local start=2048 sectors=$((16 * 2048 - 2048))
    rm -f "$disk"
    truncate -s 16M "$disk"
    sfdisk -q --no-reread --no-tell-kernel "$disk" <<EOF
label: dos
label-id: 0x0b0b0f1d
unit: sectors

start=$start, size=$sectors, type=7, bootable
EOF
    new_volume "$vol" $((sectors * 512)) DiskMBR 0x1111222233334444 -p "$start" -H 255 -S 63
    mount_volume "$vol"
    fill_small_tree
    unmount_volume
    dd if="$vol" of="$disk" bs=512 seek="$start" conv=notrunc,sparse status=none
    TZ=UTC mmls "$disk" >"$out/disk_mbr.mmls.txt"
    oracle "$disk" "$out/disk_mbr.p1" "$start"
    publish "$disk" disk_mbr
}

# disk_gpt: 16 MiB GPT disk: NTFS "Data one" at 2048, an ext2 partition, NTFS "Data two".
make_disk_gpt() {
    local disk=$work/disk_gpt.img
    local p1=2048 n1=10240 p2=12288 n2=4096 p3=16384 n3=14336
    rm -f "$disk"
    truncate -s 16M "$disk"
    sfdisk -q --no-reread --no-tell-kernel "$disk" <<EOF
label: gpt
label-id: 6B1A2C3D-0000-4000-8000-00000000D15C
unit: sectors

start=$p1, size=$n1, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=6B1A2C3D-0001-4000-8000-000000000001, name="Data one"
start=$p2, size=$n2, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=6B1A2C3D-0002-4000-8000-000000000002, name="Linux"
start=$p3, size=$n3, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=6B1A2C3D-0003-4000-8000-000000000003, name="Data two"
EOF
    local vol=$work/gpt_p1.img
    new_volume "$vol" $((n1 * 512)) DataOne 0x5555666677778888 -p "$p1" -H 255 -S 63
    mount_volume "$vol"
    mkdir -p "$mnt/First/Inner"
    text 300 "first partition" >"$mnt/First/one.txt"
    text 6000 "first partition, non-resident " >"$mnt/First/Inner/one.bin"
    text 10 "x" >"$mnt/only on one.txt"
    stamp_all
    unmount_volume
    dd if="$vol" of="$disk" bs=512 seek="$p1" conv=notrunc,sparse status=none

    # Not NTFS: an ext2 file system with fixed identity, so a reader has to skip it.
    local ext=$work/gpt_p2.img
    rm -f "$ext"
    truncate -s $((n2 * 512)) "$ext"
    E2FSPROGS_FAKE_TIME=1705311000 mke2fs -q -F -t ext2 -L linuxdata \
        -U 6b1a2c3d-00e2-4000-8000-0000000000e2 -E hash_seed=6b1a2c3d-00e2-4000-8000-0000000000e3 \
        "$ext" >/dev/null
    dd if="$ext" of="$disk" bs=512 seek="$p2" conv=notrunc,sparse status=none

    vol=$work/gpt_p3.img
    new_volume "$vol" $((n3 * 512)) DataTwo 0x9999aaaabbbbcccc -p "$p3" -H 255 -S 63
    mount_volume "$vol"
    mkdir -p "$mnt/Second/Photos 2024"
    text 20 "jpg" >"$mnt/Second/Photos 2024/IMG_0001.JPG"
    text 20 "jpg" >"$mnt/Second/Photos 2024/IMG_0002.JPG"
    text 44 "two" >"$mnt/Second/two.txt"
    text 10 "y" >"$mnt/only on two – ß.txt"
    stamp_all
    unmount_volume
    dd if="$vol" of="$disk" bs=512 seek="$p3" conv=notrunc,sparse status=none

    TZ=UTC mmls "$disk" >"$out/disk_gpt.mmls.txt"
    oracle "$disk" "$out/disk_gpt.p1" "$p1"
    oracle "$disk" "$out/disk_gpt.p3" "$p3"
    publish "$disk" disk_gpt
}

# many_mft_extents: $MFT's own $DATA in so many extents that record 0 needs an $ATTRIBUTE_LIST.
# 512-byte clusters, so a 1024-byte record takes two. The volume is filled with two-cluster files,
# every other one is deleted, and then small files are created until the volume is full: $MFT
# grows into the two-cluster holes, a run per hole, until its mapping pairs no longer fit in
# record 0 and ntfs-3g moves the rest of $DATA (and $MFT's file name) into extension records.
make_many_mft_extents() {
    local name=many_mft_extents
    local img=$work/$name.img
    new_volume "$img" 8M ManyExtents 0x00ee00ee00ee00ee -c 512 -z 1
    mount_volume "$img"
    python3 - "$mnt" <<'PY'
import errno, os, sys
m = sys.argv[1]

def create(path, data):
    try:
        with open(path, "wb") as f:
            f.write(data)
        return True
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
        if os.path.exists(path):
            os.remove(path)
        return False

os.mkdir(m + "/fill")
count = 0
while create("%s/fill/f%05d" % (m, count), (b"filler %05d\n" % count) * 77):
    count += 1
for n in range(0, count, 2):
    os.remove("%s/fill/f%05d" % (m, n))
os.mkdir(m + "/small")
small = 0
while small < 9000 and create("%s/small/s%05d.txt" % (m, small), b"s%d" % small):
    small += 1
print("many_mft_extents: %d filler files (every other one deleted), %d small files" % (count, small),
      file=sys.stderr)
PY
    stamp_all
    unmount_volume
    oracle "$img" "$out/$name"
    (($(istat_section "$out/$name" 0 | grep -c '^\$ATTRIBUTE_LIST Attribute Values:') > 0)) ||
        die "$name: record 0 has no \$ATTRIBUTE_LIST"
    log "$name: record 0 has an \$ATTRIBUTE_LIST; \$MFT's \$DATA continues in record" \
        "$(istat_section "$out/$name" 0 | awk '/^Type: 128-/ && $5 != 0 {print $5 " from VCN " $7}')"
    publish "$img" "$name"
}

# content: every way NTFS stores a file's data, for reading contents. 32 MiB, 4 KiB clusters
# (ntfs-3g compresses, in units of 16 clusters or 64 KiB, only with clusters up to 4 KiB).
# The script below writes each file through the mount and the same bytes into $work/expected,
# so that every file and stream can be checked against icat afterwards.
make_content() {
    local name=content
    local img=$work/$name.img expected=$work/expected
    new_volume "$img" 32M Content 0xc0c0c0c0c0c0c0c0 -c 4096
    mount_volume "$img"
    mkdir -p "$expected"
    mkdir "$mnt/Compressed"
    setfattr -n system.ntfs_attrib_be -v 0x00000800 "$mnt/Compressed"
    python3 - "$mnt" "$expected" <<'PY'
import os, random, sys
m, expected = sys.argv[1], sys.argv[2]
cluster, unit = 4096, 65536

def keep(path, data):
    with open(os.path.join(expected, path.replace("/", "%")), "ab") as f:
        f.write(data)

def write(path, data):
    with open(os.path.join(m, path), "wb") as f:
        f.write(data)
    keep(path, data)

def cluster_text(label, n, size=cluster):
    # A cluster that names itself first, so a cluster read from the wrong place shows, then a
    # 61-byte line (a prime length: a slip of the offset within the cluster shows too).
    head = b"%s cluster %06d\n" % (label.encode(), n)
    body = b"%-60s\n" % (b"filler of " + label.encode())
    return (head + body * (size // len(body) + 1))[:size]

def interleave(a, b, pieces, tail):
    # One cluster appended to each of two files in turn: ntfs-3g gives each the next free
    # cluster, so the two lie interleaved, an extent per cluster. The last piece of `a` is
    # short, so that its size is no multiple of the cluster.
    fa = os.open(os.path.join(m, a), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    fb = os.open(os.path.join(m, b), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    for n in range(pieces):
        da = cluster_text(a, n, tail if n == pieces - 1 else cluster)
        db = cluster_text(b, n)
        os.write(fa, da)
        keep(a, da)
        os.write(fb, db)
        keep(b, db)
    os.close(fa)
    os.close(fb)

# 150 extents, whose runs still fit in the base record.
os.mkdir(m + "/Fragmented")
interleave("Fragmented/fragmented.bin", "Fragmented/fragmented twin.bin", 150, 1234)
# Compressed files (they take the folder's compressed flag).
rng = random.Random(20240115)
def text_unit(label, size=unit):
    line = b"%s: a line of text that LZNT1 compresses well\n" % label.encode()
    return (line * (size // len(line) + 1))[:size]
# Units: text, zeros (stored as no clusters at all), random bytes (no smaller compressed, so
# stored as they are), text, and a short last unit.
mixed = (text_unit("unit 0") + bytes(unit) + rng.randbytes(unit) + text_unit("unit 3")
         + text_unit("unit 4", 10000))
write("Compressed/mixed.bin", mixed)
write("Compressed/odd size.txt", text_unit("odd size", 100003))
# Written past its end: the units between the old end and the new data were never written.
with open(m + "/Compressed/hole.bin", "wb") as f:
    first = text_unit("before the hole", 20000)
    f.write(first)
    f.seek(300000)
    last = text_unit("after the hole", 5000)
    f.write(last)
keep("Compressed/hole.bin", first + bytes(300000 - len(first)) + last)

# Named streams: one resident, one large enough to be non-resident.
write("streams.txt", b"a file with two named streams\n")
os.setxattr(m + "/streams.txt", "user.small", b"a resident stream\n")
keep("streams.txt:small", b"a resident stream\n")
big = text_unit("the large stream", 60000)
os.setxattr(m + "/streams.txt", "user.large", big)
keep("streams.txt:large", big)
# 100 streams: the attribute list entries no longer fit in the base record, so the
# $ATTRIBUTE_LIST itself becomes non-resident.
write("many streams.txt", b"a file with a hundred named streams\n")
for n in range(100):
    value = b"value of stream %03d\n" % n * (n % 3 + 1)
    os.setxattr(m + "/many streams.txt", "user.s%03d" % n, value)
    keep("many streams.txt:s%03d" % n, value)

# Data size past the initialized size: 10000 bytes written, then extended by truncate, which
# ntfs-3g does by raising the data size alone (the rest becomes a sparse run).
with open(m + "/initialized.bin", "wb") as f:
    data = text_unit("initialized", 10000)
    f.write(data)
    f.flush()
    os.ftruncate(f.fileno(), 50000)
keep("initialized.bin", data + bytes(40000))

# Small cases: resident, empty, exactly one cluster, and a file with three names.
write("resident.txt", text_unit("resident", 300))
write("empty.txt", b"")
write("one cluster.bin", text_unit("exactly one cluster", cluster))
os.mkdir(m + "/Links")
write("linked.txt", text_unit("three names", 5000))
os.link(m + "/linked.txt", m + "/Links/second name.txt")
os.link(m + "/linked.txt", m + "/Links/third name.txt")

# Split over extension records: a padding file takes all but some 2000 clusters, one-cluster
# files fill those, and every other one is deleted. The only free space left is then some 800
# one-cluster holes, a run each for the file written last: its runs fill the base record and
# several extension records, which an $ATTRIBUTE_LIST lists.
import errno
free = os.statvfs(m).f_bavail
with open(m + "/padding.bin", "wb") as f:
    f.write(bytes((free - 2000) * cluster))
keep("padding.bin", bytes((free - 2000) * cluster))
os.mkdir(m + "/Fill")
fillers = 0
while True:
    path = "%s/Fill/f%04d" % (m, fillers)
    try:
        with open(path, "wb") as f:
            f.write(cluster_text("Fill/f%04d" % fillers, 0))
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
        os.remove(path)
        break
    fillers += 1
for n in range(0, fillers, 2):
    os.remove("%s/Fill/f%04d" % (m, n))
holes = os.statvfs(m).f_bavail
with open(m + "/Fragmented/split.bin", "wb") as f:
    for n in range(holes - 4):
        data = cluster_text("Fragmented/split.bin", n, cluster if n < holes - 5 else 3001)
        f.write(data)
        keep("Fragmented/split.bin", data)
print("content: %d filler files, every other deleted; split.bin in %d clusters" % (fillers, holes - 4),
      file=sys.stderr)
PY
    stamp_all
    unmount_volume
    content_stale_tail "$img" initialized.bin
    oracle "$img" "$out/$name"
    verify_content "$img" "$expected"
    publish "$img" "$name"
}

# forensic: what a volume keeps of files that are gone, and named streams. Deleted: a file (and
# one with a named stream) in a folder that stays; a folder with a file in it; and a folder
# with a file in it whose record a new file takes after a remount (ntfs-3g then gives out the
# lowest free record): that file's parent reference names a record of another sequence number
# now, an orphan.
make_forensic() {
    local name=forensic img=$work/forensic.img
    new_volume "$img" 8M Forensic 0x0f0e0d0c0b0a0908
    mount_volume "$img"
    local m=$mnt
    mkdir "$m/Gone"
    text 150 "deleted, then its folder too" >"$m/Gone/orphan.txt"
    mkdir "$m/Kept"
    text 120 "kept" >"$m/Kept/still here.txt"
    text 200 "deleted, its folder stays" >"$m/Kept/deleted file.txt"
    text 90 "deleted with a stream" >"$m/Kept/deleted with stream.txt"
    setfattr -n user.note -v "a stream of a deleted file" "$m/Kept/deleted with stream.txt"
    mkdir "$m/Old folder"
    text 60 "inside a deleted folder" >"$m/Old folder/inner.txt"
    text 50 "a file with two named streams" >"$m/two streams.txt"
    setfattr -n user.first -v "the first stream" "$m/two streams.txt"
    setfattr -n user.second -v "the second stream, a little longer" "$m/two streams.txt"
    local gone
    gone=$(stat -c %i "$m/Gone")
    sync
    rm "$m/Kept/deleted file.txt" "$m/Kept/deleted with stream.txt"
    rm "$m/Gone/orphan.txt"
    rmdir "$m/Gone"
    rm -r "$m/Old folder"
    unmount_volume
    mount_volume "$img"
    text 70 "in the record of a deleted folder" >"$m/reused.txt"
    [[ $(stat -c %i "$m/reused.txt") == "$gone" ]] || die "forensic: reused.txt did not take Gone's record"
    stamp_all
    unmount_volume
    oracle "$img" "$out/$name"
    grep -q 'Kept/deleted file.txt$' "$out/$name.deleted.txt" || die "forensic: no deleted file in Kept"
    grep -q '\$OrphanFiles/orphan.txt$' "$out/$name.deleted.txt" || die "forensic: orphan.txt is no orphan"
    publish "$img" "$name"
}

# content_stale_tail IMG PATH: fills the part of PATH's last allocated cluster that lies past
# its initialized size with text. ntfs-3g leaves zeros there, but NTFS promises nothing of those
# bytes (Windows leaves whatever the cluster held): a reader must give zeros past the
# initialized size whatever the disk holds.
content_stale_tail() {
    local img=$1 path=$2 record cluster_size init lcn
    record=$(ifind -n "/$path" "$img")
    cluster_size=$(fsstat "$img" | awk '/^Cluster Size:/ {print $3}')
    init=$(istat "$img" "$record" |
        awk '/^Type: \$DATA/ {for (i = 1; i < NF; i++) if ($i == "init_size:") print $(i + 1)}')
    lcn=$(istat "$img" "$record" | awk -v k=$((init / cluster_size)) '
        /^Type: \$DATA/ {d = 1; next}
        d && /^Type:/ {d = 0}
        d {for (i = 1; i <= NF; i++) if (n++ == k) print $i}')
    ((lcn > 0 && init % cluster_size != 0)) || die "content: $path has no partly initialized cluster"
    text $((cluster_size - init % cluster_size)) 'stale bytes past the initialized size' |
        dd of="$img" bs=1 seek=$((lcn * cluster_size + init % cluster_size)) conv=notrunc status=none
}

# content_runs PREFIX RECORD: the runs of the first $DATA attribute istat shows for RECORD
# (istat lists clusters; a run ends where the next cluster is not the next one on the disk).
content_runs() {
    istat_section "$1" "$2" | awk '
        /^Type: \$DATA/ {d = 1; next}
        d && /^Type:/ {d = 0}
        d {for (i = 1; i <= NF; i++) {if ($i != prev + 1 && $i != 0) runs++; prev = $i}}
        END {print runs + 0}'
}

# Checks on the content volume: icat gives back every file and stream as written, and istat
# shows each stored the way it is meant to be.
verify_content() {
    local img=$1 expected=$2 prefix=$out/content
    local file path record stream id
    for file in "$expected"/*; do
        path=${file##*/}
        path=${path//%//}
        stream=
        if [[ $path == *:* ]]; then
            stream=${path#*:}
            path=${path%%:*}
        fi
        record=$(ifind -n "/$path" "$img") || die "content: no /$path"
        id=$(istat "$img" "$record" | awk -v s="$stream" '
            /^Type: \$DATA \(128-[0-9]+\)/ {
                name = ($4 == "Name:" && $5 != "N/A") ? $5 : ""
                if (name == s && !found++) {sub(/^\(128-/, "", $3); sub(/\)$/, "", $3); print $3}
            }')
        [[ -n $id ]] || die "content: istat lists no \$DATA '$stream' for /$path"
        cmp -s <(icat "$img" "$record-128-$id") "$file" ||
            die "content: icat of /$path${stream:+:$stream} differs from what was written"
    done
    local -A rec
    for path in Fragmented/fragmented.bin Fragmented/split.bin "many streams.txt" \
        Compressed/mixed.bin initialized.bin; do
        rec[$path]=$(ifind -n "/$path" "$img")
    done
    # (Each record's text is taken whole first: grep -q stops reading early, which under
    # pipefail would fail the pipeline that feeds it.)
    local runs pieces fragmented split many mixed initialized
    fragmented=$(istat_section "$prefix" "${rec[Fragmented/fragmented.bin]}")
    split=$(istat_section "$prefix" "${rec[Fragmented/split.bin]}")
    many=$(istat_section "$prefix" "${rec[many streams.txt]}")
    mixed=$(istat_section "$prefix" "${rec[Compressed/mixed.bin]}")
    initialized=$(istat_section "$prefix" "${rec[initialized.bin]}")
    runs=$(content_runs "$prefix" "${rec[Fragmented/fragmented.bin]}")
    ((runs >= 100)) || die "content: fragmented.bin lies in $runs runs"
    if grep -q '^Type: \$ATTRIBUTE_LIST' <<<"$fragmented"; then
        die "content: fragmented.bin has an attribute list"
    fi
    pieces=$(awk -v b="${rec[Fragmented/split.bin]}" '/^Type: 128-/ && $5 != b {n++} END {print n + 0}' <<<"$split")
    ((pieces >= 2)) || die "content: split.bin's \$DATA lies in $pieces extension records"
    grep -q '^Type: \$ATTRIBUTE_LIST (32-[0-9]*)   Name: N/A   Non-Resident' <<<"$many" ||
        die "content: the attribute list of 'many streams.txt' is resident"
    grep -q '^Type: \$DATA.*Compressed' <<<"$mixed" || die "content: mixed.bin is not compressed"
    awk '/^Type: \$DATA/ {for (i = 1; i < NF; i++) {if ($i == "size:") s = $(i + 1); if ($i == "init_size:") n = $(i + 1)}}
         END {exit !(n + 0 < s + 0)}' <<<"$initialized" ||
        die "content: initialized.bin is initialized to its end"
    (($(grep -c -- '-128-[0-9]*:.*\(linked\.txt\|second name\.txt\|third name\.txt\)$' "$prefix.fls.txt") == 3)) ||
        die "content: linked.txt does not have three names"
    log "content: every file and stream reads back through icat; fragmented.bin lies in $runs" \
        "runs, split.bin's \$DATA in $pieces extension records"
}

# ---------------------------------------------------------------------------------------------

check_requirements
mkdir -p "$out"
work=$(mktemp -d /tmp/burrowfind-fixtures.XXXXXX)
mnt=$work/mnt
mkdir "$mnt"

# listings_of NAME: the two forensic listings of a committed image, for each volume sleuthkit
# reads in it (the partitions of a disk at the starts its .mmls.txt gives).
listings_of() {
    local name=$1 img=$work/$1.img
    [[ -f $out/$name.img.gz ]] || die "no committed $name.img.gz"
    gzip -dc "$out/$name.img.gz" >"$img"
    if [[ -f $out/$name.fls.txt ]]; then
        forensic_listings "$img" "$out/$name"
    fi
    local listing part start
    for listing in "$out/$name".p*.fls.txt; do
        [[ -f $listing ]] || continue
        part=${listing#"$out/$name.p"}
        part=${part%%.*}
        # mmls's slot of partition N is N - 1 ("002" in a GPT, "000:002" in an MBR table).
        start=$(awk -v p="$part" '$2 ~ /^[0-9]+(:[0-9]+)?$/ {n = $2; sub(/.*:/, "", n); if (n + 1 == p) print $3 + 0}' \
            "$out/$name.mmls.txt")
        [[ $start =~ ^[0-9]+$ ]] || die "$name: no start for partition $part"
        forensic_listings "$img" "$out/$name.p$part" "$start"
    done
    rm -f "$img"
}

if [[ ${1:-} == --listings ]]; then
    shift
    wanted=("$@")
    ((${#wanted[@]})) || wanted=("${all_fixtures[@]}")
    for fixture in "${wanted[@]}"; do
        log "listings of $fixture"
        listings_of "$fixture"
    done
    log "done"
    exit 0
fi

wanted=("$@")
((${#wanted[@]})) || wanted=("${all_fixtures[@]}")
for fixture in "${wanted[@]}"; do
    declare -F "make_$fixture" >/dev/null || die "unknown fixture '$fixture' (known: ${all_fixtures[*]})"
    log "making $fixture"
    "make_$fixture"
done
log "done"
