#pragma once

// The index a forensic view searches: a drive's index with the entries of a forensic scan
// (streams, deleted files and folders) added as one more kind of table entry. The base index
// is never changed and the forensic entries never reach its table or the cache file: the
// combined index is a FileIndex of its own, with its own copy of the table and its own orders,
// so that the search, the sort and the rows read it exactly as they read any other.
//
// Layout of the combined table: the base table's entries first, at the same positions, then
// one entry per forensic entry shown, in the order of ForensicRecords::Entries (ascending
// record). A forensic entry's FileRef and BaseRef are both kForensicRefBase plus its position
// among the forensic entries: the table stays in ascending FileRef order (IndexOfRecord still
// finds every record of the base table, and never a forensic entry), and the name order's
// merge of a file's records keeps each forensic entry as a file of its own; a stream never
// stands for the file it belongs to. The real record number is the ForensicEntry's. Its name
// and parent path are the entry's Name and ParentPath (the drive left off, as in the table).

#include <cstdint>
#include <memory>
#include <vector>

#include "index/file_index.h"
#include "index/index_orders.h"
#include "volume/forensic_records.h"

namespace bf {

// The kinds of the forensic entries in a combined table, beside those a scan gives.
enum ForensicEntryKind : std::uint8_t {
    kKindStream = 16,  // a named stream of a file in use
    kKindDeletedFile = 17,
    kKindDeletedFolder = 18,
    kKindDeletedStream = 19,
};

inline constexpr std::int64_t kForensicRefBase = std::int64_t{1} << 48;

std::uint8_t entryKindOf(ForensicKind kind);
bool isForensicKind(std::uint8_t kind);
bool isDeletedKind(std::uint8_t kind);

// The forensic entries of a combined index (FileIndex::Forensic): which of the scan's entries
// the table holds from table position First on.
struct ForensicTable {
    std::shared_ptr<const ForensicRecords> Records;
    std::uint32_t First = 0;             // the base table's entry count
    std::vector<std::uint32_t> Entries;  // positions in Records->Entries, one per table entry
};

// Whether a scan's entry of this kind is shown: streams with `shown.streams`, deleted files and
// folders with `shown.deleted`, a deleted file's streams only with both.
bool isShown(ForensicKind kind, ForensicWanted shown);

// The combined index of `base` and the entries of `records` that `shown` selects, with the
// orders `orders` sorted by the rules of every index. Answers `base` itself when nothing is
// shown (no entry selected), so that an index without forensic entries stays the very same.
std::shared_ptr<const FileIndex> withForensicEntries(std::shared_ptr<const FileIndex> base,
                                                     std::shared_ptr<const ForensicRecords> records,
                                                     ForensicWanted shown,
                                                     IndexOrders orders = IndexOrders::all());

}  // namespace bf
