#pragma once

// Making the exported form of one hit: a table entry (with what a forensic scan read of its
// record, when there is one) or an entry of a forensic scan (a stream, a deleted file, folder
// or stream).

#include <cstdint>
#include <string_view>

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

}  // namespace bf
