#pragma once

// The values the record decoder reads out of one file record, and the kind the scan gives each
// entry. Plain values: whatever holds the scanned entries (the file table) takes them as they
// stand.

#include <cstdint>

namespace bf {

using FileTime = std::uint64_t;  // 100 ns since 1601-01-01 UTC

enum EntryKind : std::uint8_t {
    kKindFile = 1,
    kKindDirectory = 2,
    kKindSystem = 4,
    kKindExtendOfRecord11 = 6,  // a record whose base record is 11 ($Extend)
};

// What the record decoder found in one file record.
struct TFileRecordInfo {
    std::int64_t ParentRef = 0;
    FileTime Created = 0;
    FileTime Altered = 0;
    FileTime Read = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t Size = 0;
    std::uint32_t Attributes = 0;
};

}  // namespace bf
