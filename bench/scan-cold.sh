#!/usr/bin/env bash
# Times `burrowfind-cli scan` of a volume that is not in the page cache: before every run the
# kernel drops its caches (as root), and two builds run alternately so that both see the same
# disk and the same load. Prints every time and the median of each.
#
# Usage: bench/scan-cold.sh BEFORE_CLI AFTER_CLI [IMAGE] [ROUNDS]
#   IMAGE   default ${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img
#   ROUNDS  default 7
set -euo pipefail

[[ $# -ge 2 ]] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
before=$1
after=$2
image=${3:-${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img}
rounds=${4:-7}
[[ $(id -u) -eq 0 ]] || { echo "scan-cold.sh: dropping the page cache needs root" >&2; exit 1; }
for cli in "$before" "$after"; do
    [[ -x $cli ]] || { echo "scan-cold.sh: no burrowfind-cli at $cli" >&2; exit 1; }
done
[[ -r $image ]] || { echo "scan-cold.sh: cannot read $image" >&2; exit 1; }

declare -A times=([before]="" [after]="")
run_cold() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
    local start end
    start=$(date +%s%N)
    "$1" scan "$image" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((r = 1; r <= rounds; r++)); do
    for side in before after; do
        cli=$before
        [[ $side == after ]] && cli=$after
        ms=$(run_cold "$cli")
        times[$side]+="$ms "
        echo "round $r $side: $ms ms"
    done
done
b=$(echo "${times[before]}" | median)
a=$(echo "${times[after]}" | median)
echo "median cold scan of $image: before $b ms, after $a ms (after/before $(echo "scale=3; $a / $b" | bc))"
