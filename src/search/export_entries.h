#pragma once

// Making the exported form of one hit: a table entry (with what a forensic scan read of its
// record, when there is one) or an entry of a forensic scan (a stream, a deleted file, folder
// or stream).
//
// A list writer makes one entry per hit: exportEntryInto() fills an ExportEntry it keeps for the
// whole list, so that its strings are allocated once, and RecordExtrasLookup finds a record's
// extras in one step instead of a search per hit.

#include <cstdint>
#include <string_view>
#include <vector>

#include "index/file_table.h"
#include "search/export_entry.h"
#include "volume/forensic_records.h"

namespace bf {

// Entry `entry` of `table`, whose paths are resolved. `drive` ("C:") starts the paths; the
// sequence number, the record-changed time, the $FILE_NAME times and the bodyfile facts come
// from `records` (none when it is null or does not know the record).
ExportEntry exportEntryOf(const TFileIDs& table, std::uint32_t entry, std::string_view drive,
                          const ForensicRecords* records);

// An entry of a forensic scan: its paths already start with the drive.
ExportEntry exportEntryOf(const ForensicEntry& entry);

// The extras of records in use by record number. Over a long list it keeps the position of
// each record's extras in a table of one number per record (when the record numbers are dense
// enough that the table is not much larger than the extras); for a few hits it searches.
class RecordExtrasLookup {
public:
    // `lookups`: how many records will be looked up (the hits of a list).
    RecordExtrasLookup(const ForensicRecords* records, std::size_t lookups);
    const ForensicRecords* records() const { return m_records; }
    const RecordExtras* find(std::int64_t record) const;

    // A writer walking a long list asks the memory for what find(record) and the making of
    // the entry will read, a few hits ahead, in three steps that each read what the one before
    // brought in: the record's slot, then its extras, then their names.
    void prefetchSlot(std::int64_t record) const;
    void prefetchExtras(std::int64_t record) const;

private:
    const std::uint32_t* slotOf(std::int64_t record) const;

    const ForensicRecords* m_records;
    std::vector<std::uint32_t> m_at;  // record -> position in Extras + 1; 0: none
};

// As exportEntryOf, into `out`, whose every field is set (its strings keep their room).
// `extras` is what records.find() gives for the entry's record.
void exportEntryInto(ExportEntry& out, const TFileIDs& table, std::uint32_t entry,
                     std::string_view drive, const RecordExtrasLookup& extras);
void exportEntryInto(ExportEntry& out, const ForensicEntry& entry);

// Asks the memory for the table slot of `entry`, then (a step later) for its texts.
inline void prefetchTableSlot(const TFileIDs& table, std::uint32_t entry) {
    __builtin_prefetch(&table.Items[entry]);
}
void prefetchTableTexts(const TFileIDs& table, std::uint32_t entry);

}  // namespace bf
