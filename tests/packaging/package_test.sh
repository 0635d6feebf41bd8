#!/usr/bin/env bash
# What `cpack -G DEB` makes of a build: one burrowfind_VERSION_ARCH.deb whose control fields
# name the package, its version and the libraries the programs link (found by dpkg-shlibdeps),
# which holds exactly the installed files under /usr and nothing else (no tests, benchmarks or
# static libraries), whose programs are stripped, and whose burrowfind-cli runs.
#
#   package_test.sh BUILD_DIR VERSION APP_ID WITH_WINDOW(0|1)
# Exits with 77 (skipped) when cpack, dpkg-deb or dpkg-shlibdeps is missing.
set -euo pipefail

build=$1 version=$2 id=$3 window=$4
for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (Debian packages cmake, dpkg, dpkg-dev, binutils)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The package is made in a scratch folder: the build folder keeps no package of a test run.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB failed" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/out/burrowfind_${version}_${arch}.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"): $(ls "$work/out")" >&2; exit 1; }

# --- the control fields --------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = burrowfind ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Section Description; do
    [ -n "$(field "$name")" ] || fail "the package has no $name"
done
# Each library a program links is a dependency: Depends lists packages, comma-separated.
depends=$(field Depends)
needed=(libc6 'libicu[0-9]+' zlib1g libsystemd0)
[ "$window" = 1 ] && needed+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6)
for package in "${needed[@]}"; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
if [ "$window" = 0 ] && grep -q libqt6 <<<"$depends"; then
    fail "the package without the window depends on Qt: $depends"
fi
recommends=$(field Recommends)
for package in udisks2 polkitd; do
    grep -q "$package" <<<"$recommends" || fail "Recommends lacks $package: $recommends"
done

# --- the files: exactly those cmake --install puts under the prefix /usr ----------------------
expected=(usr/bin/burrowfind-cli usr/share/man/man1/burrowfind-cli.1)
if [ "$window" = 1 ]; then
    expected+=(usr/bin/burrowfind
        "usr/share/applications/$id.desktop"
        "usr/share/icons/hicolor/scalable/apps/$id.svg"
        "usr/share/metainfo/$id.metainfo.xml")
fi
expected_list=$(printf '%s\n' "${expected[@]}" | sort)
# Files and links only: the folders leading to them come with them.
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
[ "$contents" = "$expected_list" ] || fail "the package holds other files than expected:
$(diff <(echo "$expected_list") <(echo "$contents"))"

# --- the programs are stripped, and run ----------------------------------------------------
dpkg-deb --extract "$deb" "$work/root"
for program in "$work"/root/usr/bin/*; do
    sections=$(readelf -S --wide "$program")
    if grep -Eq '\.(debug_info|symtab) ' <<<"$sections"; then
        fail "$(basename "$program") is not stripped"
    fi
done
out=$("$work/root/usr/bin/burrowfind-cli" --version) || fail "the packaged burrowfind-cli fails"
[ "$out" = "burrowfind-cli $version" ] || fail "the packaged burrowfind-cli says '$out'"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
