#!/usr/bin/env bash
# What `cmake --install` gives: exactly the programs and their files under the prefix (and under
# DESTDIR), files that the desktop's own validators accept and that agree with each other on the
# application id and the version, a manual page that renders without warnings and tells every
# option of the usage text, and an installed burrowfind-cli that tells the project's version.
#
#   install_test.sh BUILD_DIR VERSION APP_ID WITH_WINDOW(0|1)
# Exits with 77 (skipped) when a validator or groff is missing.
set -euo pipefail

build=$1 version=$2 id=$3 window=$4
tools=(groff)
[ "$window" = 1 ] && tools+=(desktop-file-validate appstreamcli)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (Debian packages groff-base, desktop-file-utils, appstream)"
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

# The files a prefix gets, sorted, relative to it.
expected=(bin/burrowfind-cli share/man/man1/burrowfind-cli.1)
if [ "$window" = 1 ]; then
    expected+=(bin/burrowfind
        "share/applications/$id.desktop"
        "share/icons/hicolor/scalable/apps/$id.svg"
        "share/metainfo/$id.metainfo.xml")
fi
expected_list=$(printf '%s\n' "${expected[@]}" | sort)

files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# --- under a prefix, and under DESTDIR with the prefix /usr ------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install --prefix failed"; exit 1; }
[ "$(files_under "$prefix")" = "$expected_list" ] ||
    fail "the prefix holds other files than expected:
$(diff <(echo "$expected_list") <(files_under "$prefix"))"

DESTDIR=$work/dest cmake --install "$build" --prefix /usr >"$work/install-destdir.log" ||
    fail "cmake --install with DESTDIR failed"
if [ "$(files_under "$work/dest/usr")" != "$expected_list" ] ||
    [ "$(find "$work/dest" -mindepth 1 -maxdepth 1)" != "$work/dest/usr" ]; then
    fail "DESTDIR/usr does not hold exactly the expected files:
$(find "$work/dest" -type f)"
fi

# --- the installed command-line tool --------------------------------------------------------
for flag in --version -V; do
    out=$("$prefix/bin/burrowfind-cli" "$flag") || fail "burrowfind-cli $flag exits with $?"
    [ "$out" = "burrowfind-cli $version" ] ||
        fail "burrowfind-cli $flag printed '$out', not 'burrowfind-cli $version'"
done

# --- the manual page -------------------------------------------------------------------------
man=$prefix/share/man/man1/burrowfind-cli.1
warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1) || fail "groff cannot render the manual page"
[ -z "$warnings" ] || fail "groff warns about the manual page:
$warnings"
grep -q "^\.TH BURROWFIND-CLI 1 .*\"Burrowfind $version\"" "$man" ||
    fail "the manual page's title line does not name version $version"
# Every command and option of the usage text appears in the manual page, where roff writes
# each hyphen as \- .
usage=$("$prefix/bin/burrowfind-cli" --help)
for command in scan index find extract drives; do
    grep -q "^\.B $command\$" "$man" || fail "the manual page's synopsis lacks the command $command"
done
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
    roff=${option//-/\\-}
    grep -qF -- "$roff" "$man" || fail "the manual page does not mention $option"
done

# --- the desktop files: valid, and naming each other by the one id ----------------------------
if [ "$window" = 1 ]; then
    desktop=$prefix/share/applications/$id.desktop
    metainfo=$prefix/share/metainfo/$id.metainfo.xml
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
    appstreamcli validate --no-net --explain "$metainfo" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log" >&2; fail "appstreamcli rejects $id.metainfo.xml"; }

    field() { sed -n "s/^$1=//p" "$desktop"; }
    [ "$(field Icon)" = "$id" ] || fail "the desktop entry's Icon is '$(field Icon)', not $id"
    exec_program=$(field Exec | cut -d' ' -f1)
    [ -x "$prefix/bin/$exec_program" ] || fail "the desktop entry runs '$exec_program', not installed"
    field Exec | grep -q ' %[fFuU]' || fail "the desktop entry's Exec takes no file to open"

    tag() { sed -n "s|.*<$1[^>]*>\\(.*\\)</$1>.*|\\1|p" "$metainfo"; }
    [ "$(tag id)" = "$id" ] || fail "the metainfo's id is '$(tag id)', not $id"
    [ "$(tag launchable)" = "$id.desktop" ] ||
        fail "the metainfo launches '$(tag launchable)', not $id.desktop"
    for binary in $(tag binary); do
        [ -x "$prefix/bin/$binary" ] || fail "the metainfo provides $binary, which is not installed"
    done
    [ "$(tag binary | sort | tr '\n' ' ')" = "burrowfind burrowfind-cli " ] ||
        fail "the metainfo provides '$(tag binary | tr '\n' ' ')', not both programs"
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" ||
        fail "the metainfo has no release of version $version"
    grep -q '<image[^>]*>https://[^<]*/docs/window\.png</image>' "$metainfo" ||
        fail "the metainfo's screenshot is not the README's docs/window.png by URL"
    grep -q '<svg[^>]*viewBox="0 0 [0-9]* [0-9]*"' \
        "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is not a scalable SVG"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "installed: $(echo "$expected_list" | tr '\n' ' ')"
