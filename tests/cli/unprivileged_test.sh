#!/usr/bin/env bash
# burrowfind-cli run as an ordinary user (nobody) on a volume it has no right to read: a fixture
# image attached read-only to a loop device (root:disk, 0660), which only udisks2 opens for it,
# once polkit allows it. The system services are the real ones (tools/system-services.sh).
#
# Usage: unprivileged_test.sh CASE CLI IMAGE
#   drives   `drives` lists the loop device with the volume's label and size
#   scan     `scan C:` (the loop device's letter) prints exactly what `scan IMAGE` prints as root
#   refused  without the polkit rule, the same scan fails with status 1 and says what would
#            give access
#   watch    `drives --watch` announces the loop device when it is attached after the watch
#            started ("+ ") and when it is detached ("- ")
#   prompt   without the rule, in a terminal: the CLI starts polkit's text agent, which asks
#            for an administrator's password there; typed in, the scan goes through
#
# Exit status 77 (skipped, with the reason) when not root or the services are not there.
set -euo pipefail

case=${1:?case}
cli=${2:?burrowfind-cli}
image=${3:?image}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
services=$repo/tools/system-services.sh
state=${BURROWFIND_SERVICES_STATE:-/run/burrowfind-test-services}
user=nobody
# Generous: udisks2 probes a new loop device when udev tells it, which may take a while on a
# loaded machine. Only a bound on waiting, never a measure of speed.
timeout_s=120

skip() {
    echo "skipped: $*" >&2
    exit 77
}
fail() {
    echo "FAIL ($case): $*" >&2
    exit 1
}

[[ $(id -u) -eq 0 ]] || skip "needs root: attaches loop devices and runs the CLI as $user"
id "$user" >/dev/null 2>&1 || skip "no user $user"
command -v setpriv >/dev/null || skip "no setpriv (Debian package util-linux)"
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.UDisks2 2>/dev/null |
    grep -q 'boolean true' ||
    skip "udisks2 is not on the system bus (tools/system-services.sh start runs it)"
[[ -f $image ]] || fail "no fixture image at $image"

# Test runs of other build trees on this machine attach devices and change the same polkit rule:
# one of these tests at a time, machine-wide.
mkdir -p "$state"
exec 8>"$state/devices.lock"
flock 8

work=$(mktemp -d)
chmod 0755 "$work"
home=$work/home
mkdir -p "$home/.cache"
chown -R "$user:" "$home"

dev=
watcher=
granted=
watch_out=
label=
letter=
admin=
admin_rule=/etc/polkit-1/rules.d/40-burrowfind-test-admin.rules
cleanup() {
    if [[ -n $watcher ]]; then
        kill "$watcher" 2>/dev/null || true
        wait "$watcher" 2>/dev/null || true
    fi
    if [[ -n $admin ]]; then
        rm -f "$admin_rule"
        userdel "$admin" 2>/dev/null || true
    fi
    # Under set -e a failing step here would end the cleanup: each one is tried.
    [[ -z $dev ]] || "$services" detach "$dev" 2>/dev/null || true
    [[ -z $granted ]] || "$services" revoke || true
    rm -rf "$work"
}
trap cleanup EXIT

# setpriv and env each exec the next: a command started in the background with this prefix has
# the pid of the program itself, which the cleanup then stops.
as_user_prefix=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups
    env HOME="$home" XDG_CACHE_HOME="$home/.cache")
as_user() { "${as_user_prefix[@]}" "$@" </dev/null 8>&-; }

# The build tree may sit where the user cannot reach (a home folder of mode 0700).
if ! as_user test -x "$cli"; then
    cp "$cli" "$work/burrowfind-cli"
    chmod 0755 "$work/burrowfind-cli"
    cli=$work/burrowfind-cli
fi

attach() {
    local out status=0
    out=$("$services" attach "$image") || status=$?
    ((status == 0)) || exit "$status"
    dev=$out
}
detach() {
    "$services" detach "$dev"
    dev=
}
grant() {
    "$services" grant "$user"
    granted=1
}
revoke() {
    "$services" revoke
    granted=
}

# wait_for COMMAND...: polls COMMAND until it succeeds; fails after $timeout_s.
wait_for() {
    local deadline=$((SECONDS + timeout_s))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# The line of `drives` (in FILE) that names the device: "L:<TAB>DEVICE<TAB>LABEL<TAB>SIZE".
drive_line() { grep -E "^[C-Z]:"$'\t'".*${dev}($|[[:space:]])" "$1" | head -n 1; }

# The user cannot read the device itself, so whatever the CLI reads of it came through udisks2.
check_unreadable() {
    if as_user dd if="$dev" of=/dev/null bs=512 count=1 status=none 2>/dev/null; then
        fail "$user can read $dev directly; this test would not go through udisks2"
    fi
}

# The letter `drives` gives the loop device, as the user sees it.
letter_of_device() {
    as_user "$cli" drives >"$work/drives.out" 2>"$work/drives.err" ||
        fail "drives as $user failed: $(cat "$work/drives.err")"
    local line
    line=$(drive_line "$work/drives.out")
    [[ -n $line ]] || fail "drives as $user does not list $dev:"$'\n'"$(cat "$work/drives.out")"
    echo "${line:0:1}"
}

case_drives() {
    attach
    check_unreadable
    letter_of_device >/dev/null
    local line label size_text
    line=$(drive_line "$work/drives.out")
    label=$(blkid -s LABEL -o value "$image")
    [[ -n $label ]] || fail "the fixture $image has no label to look for"
    size_text=$(awk -v b="$(stat -c %s "$image")" 'BEGIN { printf "%.1f MiB", b / 1048576 }')
    [[ $line == *$'\t'"$label"$'\t'* ]] ||
        fail "the line of $dev does not show the label \"$label\": $line"
    [[ $line == *"$size_text"* ]] ||
        fail "the line of $dev does not show its size $size_text: $line"
}

case_scan() {
    attach
    check_unreadable
    grant
    local letter
    letter=$(letter_of_device)
    "$cli" scan "$image" >"$work/expected.tsv" 2>"$work/expected.err" ||
        fail "scan $image as root failed: $(cat "$work/expected.err")"
    [[ -s $work/expected.tsv ]] || fail "scan $image as root printed nothing"
    local status=0
    as_user "$cli" scan "$letter:" >"$work/scan.tsv" 2>"$work/scan.err" || status=$?
    ((status == 0)) ||
        fail "scan $letter: ($dev) as $user: exit status $status: $(cat "$work/scan.err")"
    if ! cmp -s "$work/expected.tsv" "$work/scan.tsv"; then
        diff "$work/expected.tsv" "$work/scan.tsv" | head -n 20 >&2
        fail "scan $letter: ($dev) as $user differs from scan $image as root"
    fi
}

case_refused() {
    attach
    check_unreadable
    # No rule of ours: polkit would have to ask, and there is nobody to answer.
    revoke
    local letter status=0
    letter=$(letter_of_device)
    as_user "$cli" scan "$letter:" >"$work/scan.tsv" 2>"$work/scan.err" || status=$?
    local message
    message=$(cat "$work/scan.err")
    ((status == 1)) || fail "scan $letter: as $user without the rule: exit status $status," \
        "not 1; it said: $message"
    [[ ! -s $work/scan.tsv ]] || fail "a refused scan printed records"
    [[ $message == *"$dev"* ]] || fail "the refusal does not name $dev: $message"
    grep -qiE "\bdisk\b.*group|group.*\bdisk\b" <<<"$message" ||
        fail "the refusal does not mention the disk group: $message"
    [[ $message == *sudo* ]] || fail "the refusal does not mention sudo: $message"
}

# What the watch (output in $watch_out) has shown so far.
watch_listed() {
    kill -0 "$watcher" 2>/dev/null || fail "drives --watch as $user ended: $(cat "$work/watch.err")"
    [[ -s $watch_out ]]
}
added_line() { grep -E "^\+ [C-Z]:.*${dev}(\$|[[:space:]]).*${label}" "$watch_out" | head -n 1; }
has_added() { [[ -n $(added_line) ]]; }
has_removed() { grep -qE "^- ${letter}:" "$watch_out"; }

case_watch() {
    watch_out=$work/watch.out
    label=$(blkid -s LABEL -o value "$image")
    "${as_user_prefix[@]}" "$cli" drives --watch </dev/null >"$watch_out" 2>"$work/watch.err" 8>&- &
    watcher=$!
    # The first list says the watch is under way; a device attached before it would be listed
    # rather than announced.
    wait_for watch_listed || fail "drives --watch as $user printed nothing in ${timeout_s} s"
    attach
    wait_for has_added || fail "no \"+ \" line for $dev ($label) within ${timeout_s} s;" \
        "it printed:"$'\n'"$(cat "$watch_out")"
    letter=$(added_line | cut -c3)
    detach
    wait_for has_removed || fail "no \"- $letter:\" line within ${timeout_s} s of detaching;" \
        "it printed:"$'\n'"$(cat "$watch_out")"
}

# An administrator of our own, with a password known to this test, whom polkit asks for when
# the user needs one (the machine's own administrators keep their passwords).
make_admin() {
    command -v script >/dev/null || skip "no script (Debian package bsdutils)"
    command -v useradd >/dev/null || skip "no useradd (Debian package passwd)"
    [[ -x /usr/bin/pkttyagent ]] || skip "no /usr/bin/pkttyagent (Debian package polkitd)"
    admin=bftest-admin
    userdel "$admin" 2>/dev/null || true
    useradd --no-create-home --shell /usr/sbin/nologin "$admin" || fail "cannot add user $admin"
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    echo "$admin:$password" | chpasswd || fail "cannot set the password of $admin"
    cat >"$admin_rule" <<EOF
// Written by burrowfind's tests/cli/unprivileged_test.sh; removed when it ends.
polkit.addAdminRule(function(action, subject) {
    return subject.user == "$user" ? ["unix-user:$admin"] : [];
});
EOF
    chmod 0644 "$admin_rule"
}

prompted() { grep -q "Password:" "$work/terminal.out"; }
ended() { ! kill -0 "$1" 2>/dev/null; }

case_prompt() {
    attach
    check_unreadable
    revoke
    make_admin
    local letter
    letter=$(letter_of_device)
    "$cli" scan "$image" >"$work/expected.tsv" 2>"$work/expected.err" ||
        fail "scan $image as root failed: $(cat "$work/expected.err")"
    local out=$work/out
    mkdir "$out"
    chown "$user:" "$out"
    mkfifo "$work/keys"
    # The terminal's input stays open for writing until the password is typed in.
    exec 7<>"$work/keys"
    # script gives the CLI a terminal of its own (a pseudo-terminal), and no desktop agent runs.
    script -qfec "setpriv --reuid=$user --regid=$(id -g "$user") --clear-groups \
        env -u DISPLAY -u WAYLAND_DISPLAY HOME='$home' XDG_CACHE_HOME='$home/.cache' \
        '$cli' scan $letter: >'$out/scan.tsv' 2>'$out/scan.err'" /dev/null \
        <"$work/keys" >"$work/terminal.out" 2>&1 &
    local terminal=$!
    wait_for prompted ||
        fail "no password prompt in the terminal within ${timeout_s} s:"$'\n'"$(cat "$work/terminal.out")"
    grep -q "$admin" "$work/terminal.out" ||
        fail "the prompt is not for $admin:"$'\n'"$(cat "$work/terminal.out")"
    echo "$password" >&7
    wait_for ended "$terminal" || fail "the CLI did not end within ${timeout_s} s of the password"
    local status=0
    wait "$terminal" || status=$?
    exec 7>&-
    ((status == 0)) || fail "scan $letter: in a terminal: exit status $status:" \
        "$(cat "$out/scan.err")"$'\n'"$(cat "$work/terminal.out")"
    if ! cmp -s "$work/expected.tsv" "$out/scan.tsv"; then
        diff "$work/expected.tsv" "$out/scan.tsv" | head -n 20 >&2
        fail "scan $letter: as $user after the password differs from scan $image as root"
    fi
}

case $case in
    drives | scan | refused | watch | prompt) "case_$case" ;;
    *) fail "no case $case" ;;
esac
echo "ok: $case"
