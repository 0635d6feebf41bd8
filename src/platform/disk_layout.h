#pragma once

// What a source holds: one NTFS volume (boot sector at 0), a whole disk with an MBR or GPT
// partition table, or a bare $MFT file. For a disk every partition whose first sector is an
// NTFS boot sector is listed; MBR extended partitions are followed (with a bound on the chain).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/result.h"

namespace bf::platform {

struct NtfsPartition {
    int number = 0;            // 1-based, as the partition table numbers it
    std::uint64_t offset = 0;  // bytes from the start of the disk
    std::uint64_t length = 0;  // bytes
};

struct SourceLayout {
    enum class Kind { Volume, Disk, BareMft } kind = Kind::Volume;
    std::uint32_t sectorSize = 512;         // logical sector size used for the table
    std::vector<NtfsPartition> partitions;  // Disk only: the NTFS partitions, in table order
};

// Fails with kNotNtfs ("no NTFS volume, partition table or $MFT found") when the source is none
// of these, or with a disk that has a partition table but no NTFS partition.
Result<SourceLayout> probeSourceLayout(const ByteSource& source);

}  // namespace bf::platform
