#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test twice: in a normal build with warnings as
# errors, and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source tools/install-deps.sh
# ntfs-3g: the file operations are also tried on a fixture volume really mounted (as root).
burrowfind_install_deps ntfs-3g

jobs=$(nproc)

echo "== build (warnings are errors; the benchmarks too, so that they keep building)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURROWFIND_WERROR=ON -DBURROWFIND_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBURROWFIND_WERROR=ON -DBURROWFIND_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
