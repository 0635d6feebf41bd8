#pragma once

// The walk over the attributes of one file record. It never leaves the record: it stops at the
// end marker, at an attribute header that does not fit, at a length of 0, and at an attribute
// that would reach past the end of the record. Each attribute is handed over as a span that
// holds exactly its own bytes, so the fields of one attribute are checked against that span.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "volume/file_record_format.h"
#include "volume/le_bytes.h"

namespace bf::volume {

// True when `record` starts with the "FILE" signature and its first attribute offset lies
// inside it.
inline bool isFileRecord(std::span<const std::byte> record) {
    return fits(record, 0, record::kHeaderEnd) &&
           std::memcmp(record.data() + record::kSignature, "FILE", 4) == 0 &&
           u16At(record, record::kFirstAttributeOffset) < record.size();
}

// Calls visit(type, attributeBytes) for each attribute until visit answers false.
template <typename Visit>
void forEachAttribute(std::span<const std::byte> record, Visit&& visit) {
    std::size_t offset = u16At(record, record::kFirstAttributeOffset);
    while (fits(record, offset, 8)) {
        const std::uint32_t type = u32At(record, offset + attribute::kType);
        if (type == attribute::kEnd) return;
        const std::size_t length = u32At(record, offset + attribute::kLength) & 0xFFFF;
        if (length == 0 || !fits(record, offset, length)) return;
        if (!visit(type, record.subspan(offset, length))) return;
        offset += length;
    }
}

}  // namespace bf::volume
