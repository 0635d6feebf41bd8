#pragma once

// The walk over the attributes of one file record. It never leaves the record: it stops at the
// end marker, at an attribute header that does not fit, at a length of 0, and at an attribute
// that would reach past the end of the record. Each attribute is handed over as a span that
// holds exactly its own bytes, so the fields of one attribute are checked against that span.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ntfs_structures.h"
#include "volume/le_bytes.h"

namespace bf::volume {

namespace ntfs = platform::ntfs;

// True when `record` starts with the "FILE" signature and its first attribute offset lies
// inside it.
inline bool isFileRecord(std::span<const std::byte> record) {
    return fits(record, 0, ntfs::record::kMinHeaderSize) &&
           at(record, ntfs::record::kSignature) == ntfs::record::kSignatureFile &&
           at(record, ntfs::record::kFirstAttributeOffset) < record.size();
}

// Calls visit(type, attributeBytes) for each attribute until visit answers false.
template <typename Visit>
void forEachAttribute(std::span<const std::byte> record, Visit&& visit) {
    std::size_t offset = at(record, ntfs::record::kFirstAttributeOffset);
    while (fits(record, offset, 8)) {
        const std::span<const std::byte> header = record.subspan(offset, 8);
        const std::uint32_t type = at(header, ntfs::attribute::kType);
        if (type == ntfs::attribute::kEnd) return;
        const std::size_t length = at(header, ntfs::attribute::kLength) & 0xFFFF;
        if (length == 0 || !fits(record, offset, length)) return;
        if (!visit(type, record.subspan(offset, length))) return;
        offset += length;
    }
}

}  // namespace bf::volume
