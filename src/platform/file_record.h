#pragma once

// A file record as this layer reads it: header, update-sequence protection, and the walk over
// its attributes. Every view points into the record's bytes and is checked to lie inside them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

struct AttributeView {
    std::uint32_t type = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;       // UTF-16 units; 0 for the unnamed attribute
    std::span<const std::byte> bytes;  // the whole attribute, header included
};

// The attributes of a record with fixups applied, in record order, up to the end marker or the
// end of the bytes in use. Nothing when an attribute header lies outside them.
std::optional<std::vector<AttributeView>> listAttributes(std::span<const std::byte> record);

std::optional<std::span<const std::byte>> residentValue(const AttributeView& attribute);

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
