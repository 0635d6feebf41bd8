#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Burrowfind on SOURCE (a volume or disk image, a
# block device, a $MFT file or a drive letter), or on the bundled demo volume.
#   ./run.sh [SOURCE]
# Without a display ($DISPLAY and $WAYLAND_DISPLAY both empty) it says so and shows the same
# index from the terminal instead: burrowfind-cli index SOURCE, then a sample search.
set -euo pipefail
cd "$(dirname "$0")"
source tools/install-deps.sh
burrowfind_install_deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target burrowfind burrowfind-cli demo_volume >&2

if [ $# -eq 0 ]; then
    set -- build/demo.ntfs.img
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty): showing the index of $1 from the terminal." >&2
    build/burrowfind-cli index "$@"
    echo "Sample search: the files whose names end in .txt" >&2
    exec build/burrowfind-cli find "$1" '*.txt'
fi
exec build/burrowfind "$1"
