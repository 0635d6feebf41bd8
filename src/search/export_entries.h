#pragma once

// The ExportEntry of one hit: of a table entry (with what a forensic scan adds to it, when one
// was read) or of a forensic entry.

#include <cstdint>
#include <string_view>

#include "index/file_table.h"
#include "search/export_entry.h"
#include "volume/forensic_records.h"

namespace bf {

ExportEntry exportEntryOf(const TFileIDs& table, std::uint32_t entry, std::string_view drive,
                          const ForensicRecords* records);
ExportEntry exportEntryOf(const ForensicEntry& entry);

}  // namespace bf
