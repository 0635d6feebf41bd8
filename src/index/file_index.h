#pragma once

// The finished index of one drive: its file table and the five sort orders over it. A build
// hands it over whole as a std::shared_ptr<const FileIndex>; nothing changes it afterwards.

#include <cstdint>
#include <memory>
#include <string>

#include "index/file_table.h"

namespace bf {

struct ForensicEntry;
struct ForensicRecords;
struct ForensicTable;  // index/forensic_index.h

struct FileIndex {
    std::string Drive;
    TFileIDs FileIDs;
    TCardinalArray NameOrder;  // each file once
    TCardinalArray SizeOrder;  // largest first
    TCardinalArray CreatedOrder;
    TCardinalArray AlteredOrder;
    TCardinalArray ReadOrder;
    double FileCount = 0;  // entries of the table, extension records included
    bool scanned = false;  // true: scanned from the volume; false: read from the cache file
    // The forensic entries of a combined index (index/forensic_index.h); null on every index
    // a build makes.
    std::shared_ptr<const ForensicTable> Forensic;

    // The forensic entry that table entry `entry` stands for; null for an entry of the
    // scanned table (and for every entry of an index without forensic entries).
    const ForensicEntry* forensicEntry(std::uint32_t entry) const;
    // The forensic scan the entries come from; null without one.
    const ForensicRecords* forensicRecords() const;
};

}  // namespace bf
