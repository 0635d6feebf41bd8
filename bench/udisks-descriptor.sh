#!/usr/bin/env bash
# Times a full scan of the large benchmark volume on a loop device two ways: as root, opening
# the device itself (`burrowfind-cli scan /dev/loopN`), and as an ordinary user (nobody), who
# may not open it and reads it through the descriptor udisks2 hands out once polkit allows it
# (`burrowfind-cli scan L:`). Both read the same page-cached device; the difference is what
# asking udisks2 and polkit costs, and whatever reading through that descriptor costs.
#
# Before timing, both scans run once and their tables must be the same, byte for byte.
# hyperfine times the two in turn, round after round (so that a slow spell of the machine hits
# both alike); the medians over all rounds and their ratio are printed at the end, with the
# CPU time of each.
#
# Usage: bench/udisks-descriptor.sh [BURROWFIND_CLI] [IMAGE]
#   BURROWFIND_CLI  default build/burrowfind-cli
#   IMAGE           default ${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img
#                   (made by bench/make-large-volume.sh when missing)
# BURROWFIND_BENCH_ROUNDS (default 5) rounds of BURROWFIND_BENCH_RUNS (default 3) runs each.
# Needs: root, hyperfine, python3, and the system services (tools/system-services.sh starts
# what is missing and stops it again at the end).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
cli=${1:-$repo/build/burrowfind-cli}
image=${2:-${BURROWFIND_BENCH_CACHE:-$HOME/.cache/burrowfind-bench}/large.img}
rounds=${BURROWFIND_BENCH_ROUNDS:-5}
runs=${BURROWFIND_BENCH_RUNS:-3}
services=$repo/tools/system-services.sh
state=${BURROWFIND_SERVICES_STATE:-/run/burrowfind-test-services}
user=nobody

log() { printf 'udisks-descriptor: %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

[[ $(id -u) -eq 0 ]] || die "must run as root (attaches a loop device, runs the CLI as $user)"
for tool in hyperfine python3 setpriv; do
    command -v "$tool" >/dev/null 2>&1 ||
        die "$tool is missing (Debian: apt-get install hyperfine python3 util-linux)"
done
[[ -x $cli ]] || die "no burrowfind-cli at $cli (build it, or pass its path)"
if [[ ! -e $image ]]; then
    log "$image is missing; making it with bench/make-large-volume.sh"
    "$here/make-large-volume.sh"
fi

export BURROWFIND_SERVICES_HOLDER=$$
"$services" start || die "the system services do not run here (status $?)"

# The tests attach devices and change the polkit rule too: not while they run.
mkdir -p "$state"
exec 8>"$state/devices.lock"
flock 8

work=$(mktemp -d)
chmod 0755 "$work"
home=$work/home
mkdir -p "$home/.cache"
chown -R "$user:" "$home"
dev=
cleanup() {
    [[ -z $dev ]] || "$services" detach "$dev" || true
    "$services" revoke || true
    "$services" stop || true
    rm -rf "$work"
}
trap cleanup EXIT

as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups
    env HOME="$home" XDG_CACHE_HOME="$home/.cache")
# The build tree may sit where the user cannot reach (a home folder of mode 0700).
if ! "${as_user[@]}" test -x "$cli"; then
    cp "$cli" "$work/burrowfind-cli"
    chmod 0755 "$work/burrowfind-cli"
    cli=$work/burrowfind-cli
fi

dev=$("$services" attach "$image")
"$services" grant "$user"
if "${as_user[@]}" dd if="$dev" of=/dev/null bs=512 count=1 status=none 2>/dev/null 8>&-; then
    die "$user can read $dev directly: its scan would not go through udisks2"
fi
letter=$("${as_user[@]}" "$cli" drives 8>&- | grep -E "^[C-Z]:"$'\t'".*${dev}($|[[:space:]])" |
    cut -c1) || true
[[ -n $letter ]] || die "$user's drive list does not show $dev"

# One untimed run of each: the same table, and the page cache filled with what a scan reads.
"$cli" scan "$dev" >"$work/root.tsv" 8>&-
"${as_user[@]}" "$cli" scan "$letter:" >"$work/user.tsv" 8>&-
cmp -s "$work/root.tsv" "$work/user.tsv" ||
    die "scan $letter: as $user differs from scan $dev as root"
records=$(wc -l <"$work/root.tsv")
mft_bytes=$(awk -F'\t' '$1 == 0 { print $6; exit }' "$work/root.tsv")
log "$image on $dev ($letter:), $records records in use, \$MFT $((mft_bytes / 1048576)) MiB"

direct="$cli scan $dev"
through="${as_user[*]} $cli scan $letter:"
for ((round = 1; round <= rounds; round++)); do
    log "round $round of $rounds"
    hyperfine -N --output=null --warmup 1 --runs "$runs" --style basic \
        --export-json "$work/round$round.json" \
        -n "root, $dev opened directly" "$direct" \
        -n "$user, $letter: through udisks2" "$through" 8>&- >&2
done

python3 - "$work"/round*.json <<'PY'
import json
import statistics
import sys

# Wall-clock times of every run, and the CPU time (user + system) hyperfine gives per round:
# on a busy machine the CPU time says more about the work done than the wall clock does.
times = {}
cpu = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for result in json.load(f)["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
            cpu.setdefault(result["command"], []).append(result["user"] + result["system"])
medians = {name: statistics.median(t) for name, t in times.items()}
cpu_means = {name: statistics.mean(c) for name, c in cpu.items()}
width = max(len(name) for name in medians)
for name, t in times.items():
    print("%-*s  median %7.1f ms  (min %.1f, max %.1f, %d runs), CPU %.1f ms"
          % (width, name, medians[name] * 1e3, min(t) * 1e3, max(t) * 1e3, len(t),
             cpu_means[name] * 1e3))
direct, through = list(medians.values())
cpu_direct, cpu_through = list(cpu_means.values())
print("through udisks2 / direct: %.3f (%+.1f ms); CPU %.3f (%+.1f ms)"
      % (through / direct, (through - direct) * 1e3, cpu_through / cpu_direct,
         (cpu_through - cpu_direct) * 1e3))
PY
