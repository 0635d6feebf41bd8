#!/usr/bin/env bash
# Times a warm `burrowfind-cli find SOURCE TERM` (the cache file present: reload, one order, the
# search and the result list written to /dev/null) against plocate over a database of the same
# full paths: `plocate -i -b -c TERM` (case ignored, the name only, as find searches) and
# `plocate -c TERM` (the whole path, case kept). Checks first that find and `plocate -i -b -c`
# count the same hits, then runs every command alternately, ROUNDS times, and prints the median
# of each, and the peak memory of find.
#
# Usage: bench/find-vs-plocate.sh SOURCE [TERM...]
#   SOURCE  a volume image, device or bare $MFT (e.g. one from make_bench_mft 1000000 FILE)
#   TERM    default: conf a xyzq
# Environment:
#   CLI     the burrowfind-cli to time (default build/burrowfind-cli)
#   BEFORE  a second burrowfind-cli timed beside it, e.g. a build of main (optional)
#   ROUNDS  runs of each command (default 7)
#   WORK    scratch folder for the cache file, the path list and the database
#           (default a new folder under /tmp, deleted at the end)
# Needs: plocate (plocate, plocate-build), GNU time (/usr/bin/time -v).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
source=${1:?usage: find-vs-plocate.sh SOURCE [TERM...]}
shift
terms=("$@")
[[ ${#terms[@]} -gt 0 ]] || terms=(conf a xyzq)
cli=${CLI:-$repo/build/burrowfind-cli}
before=${BEFORE:-}
rounds=${ROUNDS:-7}

for tool in plocate plocate-build; do
    command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null 2>&1 || {
        echo "find-vs-plocate.sh: $tool is missing (Debian: apt-get install plocate)" >&2
        exit 1
    }
done
[[ -x $cli ]] || {
    echo "find-vs-plocate.sh: no burrowfind-cli at $cli (build it, or set CLI)" >&2
    exit 1
}

own_work=
if [[ -z ${WORK:-} ]]; then
    WORK=$(mktemp -d /tmp/find-vs-plocate.XXXXXX)
    own_work=1
fi
cleanup() { if [[ -n $own_work ]]; then rm -rf "$WORK"; fi; }
trap cleanup EXIT
export XDG_CACHE_HOME=$WORK/cache

# The cache file, then every entry's full path with "/" between the names, one per line.
"$cli" index "$source" >/dev/null 2>&1
"$cli" find "$source" '*' --output "$WORK/all.txt" 2>/dev/null
awk -F';' 'NR > 1 { p = substr($2, 3); gsub(/\\/, "/", p); sub(/\r$/, "", $0); print p $1 }' \
    "$WORK/all.txt" >"$WORK/paths.txt"
rm -f "$WORK/all.txt"
plocate-build -p -l no "$WORK/paths.txt" "$WORK/paths.db"
echo "$(wc -l <"$WORK/paths.txt") paths; database $(du -h "$WORK/paths.db" | cut -f1)"

seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true  # plocate exits with 1 when nothing matches
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for term in "${terms[@]}"; do
    found=$("$cli" find "$source" "$term" 2>&1 >/dev/null | tail -1)
    counted=$(plocate -d "$WORK/paths.db" -i -b -c "$term" || true)
    echo "== $term: find says \"$found\"; plocate -i -b -c counts $counted;" \
        "plocate -c counts $(plocate -d "$WORK/paths.db" -c "$term" || true)"
    declare -A times=()
    for ((r = 0; r < rounds; r++)); do
        times[find]+="$(seconds "$cli" find "$source" "$term") "
        [[ -n $before ]] && times[before]+="$(seconds "$before" find "$source" "$term") "
        times[plocate_ib]+="$(seconds plocate -d "$WORK/paths.db" -i -b -c "$term") "
        times[plocate]+="$(seconds plocate -d "$WORK/paths.db" -c "$term") "
    done
    for what in find before plocate_ib plocate; do
        [[ -n ${times[$what]:-} ]] || continue
        printf '  %-11s median %.3f s  (%s)\n' "$what" \
            "$(tr ' ' '\n' <<<"${times[$what]}" | grep . | median)" "${times[$what]% }"
    done
    unset times
done

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
echo "peak RSS of find ${terms[0]}: $(peak "$cli" find "$source" "${terms[0]}") KiB" \
    "${before:+(before: $(peak "$before" find "$source" "${terms[0]}") KiB)}"
echo "peak RSS of index: $(peak "$cli" index "$source") KiB" \
    "${before:+(before: $(peak "$before" index "$source") KiB)}"
