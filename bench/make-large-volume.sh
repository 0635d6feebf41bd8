#!/usr/bin/env bash
# Makes the large NTFS volume the whole-volume benchmarks scan: a real volume formatted by
# mkntfs and filled through the ntfs-3g driver with more than 200,000 files in a believable
# tree (source trees, a photo library, music, documents). Nearly every file is empty or a few
# bytes long, so the volume is mostly $MFT and directory indexes, which is what a scan reads.
#
# The image is kept between runs in ${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}
# as large.img (a sparse 2 GiB file, about 0.5 GiB allocated); if it is there, nothing is done.
# BURROWFIND_LARGE_SETS=N (N > 1) makes the same tree N times over, in folders "Set 1" to
# "Set N", as large-Nx.img (4 gives about a million files; give BURROWFIND_LARGE_SIZE=8G).
# BURROWFIND_LARGE_WIDE=1 adds, once, the large folders a Windows system volume holds (a
# component store of 15,000 folders, a system folder of 12,000 files, a temporary folder, a
# browser cache and a mail folder of tens of thousands each), as large-Nx-wide.img: with 3
# sets, about a million files. Tools that read a folder's entries in time growing faster than
# their number show it there.
#
# Needs root (FUSE mount), ntfs-3g (mkntfs, ntfs-3g), python3, and a tmpfs at /dev/shm (or
# BURROWFIND_STAGE pointing at a roomy directory) to stage the tree before copying it in.
set -euo pipefail

cache_dir=${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}
sets=${BURROWFIND_LARGE_SETS:-1}
wide=${BURROWFIND_LARGE_WIDE:-0}
if [[ $sets -gt 1 ]]; then image=$cache_dir/large-${sets}x; else image=$cache_dir/large; fi
if [[ $wide == 1 ]]; then image=$image-wide.img; else image=$image.img; fi
volume_size=${BURROWFIND_LARGE_SIZE:-2G}

if [[ -e $image ]]; then
    echo "large volume already made: $image"
    exit 0
fi

missing=()
for tool in mkntfs ntfs-3g python3 fusermount mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "make-large-volume.sh: missing tools: ${missing[*]}" >&2
    echo "  (Debian: apt-get install ntfs-3g fuse3 python3 util-linux)" >&2
    exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "make-large-volume.sh: must run as root (mounts the volume through FUSE)" >&2
    exit 1
fi

mkdir -p "$cache_dir"
stage_root=${BURROWFIND_STAGE:-/dev/shm}
work=$(mktemp -d "$stage_root/burrowfind-large.XXXXXX")
mnt=$(mktemp -d)
partial=$image.partial
cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || fusermount -u "$mnt" || true; fi
    rmdir "$mnt" 2>/dev/null || true
    rm -rf "$work"
    rm -f "$partial"
}
trap cleanup EXIT

t0=$(date +%s.%N)

# Stage the tree on tmpfs first: generating it is quick there, and the copy through FUSE then
# streams in one pass. The layout is fixed (no randomness), so every run makes the same tree.
python3 - "$work/tree" "$sets" "$wide" <<'PY'
import os
import sys

top = sys.argv[1]
sets = int(sys.argv[2])
wide = sys.argv[3] == "1"
files = 0
dirs = 0

def mkdir(path):
    global dirs
    os.makedirs(path, exist_ok=True)
    dirs += 1

def touch(path, text=None):
    global files
    with open(path, "w", encoding="utf-8") as f:
        if text:
            f.write(text)
    files += 1

def make_tree(root):
    global files
    # Source trees: projects, each with nested packages and many small source files.
    projects = ["kernel", "compiler", "browser", "database", "editor", "mailer", "media-player",
                "network-stack", "office-suite", "game-engine", "physics", "crypto"]
    modules = ["core", "util", "io", "net", "ui", "render", "parse", "storage", "test", "tools",
               "docs", "platform"]
    subs = ["detail", "impl", "internal", "common", "legacy", "experimental"]
    exts = [".c", ".h", ".cpp", ".hpp", ".py", ".rs", ".go", ".java", ".js", ".txt"]
    for p, proj in enumerate(projects):
        base = os.path.join(root, "src", proj)
        mkdir(base)
        touch(os.path.join(base, "README.md"), "# %s\n" % proj)
        touch(os.path.join(base, "Makefile"))
        touch(os.path.join(base, "LICENSE"))
        for m, mod in enumerate(modules):
            for s, sub in enumerate(subs):
                d = os.path.join(base, mod, sub)
                mkdir(d)
                for leaf in range(4):
                    dd = os.path.join(d, "part%02d" % leaf)
                    mkdir(dd)
                    for i in range(55):
                        name = "%s_%s_%03d%s" % (mod, sub, i, exts[(i + leaf + m) % len(exts)])
                        text = "// %s\n" % name if i % 16 == 0 else None
                        touch(os.path.join(dd, name), text)

    # Photo library: year / month-day event / camera files with sidecars.
    events = ["Beach", "Birthday", "Hiking", "Concert", "Garden", "City trip", "Wedding",
              "Snow", "Museum", "Harbour"]
    n = 0
    for year in range(2008, 2025):
        for month in range(1, 13):
            ev = events[(year + month) % len(events)]
            d = os.path.join(root, "Photos", str(year), "%02d-%02d %s" % (month, 1 + (year * 7 + month) % 28, ev))
            mkdir(d)
            for i in range(180):
                n += 1
                touch(os.path.join(d, "IMG_%05d.JPG" % (n % 100000)))
                if i % 6 == 0:
                    touch(os.path.join(d, "IMG_%05d.xmp" % (n % 100000)))

    # Music: artist / album / tracks.
    for a in range(150):
        for b in range(4):
            d = os.path.join(root, "Music", "Artist %03d" % a, "Album %d (%d)" % (b + 1, 1990 + (a + b) % 34))
            mkdir(d)
            for t in range(12):
                touch(os.path.join(d, "%02d - Track %02d.mp3" % (t + 1, t + 1)))
            touch(os.path.join(d, "cover.jpg"))

    # Documents: years of invoices, letters and reports.
    kinds = ["Invoices", "Letters", "Reports", "Receipts", "Notes"]
    for year in range(2000, 2025):
        for k in kinds:
            d = os.path.join(root, "Documents", str(year), k)
            mkdir(d)
            for i in range(60):
                touch(os.path.join(d, "%s %d-%03d.%s" % (k[:-1], year, i + 1, "pdf" if i % 3 else "docx")))


def make_wide(root):
    # A component store: one folder per component version, a few files in each.
    arch = ["amd64", "x86", "wow64", "msil"]
    parts = ["microsoft-windows-shell", "microsoft-windows-kernel", "microsoft-windows-net",
             "microsoft-windows-media", "microsoft-windows-print", "microsoft-windows-font"]
    store = os.path.join(root, "Windows", "WinSxS")
    for c in range(15000):
        d = os.path.join(store, "%s_%s-%04d_31bf3856ad364e35_10.0.19041.%d_none_%08x"
                         % (arch[c % 4], parts[c % 6], c, 1000 + c % 900, (c * 2654435761) % 2**32))
        mkdir(d)
        for f in range(4):
            touch(os.path.join(d, "component%d.%s" % (f, ["dll", "mui", "manifest", "cat"][f])))
    system = os.path.join(root, "Windows", "System32")
    mkdir(system)
    for i in range(12000):
        touch(os.path.join(system, "sys%05d.%s" % (i, ["dll", "exe", "sys", "cpl", "ocx"][i % 5])))
    installer = os.path.join(root, "Windows", "Installer")
    mkdir(installer)
    for i in range(3000):
        touch(os.path.join(installer, "%x.%s" % (0x1a2b3c + i * 7919, "msp" if i % 4 else "msi")))
    local = os.path.join(root, "Users", "user", "AppData", "Local")
    temp = os.path.join(local, "Temp")
    mkdir(temp)
    for i in range(30000):
        touch(os.path.join(temp, "tmp%04X.tmp" % (i * 37 % 65536) if i < 20000 else "~DF%05d.TMP" % i))
    cache = os.path.join(local, "Browser", "User Data", "Default", "Cache", "Cache_Data")
    mkdir(cache)
    for i in range(50000):
        touch(os.path.join(cache, "f_%06x" % (i * 40503 % 2**24)))
    inbox = os.path.join(root, "Users", "user", "Mail", "Inbox")
    mkdir(inbox)
    for i in range(60000):
        touch(os.path.join(inbox, "%010d.M%dP%d.mailhost.eml" % (1500000000 + i * 613, i % 1000, i)))


for s in range(sets):
    make_tree(top if sets == 1 else os.path.join(top, "Set %d" % (s + 1)))
if wide:
    make_wide(top)

dirs = sum(len(d) for _, d, _ in os.walk(top))
print("staged %d files in %d folders" % (files, dirs))
PY

t1=$(date +%s.%N)
truncate -s "$volume_size" "$partial"
mkntfs -q -F -f -L Large "$partial" >/dev/null 2>"$work/mkntfs.err" || {
    cat "$work/mkntfs.err" >&2
    exit 1
}
ntfs-3g -o noatime,big_writes "$partial" "$mnt"
cp -r "$work/tree/." "$mnt/"
umount "$mnt"
t2=$(date +%s.%N)

mv "$partial" "$image"
echo "large volume: $image"
echo "staging: $(awk "BEGIN{printf \"%.1f\", $t1 - $t0}") s; mkntfs + copy through ntfs-3g: $(awk "BEGIN{printf \"%.1f\", $t2 - $t1}") s"
du -h --apparent-size "$image" | sed 's/^/apparent size: /'
du -h "$image" | sed 's/^/allocated: /'
