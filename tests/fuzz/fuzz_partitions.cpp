// A whole disk: what the source holds is probed (MBR with its extended partitions, GPT); each
// NTFS partition listed must start with an NTFS boot sector inside the disk, and the first few
// are indexed through their slice of the disk, as a drive letter of the disk is.

#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "platform/boot_sector.h"
#include "platform/disk_layout.h"
#include "volume_index.h"

namespace bf::fuzz {
namespace {
constexpr std::size_t kPartitionsIndexed = 4;
}

std::size_t fuzzPartitions(Bytes data) {
    const std::shared_ptr<const platform::ByteSource> disk = memorySource(data);
    const Result<platform::SourceLayout> layout = platform::probeSourceLayout(*disk);
    if (!layout || layout->kind != platform::SourceLayout::Kind::Disk) return 0;
    std::size_t entries = 0;
    FUZZ_CHECK(!layout->partitions.empty(), "a disk is listed with its NTFS partitions");
    for (std::size_t i = 0; i < layout->partitions.size(); ++i) {
        const platform::NtfsPartition& p = layout->partitions[i];
        FUZZ_CHECK(p.number >= 1, "partitions are numbered from 1");
        FUZZ_CHECK(p.offset < disk->size() && p.length <= disk->size() - p.offset,
                   "a partition lies inside the disk");
        std::vector<std::byte> sector(512);
        FUZZ_CHECK(p.length >= sector.size() && disk->readAt(p.offset, sector).ok() &&
                       platform::looksLikeNtfsBootSector(sector),
                   "an NTFS partition starts with an NTFS boot sector");
        if (i < kPartitionsIndexed) {
            entries += indexVolume(platform::makeSliceSource(disk, p.offset, p.length),
                                   platform::NtfsSourceKind::Volume);
        }
    }
    return entries;
}

}  // namespace bf::fuzz
