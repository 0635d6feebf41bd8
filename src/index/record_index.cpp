#include "index/record_index.h"

#include <algorithm>

namespace bf {

namespace {

// A volume's record numbers run from 0 to about the number of its records; a table whose
// numbers are far sparser than that (a crafted one) gets no array rather than a huge one.
constexpr std::uint64_t kSlotsPerEntry = 8;
constexpr std::uint64_t kMinimumSlots = 65536;

}  // namespace

RecordIndex::RecordIndex(const TFileIDs& table) : m_table(table) {
    const std::uint32_t count = table.Count;
    if (count == 0) return;
    bool ascending = true;
    for (std::uint32_t i = 1; i < count && ascending; ++i)
        ascending = table.Items[i - 1].FileRef <= table.Items[i].FileRef;
    // IndexOfRecord's binary search is defined on an ascending table only; on any other it
    // keeps answering by search, so that the answers stay its own.
    if (!ascending) return;
    const std::int64_t highest = table.Items[count - 1].FileRef;
    if (highest < 0) return;
    const std::uint64_t limit = std::max<std::uint64_t>(kMinimumSlots, kSlotsPerEntry * count);
    const auto slots = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(highest) + 1, limit));
    m_slots.assign(slots, -1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t record = table.Items[i].FileRef;
        if (record < 0) continue;
        const auto slot = static_cast<std::size_t>(record);
        if (slot >= slots) break;
        const bool shared = (i > 0 && table.Items[i - 1].FileRef == record) ||
                            (i + 1 < count && table.Items[i + 1].FileRef == record);
        // Of several entries of one record number, the search answers one that depends on
        // where its halving lands: ask it, once per such number.
        if (shared) {
            if (m_slots[slot] < 0)
                m_slots[slot] = table.IndexOfRecord(static_cast<std::int32_t>(record));
        } else {
            m_slots[slot] = static_cast<std::int32_t>(i);
        }
    }
}

std::int32_t RecordIndex::IndexOfRecord(std::int32_t RecordNumber) const {
    const auto slot = static_cast<std::size_t>(RecordNumber);
    if (RecordNumber >= 0 && slot < m_slots.size()) return m_slots[slot];
    return m_table.IndexOfRecord(RecordNumber);
}

}  // namespace bf
