#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs one of them.
#
#   tools/fuzz.sh TARGET SECONDS             fuzz for SECONDS; the corpus grows in
#                                            build-fuzz/corpus/TARGET and is kept for the next run
#   tools/fuzz.sh --scratch TARGET SECONDS   start from the seeds in a scratch corpus that is
#                                            removed afterwards (the run of test.sh)
#   tools/fuzz.sh --scratch --no-build TARGET SECONDS
#                                            the same with the targets built already (several
#                                            runs at once must not build in one tree)
#   tools/fuzz.sh --build                    only build every target and the seeds
#   tools/fuzz.sh --list                     the targets
#
# A finding (a crash, a sanitizer report, a broken property, an input that takes more than 10 s
# or 2 GiB) ends the run with status 1; its input is kept in build-fuzz/crashes/TARGET/, named at
# the end. build-fuzz/tests/fuzz/TARGET FILE runs it again; once the fault is mended, commit it
# to tests/fuzz/regressions/TARGET/ and every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz

# Target, the longest input it is given (a volume needs its boot sector and $MFT's first
# records; a query or an answer of udisks2 a few KiB), and its dictionary.
declare -A max_len=(
    [fuzz_volume]=262144 [fuzz_bare_mft]=262144 [fuzz_partitions]=131072 [fuzz_cache]=65536
    [fuzz_orders]=16384 [fuzz_table]=32768 [fuzz_query]=4096 [fuzz_pattern]=4096 [fuzz_folder]=4096
    [fuzz_content]=262144 [fuzz_forensic]=262144
    [fuzz_compression_unit]=65536 [fuzz_udisks_objects]=8192 [fuzz_export]=4096)
declare -A dict=(
    [fuzz_volume]=ntfs.dict [fuzz_bare_mft]=ntfs.dict [fuzz_partitions]=ntfs.dict
    [fuzz_query]=search.dict [fuzz_pattern]=search.dict [fuzz_folder]=search.dict
    [fuzz_content]=ntfs.dict [fuzz_forensic]=ntfs.dict)
targets=(fuzz_volume fuzz_bare_mft fuzz_partitions fuzz_cache fuzz_orders fuzz_table fuzz_query fuzz_pattern
    fuzz_folder fuzz_content fuzz_forensic fuzz_compression_unit fuzz_udisks_objects fuzz_export)

usage() {
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

build_targets() {
    source "$root/tools/install-deps.sh"
    # libclang-rt-14-dev holds libFuzzer and the sanitizer runtimes, llvm the symbolizer of the
    # reports; apt-get only recommends them with clang.
    burrowfind_install_deps clang libclang-rt-14-dev llvm
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBURROWFIND_FUZZ=ON -DBURROWFIND_UI=OFF -DBURROWFIND_TESTS=OFF >/dev/null
    fi
    echo "== building $* in $build (log: $build/build.log)"
    if ! cmake --build "$build" -j"$(nproc)" --target "$@" fuzz_seeds >"$build/build.log" 2>&1; then
        grep -E -B2 -A8 'error|Error' "$build/build.log" | head -60 >&2
        exit 1
    fi
    # clang warns differently from GCC: its warnings are shown, never errors in this build.
    grep -E 'warning:' "$build/build.log" >&2 || true
}

scratch=false
build_first=true
case "${1:-}" in
    --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
    --build) build_targets fuzz_all; exit 0 ;;
    --scratch) scratch=true; shift ;;
esac
if [ "${1:-}" = --no-build ]; then
    build_first=false
    shift
fi
[ $# -eq 2 ] || usage
target=$1
seconds=$2
[ -n "${max_len[$target]:-}" ] || { echo "fuzz.sh: no target $target (tools/fuzz.sh --list)" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ ]] || usage

$build_first && build_targets "$target"

crashes=$build/crashes/$target
mkdir -p "$crashes" "$build/logs"
if $scratch; then
    corpus=$(mktemp -d "${TMPDIR:-/tmp}/burrowfind-corpus-XXXXXX")
    trap 'rm -rf "$corpus"' EXIT
else
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
fi
# The seeds, and the inputs that once crashed: they must all pass before anything new is tried.
cp -n "$build/fuzz-seeds/$target"/* "$corpus"/
if compgen -G "$root/tests/fuzz/regressions/$target/*" >/dev/null; then
    cp -n "$root/tests/fuzz/regressions/$target"/* "$corpus"/
fi

options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="${max_len[$target]}"
         -artifact_prefix="$crashes/" -print_final_stats=1)
[ -z "${dict[$target]:-}" ] || options+=(-dict="$root/tests/fuzz/${dict[$target]}")
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)

log=$build/logs/$target.log
echo "== $target: ${seconds} s, max_len ${max_len[$target]}, log in $log"
status=0
ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
grep -aE '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$log" || true
if [ $status -ne 0 ]; then
    grep -aE -A60 '^(==[0-9]+==ERROR|.*runtime error:|.*fuzz check failed|==[0-9]+== ERROR: libFuzzer)' "$log" | head -80
    echo "== $target found a fault (status $status): input kept in $crashes/" >&2
    ls -t "$crashes" | head -3 | sed "s|^|   $crashes/|" >&2
    exit 1
fi
$scratch || echo "== corpus: $corpus ($(ls "$corpus" | wc -l) inputs); findings are kept in $crashes/"
