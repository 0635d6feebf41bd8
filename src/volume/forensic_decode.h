#pragma once

// One file record read the way an examiner reads it: its header facts, its standard
// information, every $FILE_NAME (the DOS ones too, marked), every $DATA and $INDEX_ROOT
// attribute with its name, id and size, and the ids of all its attributes in record order. In
// use or not: the caller decides what to make of a record no longer in use. Every field is read
// through the bounds-checked field readers; a damaged attribute ends the walk and what came
// before it is kept.
//
// Names are not copied: they are views of the record's bytes (UTF-16LE, not aligned), valid as
// long as those bytes are. A decoded record is reused from one record to the next and keeps its
// capacity, so a walk over $MFT allocates nothing per record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "volume/forensic_records.h"

namespace bf {

// The UTF-16 units of little-endian bytes.
std::u16string unitsOf(std::span<const std::byte> bytes);

struct DecodedName {
    std::span<const std::byte> Text;    // the name, inside the record
    std::uint64_t ParentReference = 0;  // record number and sequence number
    RecordTimes Times;
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    std::uint32_t Flags = 0;
    std::uint8_t NameSpace = 0;
    std::uint16_t AttributeId = 0;
    std::uint32_t ValueLength = 0;
    bool isDos() const;
    std::u16string name() const { return unitsOf(Text); }
};

// A $DATA (128) or $INDEX_ROOT (144) attribute. For a non-resident $DATA only the piece that
// starts at VCN 0 carries the sizes; later pieces (in extension records) are not kept.
struct DecodedStream {
    std::uint32_t Type = 0;
    std::uint16_t AttributeId = 0;
    std::span<const std::byte> Text;  // its name, inside the record; empty when unnamed
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    std::uint32_t Ordinal = 0;  // its place among the record's attributes (AttributeIds)
    std::u16string name() const { return unitsOf(Text); }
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
    bool HasAttributeList = false;
    // The id of every attribute walked, in record order: a file spread over several records
    // has its ids made unique across them (see ForensicCollector).
    std::vector<std::uint16_t> AttributeIds;
    // Back to a record of nothing, keeping the vectors' capacity.
    void reset();
};

// True when the record (fixups applied) is a base record of a file, not a folder, with no
// attribute list and, when `streams`, no named $DATA or $INDEX_ROOT: one that only the extras of a
// file in use would need. Looks at the attribute headers alone.
bool isPlainFileRecord(std::span<const std::byte> record, bool streams);

// Applies the update-sequence fixups of `raw` (one record as it lies on disk) into `scratch`
// and decodes it there (`out` views `scratch`). False, with `out` unspecified, when the record has
// no "FILE" signature, its fixups do not check, or its header does not fit.
bool decodeRawForensicRecord(std::span<const std::byte> raw, std::uint32_t fixupStride,
                             std::vector<std::byte>& scratch, DecodedRecord& out);

// Decodes a record whose fixups have been applied already (as the device delivers it).
bool decodeForensicRecord(std::span<const std::byte> record, DecodedRecord& out);

}  // namespace bf
