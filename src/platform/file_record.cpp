/*
 * Decodes raw NTFS file records into checked headers and views. A record is normally taken in
 * steps: recordShapeOf() finds its size and stride, applyFixups() restores the bytes at the stride
 * ends in place, and listAttributes() then splits it into attributes. residentValue() and
 * nonResidentView() each decode one attribute from there. The results point into the caller's
 * buffer and copy no attribute bytes, so that buffer must outlive them.
 */
#include "platform/file_record.h"

#include <bit>
#include <cstring>

#include "platform/disk_field.h"
#include "platform/ntfs_structures.h"

namespace bf::platform {

using namespace ntfs;

std::optional<RecordHeader> readRecordHeader(std::span<const std::byte> record) {
    FieldReader r(record);
    RecordHeader h;
    h.signature = r(record::kSignature);
    h.updateSequenceOffset = r(record::kUpdateSequenceOffset);
    h.updateSequenceCount = r(record::kUpdateSequenceCount);
    h.firstAttributeOffset = r(record::kFirstAttributeOffset);
    h.flags = r(record::kFlags);
    h.bytesInUse = r(record::kBytesInUse);
    h.bytesAllocated = r(record::kBytesAllocated);
    h.baseRecord = r(record::kBaseRecord);
    // One check after the last read covers all the fields; none of them may be used before it.
    if (!r.ok()) return std::nullopt;
    return h;
}

std::optional<RecordShape> recordShapeOf(std::span<const std::byte> recordStart) {
    const std::optional<RecordHeader> h = readRecordHeader(recordStart);
    if (!h || (h->signature != record::kSignatureFile && h->signature != record::kSignatureBaad)) {
        return std::nullopt;
    }
    const std::uint32_t size = h->bytesAllocated;
    // Unsigned arithmetic: a count of 0 wraps to 4294967295 and a count of 1 gives 0. Both are
    // refused by the count test below, which must stay in front of the modulo to avoid a division
    // by zero.
    const std::uint32_t strides = h->updateSequenceCount - 1u;
    if (!std::has_single_bit(size) || size < 256 || size > 65536) return std::nullopt;
    if (h->updateSequenceCount < 2 || size % strides != 0) return std::nullopt;
    const std::uint32_t stride = size / strides;
    // Two bytes for each entry. Example: size 1024 with count 3 gives 2 strides of 512; an array
    // at 48 ends at 48 + 6 = 54, so the first attribute may start at 54 or later.
    const std::uint32_t arrayEnd = h->updateSequenceOffset + 2u * h->updateSequenceCount;
    if (!std::has_single_bit(stride) || stride < 256 || stride > 4096 || arrayEnd > stride) {
        return std::nullopt;
    }
    if (h->firstAttributeOffset < arrayEnd || h->firstAttributeOffset >= size ||
        h->bytesInUse > size) {
        return std::nullopt;
    }
    return RecordShape{size, stride};
}

bool applyFixups(std::span<std::byte> record, std::uint32_t stride) {
    FieldReader r(record);
    const std::size_t arrayOffset = r(record::kUpdateSequenceOffset);
    const std::size_t count = r(record::kUpdateSequenceCount);
    // A stride below 2 would make i * stride - 2 reach in front of the record.
    if (!r.ok() || stride < 2 || count < 2) return false;
    // The array holds the sequence number, then the saved last two bytes of each stride; it
    // must lie inside the first stride so that restoring a stride's end cannot overwrite it.
    if ((count - 1) * stride != record.size() || arrayOffset + 2 * count > stride) return false;
    const std::byte* array = record.data() + arrayOffset;
    // All strides are compared before any is changed, which is what leaves a refused record
    // untouched. With stride 512 and count 3, the bytes at 510 and 1022 must equal the sequence
    // number.
    for (std::size_t i = 1; i < count; ++i) {
        if (std::memcmp(record.data() + i * stride - 2, array, 2) != 0) return false;
    }
    // Saved pair i belongs to the end of stride i: array + 2 goes to 510, array + 4 to 1022. The
    // sequence number is then gone from those places, so a second call on the same record will
    // normally be refused.
    for (std::size_t i = 1; i < count; ++i) {
        std::memcpy(record.data() + i * stride - 2, array + 2 * i, 2);
    }
    return true;
}

std::optional<std::vector<AttributeView>> listAttributes(std::span<const std::byte> record) {
    std::vector<AttributeView> attributes;
    const WalkEnd end = walkAttributes<AttributeWalk::Strict>(
        record, [&](std::uint32_t type, std::span<const std::byte> bytes) {
            // A strict walk hands over at least the common header: both fields are there.
            FieldReader r(bytes);
            const std::uint8_t nonResident = r(attribute::kNonResident);
            const std::uint8_t nameLength = r(attribute::kNameLength);
            attributes.push_back(AttributeView{type, nonResident != 0, nameLength, bytes});
            return true;
        });
    // The visitor always answers true, so the walk ends as Complete or Damaged. Damage discards
    // even the attributes already collected.
    if (end == WalkEnd::Damaged) return std::nullopt;
    return attributes;
}

std::optional<std::span<const std::byte>> residentValue(std::span<const std::byte> attribute) {
    FieldReader r(attribute);
    const std::uint32_t length = r(attribute::kValueLength);
    const std::uint16_t offset = r(attribute::kValueOffset);
    if (!r.ok()) return std::nullopt;
    return subspan(attribute, offset, length);
}

std::optional<NonResidentView> nonResidentView(const AttributeView& attribute) {
    if (!attribute.nonResident) return std::nullopt;
    FieldReader r(attribute.bytes);
    NonResidentView v;
    v.lowestVcn = r(attribute::kLowestVcn);
    v.highestVcn = r(attribute::kHighestVcn);
    const std::uint16_t pairsOffset = r(attribute::kMappingPairsOffset);
    v.allocatedSize = r(attribute::kAllocatedSize);
    v.dataSize = r(attribute::kDataSize);
    v.initializedSize = r(attribute::kInitializedSize);
    // The mapping pairs may not start inside the fixed header. An offset equal to the attribute's
    // size passes and gives an empty span.
    if (!r.ok() || pairsOffset < attribute::kNonResidentSize ||
        pairsOffset > attribute.bytes.size()) {
        return std::nullopt;
    }
    // highestVcn may be lowestVcn - 1, which is an empty range such as 0 to -1. Testing lowestVcn
    // for a negative value first also keeps the subtraction from overflowing.
    if (v.lowestVcn < 0 || v.highestVcn < v.lowestVcn - 1 || v.allocatedSize < 0 ||
        v.dataSize < 0 || v.initializedSize < 0) {
        return std::nullopt;
    }
    v.mappingPairs = attribute.bytes.subspan(pairsOffset);
    return v;
}

}  // namespace bf::platform
