#pragma once

// A small but valid NTFS volume laid out in memory for the platform tests: boot sector, $MFT
// (optionally in several extents placed backwards on the volume, with a sparse run, and with
// its later $DATA pieces in extension records named by an $ATTRIBUTE_LIST), $MFT's $BITMAP,
// $MFTMirr, $Volume with a label and $Bitmap. Every record is written with its update sequence
// applied, as on disk; the test keeps each record's plain bytes to compare fetches with.
// The helper throws std::invalid_argument for options it cannot lay out (a test failure).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_source.h"

namespace bf::platform::testing {

struct SyntheticOptions {
    std::uint32_t sectorSize = 512;
    std::uint32_t clusterSize = 4096;
    std::uint32_t recordSize = 1024;
    std::int64_t recordCount = 64;         // records $MFT's data holds
    std::int64_t initializedRecords = -1;  // records inside its initialized size; -1: all
    std::set<std::int64_t> inUse;          // in use besides 0..11 and the extension records
    int mftExtents = 1;                    // extents of $MFT's data, placed backwards
    std::int64_t sparseClusters = 0;       // a sparse run right after the first extent
    bool attributeList = false;            // pieces after the first in records 14 and 15
    bool nonResidentAttributeList = false;
    bool nonResidentMftBitmap = false;
    std::u16string label = u"Synthetic";
    std::uint64_t serial = 0x1122334455667788;
    std::int64_t freeTail = 11;  // free clusters at the end of the volume
};

struct SyntheticRun {
    std::int64_t lcn = 0;  // -1: sparse
    std::int64_t length = 0;
};

// Mapping pairs for `runs` (lcn -1: sparse): the LCN of each run as an offset from the previous
// run's, none when sparse; the end marker included.
std::vector<std::byte> encodeRuns(const std::vector<SyntheticRun>& runs);

struct SyntheticVolume {
    SyntheticOptions options;
    std::vector<std::byte> image;
    std::vector<std::vector<std::byte>> records;  // plain bytes of each record (zeros if sparse)
    std::set<std::int64_t> inUse;                 // the records $MFT's $BITMAP marks
    std::vector<SyntheticRun> mftRuns;            // $MFT's data, in VCN order
    std::int64_t totalSectors = 0;
    std::int64_t totalClusters = 0;
    std::int64_t freeClusters = 0;  // zero bits among the first totalClusters bits of $Bitmap
    std::int64_t mftLcn = 0;
    std::int64_t mftMirrorLcn = 0;
    std::int64_t bitmapDataSize = 0;  // $Bitmap's data size in bytes
    std::int64_t bitmapLcn = 0;       // where $Bitmap's data lies (one run)

    // Where byte `offset` of $MFT's data lies in the image; nothing inside the sparse run.
    std::optional<std::size_t> imageOffset(std::uint64_t offset) const;
    // The records back to back, as a bare $MFT file holds them.
    std::vector<std::byte> bareMft() const;
    std::shared_ptr<const ByteSource> source() const;
};

SyntheticVolume buildSyntheticVolume(const SyntheticOptions& options);

// Writes the update sequence into a plain record (stride 512): the sequence number `usn` at
// the array's start and at every stride end, the displaced bytes into the array.
void protectRecord(std::span<std::byte> record, std::uint16_t usn);

// Little-endian stores for building structures in tests.
void putLe(std::span<std::byte> bytes, std::size_t offset, std::uint64_t value, std::size_t size);
std::uint64_t getLe(std::span<const std::byte> bytes, std::size_t offset, std::size_t size);

}  // namespace bf::platform::testing
