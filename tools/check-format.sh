#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it (.clang-format at
# the top). With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/burrowfind-format.$$; then
    grep -oE '^[^ :]+\.(cpp|h):[0-9]+' /tmp/burrowfind-format.$$ | sort -u -t: -k1,1 |
        sed 's/^/  not formatted (first difference): /' >&2
    rm -f /tmp/burrowfind-format.$$
    echo "clang-format drift: run tools/check-format.sh --fix" >&2
    exit 1
fi
rm -f /tmp/burrowfind-format.$$
