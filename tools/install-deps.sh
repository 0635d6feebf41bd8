#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Sourced by run.sh and test.sh; needs root (or sudo) only when something is missing.
set -euo pipefail

burrowfind_packages=(
    g++ cmake make pkg-config
    libgtest-dev libgmock-dev
    libicu-dev zlib1g-dev libsystemd-dev
    libwim-dev
    qt6-base-dev
)

burrowfind_install_deps() {
    local missing=()
    local p
    for p in "${burrowfind_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
