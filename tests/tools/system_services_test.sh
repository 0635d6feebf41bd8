#!/usr/bin/env bash
# tools/system-services.sh shares the machine with other test runs: what it takes away when a
# run starts or stops must be only what a run that has ended left behind, never the loop devices,
# the polkit rule or the services of a run still going.
#
# Usage: system_services_test.sh IMAGE    (an NTFS fixture image)
# Runs with a state folder of its own, so that the services running now are none of its own
# starting and nothing here stops them. Exit status 77 (skipped) when not root or without
# udisks2.
set -euo pipefail

image=${1:?image}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
services=$repo/tools/system-services.sh
shared_state=${BURROWFIND_SERVICES_STATE:-/run/burrowfind-test-services}
rule_file=/etc/polkit-1/rules.d/49-burrowfind-test.rules

skip() {
    echo "skipped: $*" >&2
    exit 77
}
failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what" >&2
        failures=$((failures + 1))
    fi
}

[[ $(id -u) -eq 0 ]] || skip "needs root: attaches loop devices"
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.UDisks2 2>/dev/null |
    grep -q 'boolean true' ||
    skip "udisks2 is not on the system bus (tools/system-services.sh start runs it)"
[[ -f $image ]] || {
    echo "FAIL: no fixture image at $image" >&2
    exit 1
}

# The devices and the rule are the machine's: one test that changes them at a time.
mkdir -p "$shared_state"
exec 8>"$shared_state/devices.lock"
flock 8

work=$(mktemp -d)
export BURROWFIND_SERVICES_STATE=$work/state
owner=
cleanup() {
    [[ -z $owner ]] || kill "$owner" 2>/dev/null || true
    local dev
    for dev in $(losetup -nO NAME -j "$image"); do
        grep -qs "^$dev " "$work/ours" && losetup -d "$dev"
    done
    rm -f "$rule_file"
    rm -rf "$work"
}
trap cleanup EXIT

# Whether DEV still holds the image (loop device numbers are given out again at once).
holds_image() { [[ $(losetup -nO BACK-FILE "$1" 2>/dev/null) == "$(realpath "$image")" ]]; }
not() { ! "$@"; }

# attach_from_ended: a device attached by a process that then ends without detaching it.
dead_dev=$(bash -c '"$0" attach "$1"; true' "$services" "$image" 8>&-)
echo "$dead_dev " >>"$work/ours"
# attach_from_live: one attached by a process that goes on (until the test stops it).
bash -c '"$0" attach "$1" >"$2"; exec sleep 600' "$services" "$image" "$work/live.dev" 8>&- &
owner=$!
until [[ -s $work/live.dev ]]; do
    kill -0 "$owner" 2>/dev/null || {
        echo "FAIL: attaching from a process that goes on did not work" >&2
        exit 1
    }
    sleep 0.1
done
live_dev=$(cat "$work/live.dev")
echo "$live_dev " >>"$work/ours"

"$services" start 8>&-
check "start detaches the device of a process that has ended" not holds_image "$dead_dev"
check "start leaves the device of a process still going" holds_image "$live_dev"

# A device someone attached without the script.
other=$(losetup -f --show -r "$image")
echo "$other " >>"$work/ours"
status=0
"$services" detach "$other" 2>/dev/null 8>&- || status=$?
check "detach refuses a device the script did not attach" test "$status" -eq 1
check "... and leaves it attached" holds_image "$other"
"$services" start 8>&-
check "start leaves a device the script did not attach" holds_image "$other"
losetup -d "$other"

# A second run holds the services while the first stops: they stay, and so does its device.
BURROWFIND_SERVICES_HOLDER=$owner "$services" start 8>&-
"$services" stop 2>"$work/stop.err" 8>&-
check "stop leaves the services to a run still going" grep -q "left running" "$work/stop.err"
check "stop leaves the device of a run still going" holds_image "$live_dev"
kill "$owner"
wait "$owner" 2>/dev/null || true
owner=
"$services" stop 8>&-
check "the last stop detaches the device of the run that has ended" not holds_image "$live_dev"

# A rule granted by a process that ended without revoking it.
bash -c '"$0" grant nobody; true' "$services" 8>&-
check "grant writes the rule" test -f "$rule_file"
"$services" start 8>&-
check "start removes the rule of a process that has ended" not test -f "$rule_file"
"$services" stop 8>&-

((failures == 0)) || exit 1
