#pragma once

// A file record as this layer reads it: header, update-sequence protection, and the walk over
// its attributes. Every view points into the record's bytes and is checked to lie inside them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/disk_field.h"
#include "platform/ntfs_structures.h"

namespace bf::platform {

struct RecordHeader {
    std::uint32_t signature = 0;
    std::uint16_t updateSequenceOffset = 0;
    std::uint16_t updateSequenceCount = 0;
    std::uint16_t firstAttributeOffset = 0;
    std::uint16_t flags = 0;
    std::uint32_t bytesInUse = 0;
    std::uint32_t bytesAllocated = 0;
    std::uint64_t baseRecord = 0;
};
std::optional<RecordHeader> readRecordHeader(std::span<const std::byte> record);

// The shape of a $MFT told by one record header alone (a bare $MFT has nothing else): the record
// size (bytes allocated) and the stride of its update sequence. Nothing unless the signature is
// "FILE" or "BAAD" and sizes and offsets agree with each other.
struct RecordShape {
    std::uint32_t recordSize = 0;
    std::uint32_t fixupStride = 0;
};
std::optional<RecordShape> recordShapeOf(std::span<const std::byte> recordStart);

// Applies the update-sequence fixups of one multi-sector record in place; false when the
// array lies outside the record's first stride, its count does not cover the record exactly,
// or a stride's last two bytes do not match the sequence number. On false the record is left
// unchanged. NTFS protects records in 512-byte strides whatever the device's sector size
// (a 4096-byte record has 8 of them on a 4096-byte-sector volume too).
bool applyFixups(std::span<std::byte> record, std::uint32_t stride);

// True when `record` holds a whole record header with the "FILE" signature and its first
// attribute offset lies inside it: what the scan's decoder asks before it walks a record.
inline bool isFileRecord(std::span<const std::byte> record) {
    FieldReader r(record);
    const std::uint32_t signature = r(ntfs::record::kSignature);
    const std::uint16_t firstAttribute = r(ntfs::record::kFirstAttributeOffset);
    return r.ok() && record.size() >= ntfs::record::kMinHeaderSize &&
           signature == ntfs::record::kSignatureFile && firstAttribute < record.size();
}

// How a walk over the attributes of a record reads it. The device reads its own records
// strictly; the scan's decoder makes the most of a damaged one. Neither looks at alignment.
enum class AttributeWalk {
    // Up to the end marker or the end of the bytes in use. A length is 32 bits; one below the
    // common header, or one that reaches past the bytes in use, makes the record damaged.
    Strict,
    // Up to the end marker or the end of the bytes at hand, whatever the bytes in use say (the
    // scan has only what the device delivered). Only the low 16 bits of a length count, as no
    // attribute reaches 64 KiB; any length from 1 up is taken. The first attribute that does
    // not fit (or a length of 0) is damage, and the attributes before it are kept.
    Tolerant,
};

enum class WalkEnd {
    Complete,  // the end marker, or the end of the bytes the walk covers
    Damaged,   // a header or length that does not fit; the walk stopped there
    Stopped,   // the visitor asked to stop
};

// Calls visit(type, attributeBytes) for each attribute in record order until it answers
// false. Each attribute is handed over as exactly its own bytes, so its fields are checked
// against that span. This is on the scan's hot path: it stays inline and allocates nothing.
template <AttributeWalk Rules, typename Visit>
WalkEnd walkAttributes(std::span<const std::byte> record, Visit&& visit) {
    std::span<const std::byte> walked = record;
    std::size_t at = 0;
    if constexpr (Rules == AttributeWalk::Strict) {
        const std::optional<RecordHeader> header = readRecordHeader(record);
        if (!header) return WalkEnd::Damaged;
        at = header->firstAttributeOffset;
        walked = record.first(std::min<std::size_t>(header->bytesInUse, record.size()));
    } else {
        const std::optional<std::uint16_t> first =
            readField(record, ntfs::record::kFirstAttributeOffset);
        if (!first) return WalkEnd::Damaged;
        at = *first;
    }
    while (at < walked.size()) {
        const std::span<const std::byte> rest = walked.subspan(at);
        const std::optional<std::uint32_t> type = readField(rest, ntfs::attribute::kType);
        if (!type || *type == ntfs::attribute::kEnd) return WalkEnd::Complete;
        const std::optional<std::uint32_t> length = readField(rest, ntfs::attribute::kLength);
        if (!length) return WalkEnd::Damaged;
        std::size_t size = *length;
        // A strict walk wants at least the common header of every attribute; a length of 0
        // would let any walk stand still.
        std::size_t smallest = ntfs::attribute::kCommonSize;
        if constexpr (Rules == AttributeWalk::Tolerant) {
            size &= 0xFFFF;
            smallest = 1;
        }
        if (size < smallest || size > rest.size()) return WalkEnd::Damaged;
        if (!visit(*type, rest.first(size))) return WalkEnd::Stopped;
        at += size;
    }
    return WalkEnd::Complete;
}

struct AttributeView {
    std::uint32_t type = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;       // UTF-16 units; 0 for the unnamed attribute
    std::span<const std::byte> bytes;  // the whole attribute, header included
};

// The attributes of a record with fixups applied, in record order, walked strictly: nothing
// when the record is damaged.
std::optional<std::vector<AttributeView>> listAttributes(std::span<const std::byte> record);

// The value of a resident attribute (`attribute` holds its bytes, header included), or nothing
// when the value does not lie inside them. The caller has told the form: the device and the
// scan's decoder read the non-resident byte differently (any non-zero value, or exactly 1).
std::optional<std::span<const std::byte>> residentValue(std::span<const std::byte> attribute);

struct NonResidentView {
    std::int64_t lowestVcn = 0;
    std::int64_t highestVcn = 0;
    std::int64_t allocatedSize = 0;  // only meaningful in the piece with lowestVcn 0
    std::int64_t dataSize = 0;
    std::int64_t initializedSize = 0;
    std::span<const std::byte> mappingPairs;
};
std::optional<NonResidentView> nonResidentView(const AttributeView& attribute);

}  // namespace bf::platform
