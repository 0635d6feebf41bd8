#pragma once

// The table index of every record number, in one array read by position: path resolution asks
// "which entry is record N" once per entry, and a search of the table for each made it grow
// faster than the table (a volume of ten million files spent most of its build on them).

#include <cstdint>
#include <vector>

#include "index/file_table.h"

namespace bf {

class RecordIndex {
public:
    // Indexes `table` as it stands; the table must not change while this is used.
    explicit RecordIndex(const TFileIDs& table);

    // What table.IndexOfRecord(RecordNumber) answers, for every record number.
    std::int32_t IndexOfRecord(std::int32_t RecordNumber) const;

private:
    const TFileIDs& m_table;
    // m_slots[r] is the entry of record r, or -1: 4 bytes per record number up to the highest
    // one. Records from m_slots.size() on, and all of them when the table is not in ascending
    // order, are searched for instead.
    std::vector<std::int32_t> m_slots;
};

}  // namespace bf
