#!/usr/bin/env bash
# Times a warm `burrowfind-cli index SOURCE` (the cache file and the files beside it present)
# of one build against another, alternately (hyperfine), each with a cache folder of its own,
# and prints the peak memory of each. Before timing, each build indexes SOURCE cold and then
# warm once, so that whatever a warm start makes for the next one is made.
#
# Usage: bench/warm-index.sh SOURCE
#   SOURCE  a volume image, device or bare $MFT (e.g. one from make_bench_mft 1000000 FILE)
# Environment:
#   CLI     the burrowfind-cli to time (default build/burrowfind-cli)
#   BEFORE  a second burrowfind-cli timed beside it, e.g. a build of main (optional)
#   ROUNDS  runs of each command (default 9)
# Needs: hyperfine, GNU time (/usr/bin/time -v).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
source=${1:?usage: warm-index.sh SOURCE}
cli=${CLI:-$repo/build/burrowfind-cli}
before=${BEFORE:-}
rounds=${ROUNDS:-9}
command -v hyperfine >/dev/null || {
    echo "warm-index.sh: hyperfine is missing (Debian: apt-get install hyperfine)" >&2
    exit 1
}

work=$(mktemp -d /tmp/warm-index.XXXXXX)
trap 'rm -rf "$work"' EXIT

builds=(now)
declare -A binary=([now]=$cli)
if [[ -n $before ]]; then
    builds+=(before)
    binary[before]=$before
fi
commands=()
for b in "${builds[@]}"; do
    mkdir -p "$work/$b"
    XDG_CACHE_HOME=$work/$b "${binary[$b]}" index "$source" --reindex >/dev/null 2>&1
    XDG_CACHE_HOME=$work/$b "${binary[$b]}" index "$source" >/dev/null 2>&1
    commands+=("env XDG_CACHE_HOME=$work/$b ${binary[$b]} index $source")
done
hyperfine -N -w 1 -r "$rounds" "${commands[@]}"
for b in "${builds[@]}"; do
    echo "peak RSS of $b: $(XDG_CACHE_HOME=$work/$b /usr/bin/time -v "${binary[$b]}" index \
        "$source" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }') KiB"
done
