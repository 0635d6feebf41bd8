#!/usr/bin/env bash
# Lists the size and CRC-32 of every stream of every file in use on every test volume, as
# sleuthkit's icat reads it (ntfs-3g's ntfscat where sleuthkit cannot read the volume: clusters
# above 64 KiB), for the content reader's tests (tests/oracle/content_oracle_test.cpp). The
# columns are described at the top of tools/content_oracle.py.
#
#   tests/fixtures/NAME[.pN].content.tsv            our fixtures (pN: partition N of a disk)
#   tests/fixtures/samples/SAMPLE.content.tsv       the volumes written by Windows in
#                                                   SAMPLES/images (the images stay there)
#
# Usage: tools/make-content-oracle.sh [SAMPLES]   (default: ../shared/ntfs-samples beside the
#        repository; its volumes are skipped when it is absent)
# Needs: sleuthkit (istat, icat, fsstat), ntfs-3g (ntfsinfo, ntfscat), python3, gzip. Takes some
# minutes: istat runs once per record.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
fixtures=$repo/tests/fixtures
samples=${1:-$repo/../shared/ntfs-samples}
oracle=$here/content_oracle.py

for tool in istat icat fsstat ntfsinfo ntfscat python3 gzip; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "make-content-oracle: $tool is missing (Debian: sleuthkit, ntfs-3g, python3)" >&2
        exit 1
    }
done

work=$(mktemp -d /tmp/burrowfind-content-oracle.XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2216  # cp reads the pipe through /dev/stdin, writing holes for zeros
unpack() { gzip -dc "$1" | cp --sparse=always /dev/stdin "$2"; }

# fixture NAME [OFFSET PARTITION]...: one table per volume of the image NAME.img.gz.
fixture() {
    local name=$1
    shift
    unpack "$fixtures/$name.img.gz" "$work/$name.img"
    if (($# == 0)); then
        python3 "$oracle" "$work/$name.img" "$name" "$fixtures/$name.content.tsv"
    fi
    while (($# >= 2)); do
        python3 "$oracle" --offset "$1" "$work/$name.img" "$name.p$2" "$fixtures/$name.p$2.content.tsv"
        shift 2
    done
    rm -f "$work/$name.img"
}

# big_cluster NAME: sleuthkit cannot read it, so ntfs-3g's tools are the oracle.
big_cluster() {
    unpack "$fixtures/$1.img.gz" "$work/$1.img"
    python3 "$oracle" --ntfs-3g "$work/$1.img" "$1" "$fixtures/$1.content.tsv"
    rm -f "$work/$1.img"
}

for name in basic sector4k cluster512 cluster64k many_mft_extents content; do
    fixture "$name"
done
fixture disk_mbr 2048 1
fixture disk_gpt 2048 1 16384 3
big_cluster cluster1m
big_cluster cluster2m

if [[ -d $samples/images ]]; then
    mkdir -p "$fixtures/samples"
    # sample OFFSET NAME: a Windows-made image; OFFSET 0 for a bare volume.
    sample() {
        local offset=$1 name=$2
        unpack "$samples/images/$name.gz" "$work/$name"
        python3 "$oracle" --offset "$offset" "$work/$name" "$name" "$fixtures/samples/$name.content.tsv"
        rm -f "$work/$name"
    }
    sample 128 win10_suhanov_ptrn.disk.raw
    sample 128 win10_suhanov_ramslack.disk.raw
    sample 0 win10_velocidex_charlie.raw
    sample 0 win7_dfvfs_vsstest.raw
    # 2 MiB clusters: ntfscat reads only a volume, so the partition is cut out of the disk.
    name=win10_suhanov_2m_clusters.disk.raw
    unpack "$samples/images/$name.gz" "$work/$name"
    dd if="$work/$name" of="$work/$name.p1" bs=512 skip=128 conv=sparse status=none
    rm -f "$work/$name"
    python3 "$oracle" --ntfs-3g "$work/$name.p1" "$name" "$fixtures/samples/$name.content.tsv"
else
    echo "make-content-oracle: no samples at $samples; their tables are left as they are" >&2
fi
