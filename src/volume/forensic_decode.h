#pragma once

// One file record read the way an examiner reads it: its header facts, its standard
// information, every $FILE_NAME (the DOS ones too, marked), and every $DATA and $INDEX_ROOT
// attribute with its name, id and size. In use or not: the caller decides what to make of a
// record no longer in use. Every field is read through the bounds-checked field readers; a
// damaged attribute ends the walk and what came before it is kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "volume/forensic_records.h"

namespace bf {

struct DecodedName {
    std::u16string Name;
    std::uint64_t ParentReference = 0;  // record number and sequence number
    RecordTimes Times;
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    std::uint32_t Flags = 0;
    std::uint8_t NameSpace = 0;
    std::uint16_t AttributeId = 0;
    std::uint32_t ValueLength = 0;
    bool isDos() const;
};

// A $DATA (128) or $INDEX_ROOT (144) attribute. For a non-resident $DATA only the piece that
// starts at VCN 0 carries the sizes; later pieces (in extension records) are not kept.
struct DecodedStream {
    std::uint32_t Type = 0;
    std::uint16_t AttributeId = 0;
    std::u16string Name;  // empty for the unnamed attribute
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
};

struct DecodedRecord {
    bool InUse = false;
    bool IsDirectory = false;
    std::uint16_t Sequence = 0;
    std::int64_t BaseRecord = -1;  // -1: a base record
    bool HasStandard = false;
    RecordTimes Standard;
    std::uint32_t StandardAttributes = 0;
    std::uint32_t OwnerId = 0;  // 0 when the standard information is too short to hold one
    std::vector<DecodedName> Names;
    std::vector<DecodedStream> Streams;
};

// Applies the update-sequence fixups of `raw` (one record as it lies on disk) into `out` and
// decodes it. False, with `out` unspecified, when the record has no "FILE" signature, its
// fixups do not check, or its header does not fit.
bool decodeRawForensicRecord(std::span<const std::byte> raw, std::uint32_t fixupStride,
                             std::vector<std::byte>& scratch, DecodedRecord& out);

// Decodes a record whose fixups have been applied already (as the device delivers it).
bool decodeForensicRecord(std::span<const std::byte> record, DecodedRecord& out);

}  // namespace bf
