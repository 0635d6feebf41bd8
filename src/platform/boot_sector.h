#pragma once

// The geometry of an NTFS volume, from its boot sector.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/result.h"

namespace bf::platform {

struct BootGeometry {
    std::uint32_t bytesPerSector = 0;     // 512..4096, a power of two
    std::uint32_t sectorsPerCluster = 0;  // a power of two
    std::uint32_t bytesPerCluster = 0;    // up to 2 MiB
    std::uint32_t recordSize = 0;         // 256..65536, a power of two
    std::int64_t totalSectors = 0;        // > 0; times bytesPerSector fits in int64
    std::int64_t totalClusters = 0;       // > 0
    std::int64_t mftLcn = 0;              // < totalClusters
    std::int64_t mftMirrorLcn = 0;        // < totalClusters
    std::uint64_t serialNumber = 0;
};

// The geometry of the NTFS boot sector `sector` (at least 512 bytes). Fails with kNotNtfs when
// it has no NTFS signature ("NTFS    " at 3, 0xAA55 at 510), or with kCorrupt and a message
// naming the field when it has one but a sector, cluster, record or volume size is impossible
// or $MFT lies outside the volume.
Result<BootGeometry> readBootGeometry(std::span<const std::byte> sector);

// The geometry when `sector` is an NTFS boot sector with sane values.
std::optional<BootGeometry> parseBootSector(std::span<const std::byte> sector);

// True when the 512 bytes at the start of `sector` are an NTFS boot sector ("NTFS    " at 3
// and a sane geometry).
bool looksLikeNtfsBootSector(std::span<const std::byte> sector);

}  // namespace bf::platform
