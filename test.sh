#!/usr/bin/env bash
# Sets up what is missing, checks that every C++ file is as clang-format makes it, builds, and
# runs every test twice: in a normal build with warnings as errors, and under AddressSanitizer
# and UndefinedBehaviorSanitizer; then every fuzz target for 30 seconds (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")"
source tools/install-deps.sh
# ntfs-3g: the file operations are also tried on a fixture volume really mounted (as root).
# strace: read_only_test watches the CLI's system calls.
# clang, libclang-rt-14-dev (libFuzzer and clang's sanitizer runtimes, only recommended by clang)
# and llvm (the symbolizer of their reports): the fuzz targets. clang-format: the format check.
# dbus, udev, polkitd, udisks2: the system services that the tests start (tools/system-services.sh)
# to open devices as an ordinary user; mount (losetup) and util-linux (setpriv, flock) with them.
# desktop-file-utils, appstream, groff-base: the checks of the installed desktop entry, AppStream
# metadata and manual page; dpkg-dev: dpkg-shlibdeps, which finds the Debian package's Depends.
# ccache: the build without Qt compiles the same core as the first build; ccache hands it back.
burrowfind_install_deps ntfs-3g strace clang libclang-rt-14-dev llvm clang-format \
    dbus udev polkitd udisks2 mount util-linux \
    desktop-file-utils appstream groff-base dpkg-dev ccache

# The build directories lie side by side, so with paths taken relative to the checkout the same
# source compiled with the same flags in two of them is one ccache entry.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

started=$SECONDS
step_done() {
    echo "== $1: $((SECONDS - started)) s since the start"
}

echo "== format (clang-format, .clang-format at the top)"
tools/check-format.sh

jobs=$(nproc)

# Every test of a build: first those that leave the machine as it is, in parallel; then, one
# after another, those that start the system services and attach fixture volumes as loop
# devices (label "system"), since an NTFS loop device is a drive of the machine and takes a
# drive letter that the other tests expect their sources to get.
run_tests() {
    ctest --test-dir "$1" --output-on-failure -j"$jobs" -LE system
    ctest --test-dir "$1" --output-on-failure -L system
}

echo "== build (warnings are errors; the benchmarks too, so that they keep building)"
cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURROWFIND_WERROR=ON -DBURROWFIND_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
step_done "built"
echo "== tests"
run_tests build
step_done "tested"

echo "== the core and the CLI alone, without Qt: they configure, build and pass their tests"
cmake -S . -B build-core "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURROWFIND_WERROR=ON -DBURROWFIND_UI=OFF >/dev/null
cmake --build build-core -j"$jobs"
run_tests build-core
step_done "core alone built and tested"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DBURROWFIND_WERROR=ON -DBURROWFIND_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
step_done "sanitizer build built"
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-asan
step_done "sanitizer build tested"

echo "== fuzz targets (clang, libFuzzer, ASan, UBSan), 30 s each from their seeds, $jobs at a time"
tools/fuzz.sh --build
# Each target on a core of its own, its output shown once it ends.
mapfile -t targets < <(tools/fuzz.sh --list)
found=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    batch=("${targets[@]:first:jobs}")
    pids=()
    for target in "${batch[@]}"; do
        tools/fuzz.sh --scratch --no-build "$target" 30 >"build-fuzz/$target.out" 2>&1 &
        pids+=("$!")
    done
    for i in "${!batch[@]}"; do
        wait "${pids[i]}" || found+=("${batch[i]}")
        cat "build-fuzz/${batch[i]}.out"
    done
done
step_done "fuzzed"
if [ ${#found[@]} -gt 0 ]; then
    echo "== findings of ${found[*]}: the inputs are in build-fuzz/crashes/" >&2
    exit 1
fi
