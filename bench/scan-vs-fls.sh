#!/usr/bin/env bash
# Times a full scan of the large benchmark volume by burrowfind-cli against sleuthkit's
# `fls -r -p` on the same page-cached image, and prints records, seconds, records per second and
# peak memory for both, and how many times faster burrowfind-cli is.
#
# Usage: bench/scan-vs-fls.sh [BURROWFIND_CLI] [IMAGE]
#   BURROWFIND_CLI  default build/burrowfind-cli
#   IMAGE           default ${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img
#                   (made by bench/make-large-volume.sh when missing)
# Needs: sleuthkit (fls, fsstat, ils), GNU time (/usr/bin/time -v); hyperfine is used when present.
#
# "Records" for burrowfind-cli is the number of lines `burrowfind-cli scan` prints (one per
# record in use); for fls it is the number of names it lists. Both runs write to /dev/null
# while timed; the counts come from a separate untimed run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
cli=${1:-$repo/build/burrowfind-cli}
image=${2:-${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img}

for tool in fls fsstat ils; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "scan-vs-fls.sh: $tool is missing (Debian: apt-get install sleuthkit)" >&2
        exit 1
    }
done
[[ -x /usr/bin/time ]] || {
    echo "scan-vs-fls.sh: /usr/bin/time is missing (Debian: apt-get install time)" >&2
    exit 1
}
[[ -x $cli ]] || {
    echo "scan-vs-fls.sh: no burrowfind-cli at $cli (build it, or pass its path)" >&2
    exit 1
}
if [[ ! -e $image ]]; then
    echo "scan-vs-fls.sh: $image is missing; making it with bench/make-large-volume.sh" >&2
    "$here/make-large-volume.sh"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The page cache is small on these machines: read the whole image once right before timing, so
# both tools read from memory rather than from the disk.
precache() { cat "$image" >/dev/null; }

# measure NAME COMMAND...: runs the command once under /usr/bin/time -v with stdout discarded,
# and leaves seconds and peak RSS (KiB) in $work/NAME.time.
measure() {
    local name=$1
    shift
    precache
    /usr/bin/time -v -o "$work/$name.time" "$@" >/dev/null
}
seconds_of() {
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0
        for (i = 1; i <= n; i++) s = s * 60 + p[i]
        print s
    }' "$work/$1.time"
}
rss_of() { awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$1.time"; }

echo "image: $image ($(du -h --apparent-size "$image" | cut -f1) apparent, $(du -h "$image" | cut -f1) allocated)"
fsstat "$image" | grep -E '^(Volume Name|Size of MFT Entries|Cluster Size|Range):' | sed 's/^/  /'
echo "  base records in use (ils -a): $(ils -a "$image" | grep -c '^[0-9]')"

# Counts (untimed).
precache
cli_records=$("$cli" scan "$image" | wc -l)
fls_records=$(fls -r -p "$image" | wc -l)

measure cli "$cli" scan "$image"
measure fls fls -r -p "$image"

cli_s=$(seconds_of cli)
fls_s=$(seconds_of fls)
cli_rss=$(rss_of cli)
fls_rss=$(rss_of fls)

echo
printf '%-16s %12s %10s %14s %14s\n' tool records seconds records/s "peak RSS MiB"
row() {
    awk -v t="$1" -v n="$2" -v s="$3" -v r="$4" 'BEGIN {
        rate = (s > 0) ? sprintf("%.0f", n / s) : "inf"
        printf "%-16s %12d %10.2f %14s %14.1f\n", t, n, s, rate, r / 1024
    }'
}
row "burrowfind-cli" "$cli_records" "$cli_s" "$cli_rss"
row "fls -r -p" "$fls_records" "$fls_s" "$fls_rss"
awk -v a="$cli_s" -v b="$fls_s" 'BEGIN {
    if (a > 0) printf "\nburrowfind-cli scan is %.1fx the speed of fls -r -p (wall clock)\n", b / a
    else print "\nburrowfind-cli scan finished within the timer resolution"
}'
echo "(/usr/bin/time wall clock has 10 ms resolution; one run each)"

if command -v hyperfine >/dev/null 2>&1; then
    echo
    hyperfine --warmup 1 --runs "${BURROWFIND_BENCH_RUNS:-5}" --prepare "cat '$image' >/dev/null" \
        --command-name "burrowfind-cli scan" "'$cli' scan '$image' >/dev/null" \
        --command-name "fls -r -p" "fls -r -p '$image' >/dev/null"
fi
