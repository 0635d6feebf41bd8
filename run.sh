#!/usr/bin/env bash
# Sets up what is missing, builds, and prints the file table of SOURCE (a volume or disk image,
# a block device, a $MFT file or a drive letter), or of the bundled demo volume.
#   ./run.sh [SOURCE] [--partition N]
set -euo pipefail
cd "$(dirname "$0")"
source tools/install-deps.sh
burrowfind_install_deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target burrowfind-cli demo_volume >&2

if [ $# -eq 0 ]; then
    set -- build/demo.ntfs.img
fi
exec build/burrowfind-cli scan "$@"
