#pragma once

// Gathers decoded records, in any order, and makes the forensic records of them: the extras of
// every base record in use (its extension records' names and streams joined to it), the named
// streams, and the deleted files and folders with their paths. Fed by the table scan as it
// walks $MFT, or by readForensicRecords' own walk.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "volume/forensic_decode.h"
#include "volume/forensic_records.h"

namespace bf {

class ForensicCollector {
public:
    explicit ForensicCollector(ForensicWanted wanted) : m_wanted(wanted) {}

    ForensicWanted wanted() const { return m_wanted; }
    // Record `number` as decoded; `inUse` is what the volume says of it (its $MFT bitmap),
    // which wins over the record's own header flag.
    void add(std::int64_t number, bool inUse, DecodedRecord&& record);
    // The forensic records of all that was added; paths start with `drive` ("C:").
    ForensicRecords finish(std::string_view drive);

private:
    ForensicWanted m_wanted;
    std::vector<std::pair<std::int64_t, DecodedRecord>> m_records;
};

}  // namespace bf
