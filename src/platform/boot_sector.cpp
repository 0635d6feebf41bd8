/*
 * Turns the raw bytes of a boot sector into a checked BootGeometry, in stages that each return at
 * the first failure. The fields and signature are read first, then the sizes are derived, then the
 * volume's extent is checked. That order is fixed, because the extent check divides by the sector
 * and cluster sizes that the stage before has shown to be nonzero. The two shorter entry points
 * run the same checks and drop the reason for a refusal.
 */
#include "platform/boot_sector.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "platform/disk_field.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_structures.h"
#include "platform/result.h"

namespace bf::platform {
namespace {

using namespace ntfs;

constexpr std::uint32_t kMaxClusterSize = 2u * 1024 * 1024;

// 1..128 as it stands; 244..255 stand for 2^(256-n), the form that clusters above 64 KiB need.
std::uint32_t sectorsPerCluster(std::uint8_t raw) {
    if (raw >= 1 && raw <= 128) return raw;
    // For example, 244 gives 2^12 = 4096 sectors and 255 gives 2. Zero and 129 to 243 fall through
    // to 0, which takeSizes refuses.
    if (raw >= 244) return 1u << (256 - raw);
    return 0;
}

// Positive: clusters per record; negative n: 2^-n bytes.
std::uint64_t recordSizeOf(std::int8_t raw, std::uint32_t clusterSize) {
    if (raw > 0) return static_cast<std::uint64_t>(raw) * clusterSize;
    // A raw value of -10 gives 1024 bytes, whatever the cluster size. The lower bound keeps the
    // shift at 31 or less, and the 0 returned below for other values fails the power-of-two test
    // in takeSizes.
    if (raw < 0 && raw > -32) return std::uint64_t{1} << -raw;
    return 0;
}

// The fields as they lie in the sector, before any of them is trusted.
struct RawBoot {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t mirrorLcn = 0;
    std::int8_t clustersPerRecord = 0;
    std::uint64_t serial = 0;
};

std::optional<RawBoot> readRawBoot(std::span<const std::byte> sector) {
    FieldReader r(sector);
    // The values are matched to the members of RawBoot by position, so both lists must keep the
    // same order.
    RawBoot raw{r(boot::kBytesPerSector), r(boot::kSectorsPerCluster), r(boot::kTotalSectors),
                r(boot::kMftLcn),         r(boot::kMftMirrorLcn),      r(boot::kClustersPerRecord),
                r(boot::kSerialNumber)};
    const std::uint16_t endMarker = r(boot::kEndMarker);
    // The reader's state is tested first, so the signature is compared only after the field reads
    // have succeeded.
    if (!r.ok() || endMarker != 0xAA55 ||
        std::memcmp(sector.data() + boot::kOemIdOffset, "NTFS    ", 8) != 0) {
        return std::nullopt;
    }
    return raw;
}

// Sector, cluster and record sizes, each a power of two in its range.
Status takeSizes(const RawBoot& raw, BootGeometry& g) {
    g.bytesPerSector = raw.bytesPerSector;
    // Zero is not a single bit, so it is refused here and later divisions by this value are sound.
    if (!std::has_single_bit(g.bytesPerSector) || g.bytesPerSector < 512 ||
        g.bytesPerSector > 4096) {
        return Error{kCorrupt, "its boot sector gives an impossible sector size of " +
                                   std::to_string(raw.bytesPerSector) +
                                   " bytes (NTFS sectors are 512 to 4096 bytes, a power of two)"};
    }
    g.sectorsPerCluster = sectorsPerCluster(raw.sectorsPerCluster);
    // The cluster limit applies to the product: 4096 sectors of 512 bytes are exactly 2 MiB and
    // pass, while 4096 sectors of 4096 bytes make 16 MiB and fail.
    if (g.sectorsPerCluster == 0 ||
        std::uint64_t{g.bytesPerSector} * g.sectorsPerCluster > kMaxClusterSize) {
        return Error{kCorrupt,
                     "its boot sector gives an impossible cluster size (sectors per "
                     "cluster " +
                         std::to_string(raw.sectorsPerCluster) +
                         "; NTFS clusters are at most 2 MiB)"};
    }
    g.bytesPerCluster = g.bytesPerSector * g.sectorsPerCluster;
    // Needs bytesPerCluster from the line above, since a positive raw value counts clusters. The
    // result stays in 64 bits until its range is checked, then is narrowed.
    const std::uint64_t recordSize = recordSizeOf(raw.clustersPerRecord, g.bytesPerCluster);
    if (!std::has_single_bit(recordSize) || recordSize < 256 || recordSize > 65536) {
        return Error{kCorrupt,
                     "its boot sector gives an impossible file record size (clusters "
                     "per record " +
                         std::to_string(raw.clustersPerRecord) +
                         "; NTFS records are 256 to 65536 bytes, a power of two)"};
    }
    g.recordSize = static_cast<std::uint32_t>(recordSize);
    return {};
}

// The volume's extent and where $MFT and its mirror start: inside the volume, whose bytes must
// fit in int64.
Status takeExtent(const RawBoot& raw, BootGeometry& g) {
    // Dividing the limit avoids a product of sectors and bytes that could itself overflow.
    const std::uint64_t maxSectors =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / g.bytesPerSector;
    // Requiring one full cluster of sectors keeps totalClusters at 1 or more.
    if (raw.totalSectors < g.sectorsPerCluster || raw.totalSectors > maxSectors) {
        return Error{kCorrupt, "its boot sector gives an impossible volume size of " +
                                   std::to_string(raw.totalSectors) + " sectors"};
    }
    g.totalSectors = static_cast<std::int64_t>(raw.totalSectors);
    // A partial cluster at the end is dropped: 1003 sectors at 8 per cluster give 125 clusters,
    // with 3 sectors left over.
    g.totalClusters = g.totalSectors / g.sectorsPerCluster;
    const auto clusters = static_cast<std::uint64_t>(g.totalClusters);
    // Compared while still unsigned, so a value with the top bit set counts as huge and is
    // refused, and the casts below cannot turn negative. When both lie outside, the message names
    // $MFT.
    if (raw.mftLcn >= clusters || raw.mirrorLcn >= clusters) {
        return Error{kCorrupt,
                     std::string("its boot sector puts ") +
                         (raw.mftLcn >= clusters ? "$MFT" : "$MFTMirr") + " at cluster " +
                         std::to_string(raw.mftLcn >= clusters ? raw.mftLcn : raw.mirrorLcn) +
                         ", outside the volume's " + std::to_string(clusters) + " clusters"};
    }
    g.mftLcn = static_cast<std::int64_t>(raw.mftLcn);
    g.mftMirrorLcn = static_cast<std::int64_t>(raw.mirrorLcn);
    return {};
}

}  // namespace

Result<BootGeometry> readBootGeometry(std::span<const std::byte> sector) {
    const std::optional<RawBoot> raw = readRawBoot(sector);
    if (!raw) return Error{kNotNtfs, "it has no NTFS boot sector"};
    BootGeometry g;
    // A failed stage may leave g partly filled, but then only the error is returned.
    if (Status st = takeSizes(*raw, g); !st) return st.error();
    if (Status st = takeExtent(*raw, g); !st) return st.error();
    g.serialNumber = raw->serial;
    return g;
}

std::optional<BootGeometry> parseBootSector(std::span<const std::byte> sector) {
    Result<BootGeometry> g = readBootGeometry(sector);
    if (!g) return std::nullopt;
    return *g;
}

bool looksLikeNtfsBootSector(std::span<const std::byte> sector) {
    return parseBootSector(sector).has_value();
}

}  // namespace bf::platform
