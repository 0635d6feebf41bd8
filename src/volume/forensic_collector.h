#pragma once

// Gathers decoded records, in any order, and makes the forensic records of them: the extras of
// every base record in use (its extension records' names and streams joined to it), the named
// streams, and the deleted files and folders with their paths. Fed by the table scan as it
// walks $MFT, or by readForensicRecords' own walk.
//
// A record is kept flat: its facts in one fixed-size piece, its names and streams in shared
// arrays and their text in one buffer of UTF-16 units, and only what the wanted records need
// (a free record only when deleted entries are wanted and it names something; a DOS name only
// when its record has no other; named streams only when streams are wanted). Adding a record
// allocates nothing but the arrays' growth.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volume/forensic_decode.h"
#include "volume/forensic_records.h"

namespace bf {

class ForensicAssembly;

class ForensicCollector {
public:
    explicit ForensicCollector(ForensicWanted wanted) : m_wanted(wanted) {}

    ForensicWanted wanted() const { return m_wanted; }
    // False when the extras are not wanted: a file in use is then kept only for its named
    // streams or its extension records, and a walk may pass by every isPlainFileRecord().
    bool keepsPlainFiles() const { return m_wanted.extras; }
    // Room for the records of a $MFT of `records` records, so that adding them moves nothing.
    // Only the room taken is ever touched.
    void reserve(std::int64_t records);
    // Record `number` as decoded; `inUse` is what the volume says of it (its $MFT bitmap),
    // which wins over the record's own header flag. Nothing of `record` is kept by reference.
    void add(std::int64_t number, bool inUse, const DecodedRecord& record);
    // The forensic records of all that was added; paths start with `drive` ("C:"). The
    // collector is empty afterwards.
    ForensicRecords finish(std::string_view drive);

private:
    friend class ForensicAssembly;

    struct Name {
        std::uint64_t parent = 0;
        RecordTimes times;
        std::int64_t size = 0;
        std::int64_t allocated = 0;
        std::uint32_t flags = 0;
        std::uint32_t valueLength = 0;
        std::uint32_t textAt = 0;
        std::uint32_t textUnits = 0;
        std::uint16_t id = 0;
        bool dos = false;
    };
    struct Stream {
        std::int64_t size = 0;
        std::int64_t allocated = 0;
        std::uint32_t type = 0;
        std::uint32_t textAt = 0;
        std::uint32_t textUnits = 0;
        std::uint32_t ordinal = 0;  // among its record's attributes
        std::uint16_t id = 0;
    };
    struct Piece {
        std::int64_t number = -1;
        std::int64_t base = -1;  // -1: a base record
        RecordTimes standard;
        std::uint32_t attributes = 0;
        std::uint32_t owner = 0;
        std::uint32_t firstName = 0;
        std::uint32_t names = 0;
        std::uint32_t firstStream = 0;
        std::uint32_t streams = 0;
        std::uint32_t firstId = 0;  // the ids of all its attributes, in record order
        std::uint32_t ids = 0;
        std::uint16_t sequence = 0;
        bool inUse = false;
        bool directory = false;
        bool list = false;  // holds an attribute list: extension records may join it
    };

    std::uint32_t keepText(std::span<const std::byte> text);
    std::u16string_view textOf(std::uint32_t at, std::uint32_t units) const {
        return {m_text.data() + at, units};
    }

    ForensicWanted m_wanted;
    std::vector<Piece> m_pieces;
    std::vector<Name> m_names;
    std::vector<Stream> m_streams;
    std::vector<std::uint16_t> m_ids;
    std::vector<char16_t> m_text;
};

}  // namespace bf
