#!/usr/bin/env bash
# Starts the system services that reading disks as an ordinary user goes through (the system
# bus, udevd, polkitd, udisksd) on a machine that does not run them on its own, such as a
# container, and gives the tests the few root operations around them.
#
#   start         starts whichever of them is not running and waits until udisks2 answers
#   stop [--all]  stops the ones `start` started, never one that was running before
#   attach IMAGE  attaches IMAGE read-only to a loop device, waits until udisks2 sees an NTFS
#                 file system on it and prints the device
#   detach DEV    detaches a loop device that `attach` attached
#   grant USER    lets USER open block devices through udisks2 (a polkit rule), and waits
#                 until polkitd answers yes for a process of USER
#   revoke        removes that rule, and waits until polkitd answers no again
#
# Exit status 77 (with a one-line reason on standard error) when this cannot be done here: not
# root, or a piece missing that cannot be installed. The tests report that as skipped.
#
# Several test runs may share the machine: `start` records the runs that use the services (the
# process that called it, or $BURROWFIND_SERVICES_HOLDER) and `stop` stops them only once the
# last of those runs has stopped or gone (or at once with --all). A loop device or the polkit
# rule belongs to the process that asked for it: `start` and `stop` take away only those whose
# process has ended without detaching or revoking them (a test that was killed), never those of a
# run still going. The state lives in $BURROWFIND_SERVICES_STATE (default
# /run/burrowfind-test-services).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${BURROWFIND_SERVICES_STATE:-/run/burrowfind-test-services}
rule_file=/etc/polkit-1/rules.d/49-burrowfind-test.rules
timeout_s=${BURROWFIND_SERVICES_TIMEOUT:-60}

dbus_daemon=/usr/bin/dbus-daemon
udevd=/lib/systemd/systemd-udevd
polkitd=/usr/lib/polkit-1/polkitd
udisksd=/usr/libexec/udisks2/udisksd

log() { printf 'system-services: %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}
skip() {
    log "skipped: $*"
    exit 77
}

usage() {
    sed -n '2,/^set -euo/{/^#/!d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
    exit 2
}

# Every further step changes the machine's state: one at a time, whichever run asks. What is
# started while the lock is held must not inherit its descriptor (9>&-), or the lock would live
# as long as the daemon.
take_lock() {
    mkdir -p "$state"
    exec 9>"$state/lock"
    flock 9
}

# --- what is needed, and installing it -------------------------------------------------------

require_root() {
    [[ $(id -u) -eq 0 ]] || skip "needs root (starts system daemons, attaches loop devices)"
}

# The services and the commands that talk to them, by the Debian package that holds them.
declare -A package_of=(
    [$dbus_daemon]=dbus [dbus-send]=dbus [$udevd]=udev [udevadm]=udev [$polkitd]=polkitd
    [pkcheck]=polkitd [$udisksd]=udisks2 [losetup]=mount [setpriv]=util-linux [flock]=util-linux
)

missing_packages() {
    local tool
    for tool in "${!package_of[@]}"; do
        if [[ $tool == /* ]]; then
            [[ -x $tool ]] && continue
        else
            command -v "$tool" >/dev/null && continue
        fi
        echo "${package_of[$tool]}"
    done | sort -u
}

require_tools() {
    local needed
    needed=$(missing_packages)
    [[ -z $needed ]] && return 0
    log "installing: ${needed//$'\n'/ }"
    # shellcheck source=tools/install-deps.sh
    source "$here/install-deps.sh"
    # shellcheck disable=SC2086
    burrowfind_install_deps $needed >&2 || true
    needed=$(missing_packages)
    [[ -z $needed ]] || skip "missing and not installable here: ${needed//$'\n'/ }"
}

# --- the bus ------------------------------------------------------------------------------------

bus_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# Asks the bus whether NAME has an owner. Calling the service itself would make the bus start
# it through its activation files, as a process nobody here recorded.
name_owned() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# A pid recorded by `start`, as "NAME PID START" so that a pid the kernel has since given to
# another process is never taken for ours.
start_time_of() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }
record() { echo "$1 $2 $(start_time_of "$2")" >>"$state/started"; }
# The process that called this script, as "PID START", the owner of what it attaches or grants.
caller() { echo "$PPID $(start_time_of "$PPID")"; }
# alive PID START: the process is still the one recorded.
alive() { [[ -n ${2:-} && $(start_time_of "$1") == "$2" ]]; }

# spawn NAME LOG COMMAND...: starts a daemon in its own session, detached from the caller's
# output (ctest waits for every descriptor of a test to close).
spawn() {
    local name=$1 logfile=$2
    shift 2
    setsid "$@" </dev/null >>"$logfile" 2>&1 9>&- &
    record "$name" $!
}

start_bus() {
    bus_answers && return 0
    mkdir -p /run/dbus
    # A pid file left by a bus that is gone makes dbus-daemon refuse to start.
    if [[ -f /run/dbus/pid ]] && ! kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then
        rm -f /run/dbus/pid
    fi
    local pid
    pid=$("$dbus_daemon" --system --fork --print-pid 9>&-) || skip "the system bus does not start"
    record dbus-daemon "$pid"
    wait_for "$timeout_s" bus_answers || skip "the system bus does not answer"
    log "started the system bus ($pid)"
}

udevd_answers() { udevadm control --ping >/dev/null 2>&1; }

start_udevd() {
    udevd_answers && return 0
    "$udevd" --daemon >/dev/null 2>&1 9>&- || skip "udevd does not start"
    wait_for "$timeout_s" udevd_answers || skip "udevd does not answer"
    local pid
    pid=$(pgrep -n -x systemd-udevd) || skip "udevd does not run"
    record systemd-udevd "$pid"
    # A new udevd has an empty database: replay the block devices' events, so that udisks2
    # finds their file systems.
    udevadm trigger --subsystem-match=block --action=add
    udevadm settle --timeout="$timeout_s" || true
    log "started udevd ($pid)"
}

# start_service BUSNAME NAME COMMAND...
start_service() {
    local busname=$1 name=$2
    shift 2
    name_owned "$busname" && return 0
    spawn "$name" "$state/$name.log" "$@"
    wait_for "$timeout_s" name_owned "$busname" ||
        skip "$name does not take $busname on the bus: $(tail -n 1 "$state/$name.log" 2>/dev/null)"
    log "started $name"
}

udisks_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 \
        /org/freedesktop/UDisks2/Manager org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.UDisks2.Manager string:Version \
        >/dev/null 2>&1
}

# The runs that use the services: a holder that is gone released them without saying so.
live_holders() {
    [[ -f $state/holders ]] || return 0
    local pid
    while read -r pid; do
        if kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
    done <"$state/holders" | sort -u
}

cmd_start() {
    require_root
    require_tools
    take_lock
    start_bus
    start_udevd
    start_service org.freedesktop.PolicyKit1 polkitd "$polkitd" --no-debug
    start_service org.freedesktop.UDisks2 udisksd "$udisksd" --no-debug
    wait_for "$timeout_s" udisks_answers || skip "udisks2 does not answer on the system bus"
    remove_leftovers
    { live_holders; echo "${BURROWFIND_SERVICES_HOLDER:-$PPID}"; } | sort -u >"$state/holders.new"
    mv "$state/holders.new" "$state/holders"
}

# Stops a recorded process if it is still the one that was started.
stop_process() {
    local name=$1 pid=$2 started=$3
    [[ $(start_time_of "$pid") == "$started" ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    if ! wait_for 10 eval "! kill -0 $pid 2>/dev/null"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    log "stopped $name ($pid)"
}

# What runs that were cut short left behind: loop devices and the rule of processes that are gone.
remove_leftovers() {
    local dev pid started
    if [[ -f $state/loops ]]; then
        # Read from a copy: detach_loop rewrites the list.
        cp "$state/loops" "$state/loops.old"
        while read -r dev pid started; do
            # A line without its owner was written by an older copy of this script: left alone.
            [[ -z ${pid:-} ]] || alive "$pid" "$started" && continue
            detach_loop "$dev"
            log "detached $dev, left attached by process $pid that has ended"
        done <"$state/loops.old"
        rm -f "$state/loops.old"
    fi
    if [[ -f $state/granted ]]; then
        local user
        read -r user pid started <"$state/granted"
        alive "$pid" "$started" && return 0
        log "removing the rule for $user left by process $pid that has ended"
        remove_rule || true
    fi
}

cmd_stop() {
    require_root
    take_lock
    local holder=${BURROWFIND_SERVICES_HOLDER:-$PPID} others=
    [[ ${1:-} == --all ]] || others=$(live_holders | grep -vx "$holder" || true)
    if [[ -n $others ]]; then
        printf '%s\n' "$others" >"$state/holders"
        log "still used by the runs of process ${others//$'\n'/ }; left running" \
            "(stop --all stops them)"
        return 0
    fi
    rm -f "$state/holders"
    remove_leftovers
    if [[ -f $state/started ]]; then
        local name pid started
        # Newest first: udisksd and polkitd go before the bus they talk on.
        tac "$state/started" | while read -r name pid started; do
            stop_process "$name" "$pid" "$started"
        done
        rm -f "$state/started"
    fi
}

# --- loop devices -----------------------------------------------------------------------------

# udisks2's file system type of a block device ("ntfs"), empty while it has not probed it.
udisks_id_type() {
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 \
        "/org/freedesktop/UDisks2/block_devices/${1#/dev/}" org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.UDisks2.Block string:IdType 2>/dev/null |
        sed -n 's/.*variant *string "\(.*\)"/\1/p'
}
udisks_sees_ntfs() { [[ $(udisks_id_type "$1") == ntfs ]]; }

detach_loop() {
    losetup -d "$1" 2>/dev/null || true
    sed -i "\\#^$1\( \|\$\)#d" "$state/loops" 2>/dev/null || true
}

cmd_attach() {
    [[ $# -eq 1 ]] || usage
    local image=$1
    require_root
    [[ -f $image ]] || die "no image at $image"
    take_lock
    local dev
    dev=$(losetup -f --show -r "$image") || skip "no loop device for $image (losetup failed)"
    echo "$dev $(caller)" >>"$state/loops"
    if ! wait_for "$timeout_s" udisks_sees_ntfs "$dev"; then
        detach_loop "$dev"
        die "udisks2 does not see an NTFS file system on $dev ($image) within ${timeout_s} s"
    fi
    echo "$dev"
}

cmd_detach() {
    [[ $# -eq 1 ]] || usage
    require_root
    take_lock
    grep -qE "^$1( |\$)" "$state/loops" 2>/dev/null ||
        die "$1 was not attached by this script; left alone"
    detach_loop "$1"
}

# --- the polkit rule ----------------------------------------------------------------------------

readonly open_actions=(
    org.freedesktop.udisks2.open-device
    org.freedesktop.udisks2.open-device-system
)

# polkitd's answer for a process of USER: 0 when every action is allowed without asking.
user_allowed() {
    local user=$1 pid ok=0 action
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups sleep 30 \
        </dev/null >/dev/null 2>&1 9>&- &
    pid=$!
    # Until the exec, the process is still root's.
    wait_for 5 eval "[[ \$(stat -c %u /proc/$pid) == $(id -u "$user") ]]" || true
    for action in "${open_actions[@]}"; do
        pkcheck --action-id "$action" --process "$pid,$(start_time_of "$pid"),$(id -u "$user")" \
            >/dev/null 2>&1 || ok=1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return $ok
}
user_refused() { ! user_allowed "$1"; }

cmd_grant() {
    [[ $# -eq 1 ]] || usage
    local user=$1
    require_root
    id "$user" >/dev/null 2>&1 || die "no user $user"
    [[ -d ${rule_file%/*} ]] || skip "no ${rule_file%/*}: polkitd is not installed"
    take_lock
    local tmp
    tmp=$(mktemp "${rule_file%/*}/.burrowfind.XXXXXX")
    cat >"$tmp" <<EOF
// Written by burrowfind's tools/system-services.sh for its tests; removed by "revoke".
polkit.addRule(function(action, subject) {
    if ((action.id == "${open_actions[0]}" ||
         action.id == "${open_actions[1]}") && subject.user == "$user") {
        return polkit.Result.YES;
    }
});
EOF
    chmod 0644 "$tmp"
    mv "$tmp" "$rule_file"
    echo "$user $(caller)" >"$state/granted"
    # polkitd reads its rules again when the folder changes; wait until it answers by the new one.
    wait_for "$timeout_s" user_allowed "$user" ||
        die "polkitd does not allow $user to open devices within ${timeout_s} s of $rule_file"
}

remove_rule() {
    local user
    user=$(awk '{print $1}' "$state/granted" 2>/dev/null || true)
    rm -f "$rule_file" "$state/granted"
    [[ -z $user ]] && return 0
    wait_for "$timeout_s" user_refused "$user" && return 0
    # Another rule of the machine may allow it too.
    log "polkitd still allows $user to open devices ${timeout_s} s after removing $rule_file" \
        "(rules there: $(cd "${rule_file%/*}" && echo *))"
    return 1
}

cmd_revoke() {
    [[ $# -eq 0 ]] || usage
    require_root
    take_lock
    remove_rule || exit 1
}

# ------------------------------------------------------------------------------------------------

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
    start) [[ $# -eq 0 ]] || usage; cmd_start ;;
    stop) [[ $# -eq 0 || $* == --all ]] || usage; cmd_stop "$@" ;;
    attach | detach | grant | revoke) "cmd_$command" "$@" ;;
    *) usage ;;
esac
