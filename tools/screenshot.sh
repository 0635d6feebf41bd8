#!/usr/bin/env bash
# Takes a screenshot of the real window under a virtual X server: the program on the demo
# volume (or SOURCE) with a search typed into the find box.
#   tools/screenshot.sh [OUTPUT.png] [SOURCE] [FIND TEXT]
# Needs Xvfb, xdotool, ImageMagick's import and fonts for the demo's CJK and emoji names
# (installed here when missing), and a build of the program in build/ (./run.sh or ./test.sh
# makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/install-deps.sh
burrowfind_install_deps xvfb xauth xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji

output=${1:-docs/window.png}
source=${2:-${BURROWFIND_BUILD:-build}/demo.ntfs.img}
find=${3:-.txt}
[ -x "${BURROWFIND_BUILD:-build}/burrowfind" ] || { echo "build/burrowfind is missing: run ./run.sh or ./test.sh first" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

display=:$((90 + RANDOM % 100))
cache=$(mktemp -d)
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp &
xvfb=$!
trap 'kill "$program" "$xvfb" 2>/dev/null || true; rm -rf "$cache"' EXIT
export DISPLAY=$display XDG_CACHE_HOME=$cache
sleep 1
"${BURROWFIND_BUILD:-build}/burrowfind" "$source" &
program=$!

# The window shows once its first build has begun; give the build a moment to finish.
window=""
for _ in $(seq 50); do
    window=$(xdotool search --name '^Burrowfind' 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 2
xdotool windowmove "$window" 0 0
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool type --delay 60 "$find"
sleep 1
import -window "$window" "$output"
echo "$output"
