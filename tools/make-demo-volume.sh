#!/usr/bin/env bash
# Makes data/demo.ntfs.img.gz: the small NTFS volume (label "Demo", 16 MiB) that the program
# ships to show what it does without a real disk. Formatted by mkntfs and filled through the
# ntfs-3g driver with a few hundred files in an ordinary home-folder tree: documents, projects,
# music, photos by year, a source tree, downloads with non-ASCII names.
#
# Contents are fixed: names, bytes, 100 ns timestamps (spread over 2022-2024) and the volume
# serial number are the same on every run; only the metadata files' times and the records'
# "MFT modified" times carry the clock. File bodies are short and repetitive so that the image
# compresses to little more than NTFS's own metadata (of which $UpCase, 128 KiB of counting
# 16-bit values, is most of what gzip cannot shrink).
#
# Usage: tools/make-demo-volume.sh [OUTPUT.gz]   (default data/demo.ntfs.img.gz)
# Needs: root (FUSE), ntfs-3g (mkntfs, ntfs-3g), attr (setfattr), python3, gzip, xxd.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
output=${1:-$repo/data/demo.ntfs.img.gz}

missing=()
for tool in mkntfs ntfs-3g ntfsinfo setfattr python3 gzip xxd mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "make-demo-volume.sh: missing tools: ${missing[*]}" >&2
    echo "  (Debian: apt-get install ntfs-3g attr python3 gzip xxd util-linux)" >&2
    exit 1
fi
[[ $(id -u) -eq 0 ]] || {
    echo "make-demo-volume.sh: must run as root (fills the volume through FUSE)" >&2
    exit 1
}

work=$(mktemp -d /tmp/burrowfind-demo.XXXXXX)
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

img=$work/demo.ntfs.img
truncate -s 16M "$img"
mkntfs -F -f -q -L Demo "$img" >/dev/null 2>"$work/mkntfs.err" || {
    cat "$work/mkntfs.err" >&2
    exit 1
}
# mkntfs draws a random serial number; give the demo a fixed one (boot sector and its backup in
# the last sector), so the volume's identity is the same in every build.
serial_le=$(printf '%016x' 0x0de70de70de7d3e0 | sed -E 's/(..)(..)(..)(..)(..)(..)(..)(..)/\8\7\6\5\4\3\2\1/')
backup=$(($(stat -c %s "$img") - 512))
[[ $(xxd -s $((backup + 3)) -l 4 -p "$img") == 4e544653 ]] || {
    echo "make-demo-volume.sh: no backup boot sector where expected" >&2
    exit 1
}
for at in 72 $((backup + 72)); do
    printf '%s' "$serial_le" | xxd -r -p | dd of="$img" bs=1 seek="$at" conv=notrunc status=none
done

ntfs-3g -o noatime "$img" "$mnt"

# The tree, written by a fixed program: no randomness, the same bytes on every run.
python3 - "$mnt" <<'PY'
import os
import sys

root = sys.argv[1]
count = 0


def put(rel, body):
    global count
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(body)
    count += 1


def blob(rel, size, seed):
    """A binary-looking file of a given size; repetitive, so it compresses."""
    global count
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    unit = bytes((seed * 31 + i * 7) & 0xFF for i in range(64))
    with open(path, "wb") as f:
        f.write((unit * (size // 64 + 1))[:size])
    count += 1


# Documents
projects = {
    "Website redesign": ["brief.docx", "sitemap.xlsx", "wireframes.pdf", "meeting notes.txt",
                         "budget.xlsx", "feedback round 1.docx", "feedback round 2.docx"],
    "Annual report 2024": ["draft v1.docx", "draft v2.docx", "figures.xlsx", "cover.png",
                           "final.pdf", "checklist.md"],
    "Kitchen renovation": ["quotes.xlsx", "floor plan.pdf", "tiles.jpg", "contractor.txt",
                           "timeline.md"],
    "Garden": ["planting plan.docx", "seeds 2024.xlsx", "watering schedule.txt"],
}
for project, files in projects.items():
    for name in files:
        rel = "Documents/Projects/%s/%s" % (project, name)
        if name.endswith((".png", ".jpg", ".pdf")):
            blob(rel, 3000 + 97 * len(name), len(name))
        else:
            put(rel, "%s\n\n%s for the %s project.\n" % (name, name.split(".")[0], project))
    put("Documents/Projects/%s/Archive/old notes.txt" % project, "Superseded.\n")

for year in (2022, 2023, 2024):
    for month in range(1, 13, 2):
        put("Documents/Receipts/%d/%d-%02d groceries.pdf" % (year, year, month),
            "Receipt %d-%02d\n" % (year, month))
    put("Documents/Taxes/%d/return %d.pdf" % (year, year), "Tax return %d\n" % year)
    put("Documents/Taxes/%d/statements.xlsx" % year, "Statements %d\n" % year)
for i, who in enumerate(["bank", "landlord", "school", "insurance", "doctor", "utility company"]):
    put("Documents/Letters/letter to %s.docx" % who, "Dear %s,\n\nRegards.\n" % who)
put("Documents/CV.docx", "Curriculum vitae\n")
put("Documents/Passwords are not kept here.txt", "Use a password manager.\n")

# Music
albums = {
    "The Quiet Harbour": [("Low Tide", 2019), ("Lanterns", 2022)],
    "Mira Okafor": [("Paper Cities", 2021)],
    "Northbound Trio": [("Live at the Granary", 2018), ("Second Winter", 2023)],
    "Los Cantores": [("Canciones del Sur", 2020)],
}
for artist, records in albums.items():
    for album, year in records:
        for track in range(1, 13):
            blob("Music/%s/%s (%d)/%02d - Track %02d.mp3" % (artist, album, year, track, track),
                 600 + track * 10, track)
        blob("Music/%s/%s (%d)/cover.jpg" % (artist, album, year), 2500, year)
put("Music/playlist - running.m3u", "\n".join("#EXTINF:%d" % i for i in range(20)) + "\n")

# Photos
events = {
    2023: ["01 New Year", "04 Easter at grandma's", "07 Camping", "12 Christmas"],
    2024: ["02 Ski trip", "05 Holiday in Lisbon", "08 Summer party", "10 Autumn walk"],
}
n = 0
for year, folders in events.items():
    for folder in folders:
        for i in range(20):
            n += 1
            blob("Photos/%d/%s/IMG_%04d.jpg" % (year, folder, n), 900, n)
        put("Photos/%d/%s/notes.txt" % (year, folder), "%s, %d\n" % (folder[3:], year))
blob("Photos/profile picture.png", 1500, 7)

# Source tree
modules = {
    "core": ["volume", "record", "index", "path"],
    "search": ["query", "matcher", "walker"],
    "ui": ["main_window", "grid", "dialogs"],
}
base = "src/burrowfind-demo"
put(base + "/README.md", "# Demo project\n\nA small tree of code for the demo volume.\n")
put(base + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(demo CXX)\n")
put(base + "/.gitignore", "build/\n")
for module, names in modules.items():
    for name in names:
        guard = "%s_%s_H" % (module.upper(), name.upper())
        put("%s/src/%s/%s.h" % (base, module, name),
            "#pragma once\n\nnamespace demo::%s {\nclass %s;\n}  // namespace demo::%s\n"
            % (module, name.title().replace("_", ""), module))
        put("%s/src/%s/%s.cpp" % (base, module, name),
            '#include "%s/%s.h"\n\nnamespace demo::%s {\n}  // namespace demo::%s\n'
            % (module, name, module, module))
        put("%s/tests/%s/%s_test.cpp" % (base, module, name),
            '#include "%s/%s.h"\n\n// %s\n' % (module, name, guard))
for script in ["build.sh", "format.sh", "release.py"]:
    put("%s/tools/%s" % (base, script), "#!/bin/sh\necho %s\n" % script)
put(base + "/docs/design.md", "# Design\n\nNotes.\n")
put(base + "/docs/changelog.md", "# Changes\n\n- first version\n")

# Downloads and the desktop, with names beyond ASCII.
put("Downloads/Café menu.txt", "Soupe du jour, croque-monsieur, café crème.\n")
put("Downloads/Отчёт.docx", "Квартальный отчёт\n")
put("Downloads/写真.jpg", "JPEG placeholder\n")
put("Downloads/Grüße aus München.txt", "Viele Grüße!\n")
put("Downloads/naïve résumé.pdf", "Résumé\n")
put("Downloads/日本語のメモ.txt", "メモ\n")
put("Downloads/🎉 party invite.txt", "You are invited.\n")
blob("Downloads/setup-tool-2.4.1.exe", 24000, 3)
blob("Downloads/archive.zip", 12000, 5)
put("Desktop/todo.txt", "- call the plumber\n- renew passport\n")
put("Desktop/shopping list.txt", "milk\nbread\ncoffee\n")
put("Desktop/desktop.ini", "[.ShellClassInfo]\n")
os.makedirs(os.path.join(root, "Empty folder"))
print("demo volume: %d files" % count, file=sys.stderr)
PY

setfattr -n system.ntfs_attrib_be -v 0x00000026 "$mnt/Desktop/desktop.ini"

# Fixed times, children before their folders: created, modified, accessed as FILETIMEs.
i=0
base=132854688000000000 # 2022-01-01 00:00:00 UTC
while IFS= read -r -d '' path; do
    i=$((i + 1))
    created=$((base + i * 2261234567891)) # about 2.6 days apart
    modified=$((created + (i % 11) * 36000000000 + 1234567))
    accessed=$((modified + (i % 5) * 864000000000))
    setfattr -h -n system.ntfs_times_be \
        -v "$(printf '0x%016x%016x%016x' "$created" "$modified" "$accessed")" "$path"
done < <(find "$mnt" -depth -print0)

sync
umount "$mnt"
mkdir -p "$(dirname "$output")"
gzip -9 -n -c "$img" >"$output.tmp"
mv "$output.tmp" "$output"
echo "demo volume: $output ($(stat -c %s "$output") bytes compressed, $i names stamped)" >&2
