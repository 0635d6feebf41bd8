#pragma once

// Where a volume scan puts its entries. The scan walks $MFT from the highest record down, so
// entries arrive in descending record order; Reverse() ends every scan (a cancelled or failed
// one too) and leaves them ascending. The file table of the index implements
// this; the volume layer knows nothing more of it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volume/file_record_info.h"

namespace bf {

class ScanSink {
public:
    virtual ~ScanSink() = default;

    // Called at most once, before the first Add: at most `entries` entries will come (one per
    // record number), and `textUnits` is a guess at the units of all their names.
    virtual void reserve(std::size_t entries, std::size_t textUnits) = 0;
    // One entry per in-use record. Name is only valid during the call.
    virtual void Add(std::u16string_view Name, std::uint8_t Kind, std::int64_t FileRef,
                     std::int64_t BaseRef, std::uint8_t Tag, const TFileRecordInfo& Info) = 0;
    virtual void Reverse() = 0;

protected:
    ScanSink() = default;
    ScanSink(const ScanSink&) = default;
    ScanSink& operator=(const ScanSink&) = default;
    ScanSink(ScanSink&&) = default;
    ScanSink& operator=(ScanSink&&) = default;
};

}  // namespace bf
