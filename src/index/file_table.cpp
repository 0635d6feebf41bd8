#include "index/file_table.h"

#include <algorithm>
#include <limits>

namespace bf {

namespace {
constexpr std::size_t kGrowth = 1000;
// How far ahead of the scan the helpers map the table's memory: some tens of milliseconds of
// the scan's fill, so that a helper held up for a moment is not caught up with. The pool fills
// about a third as fast as the entries, and is reserved for far longer names than most volumes
// have: its lead is shorter, and it is mapped little past what the scan uses.
constexpr std::size_t kEntriesLead = std::size_t{16} << 20;
constexpr std::size_t kTextLead = std::size_t{4} << 20;
}  // namespace

void TFileIDs::reserveRoom(std::size_t entries, std::size_t textUnits) {
    // Items grows in steps of 1000: room for the step that takes the last entry.
    Items.reserve((entries + kGrowth - 1) / kGrowth * kGrowth);
    m_texts.reserve(std::min<std::size_t>(textUnits, std::numeric_limits<std::uint32_t>::max()));
}

void TFileIDs::reserve(std::size_t entries, std::size_t textUnits) {
    reserveRoom(entries, textUnits);
    // The scan fills both from the start; first writes to fresh memory are page faults, which
    // the helpers take on instead of the scan.
    Items.prefault(kEntriesLead);
    m_texts.prefault(kTextLead);
}

bool TFileIDs::storeText(std::u16string_view text, TextRef& ref) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - m_texts.size()) return false;
    ref.offset = static_cast<std::uint32_t>(m_texts.size());
    ref.length = static_cast<std::uint32_t>(text.size());
    m_texts.append(text.data(), text.size());
    return true;
}

void TFileIDs::appendFullPath(std::uint32_t index, std::u16string& out) const {
    if (!m_pathsResolved) return;
    out += text(Items[index].FullPath);
    out += text(Items[index].Name);
}

std::u16string TFileIDs::fullPath(std::uint32_t index) const {
    std::u16string path;
    path.reserve(fullPathLength(index));
    appendFullPath(index, path);
    return path;
}

void TFileIDs::Add(std::u16string_view Name, std::uint8_t Kind, std::int64_t FileRef,
                   std::int64_t BaseRef, std::uint8_t Tag, const TFileRecordInfo& Info) {
    ++Count;
    if (Items.size() < Count) Items.resize(Items.size() + kGrowth);
    TFileID& e = Items[Count - 1];
    e.FileRef = FileRef;
    e.BaseRef = BaseRef;
    // A pool past 4 Gi units cannot happen on a real volume (names are at most 255 units);
    // the entry then keeps an empty name rather than a wrong one.
    if (!storeText(Name, e.Name)) e.Name = {};
    e.Kind = Kind;
    e.Tag = Tag;
    e.ParentRef = Info.ParentRef;
    e.Created = Info.Created;
    e.Altered = Info.Altered;
    e.Read = Info.Read;
    e.AllocatedSize = Info.AllocatedSize;
    e.Size = Info.Size;
    e.Attributes = Info.Attributes;
}

void TFileIDs::Reverse() {
    // The scan is over: nothing more is filled in.
    Items.stopPrefault();
    m_texts.stopPrefault();
    std::reverse(Items.begin(), Items.begin() + Count);
}

std::int32_t TFileIDs::IndexOfRecord(std::int32_t RecordNumber) const {
    const std::int64_t key = RecordNumber;
    if (Count == 0) return -1;
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(Count) - 1;
    if (Items[static_cast<std::size_t>(hi)].FileRef == key) return static_cast<std::int32_t>(hi);
    while (lo <= hi) {
        // With refs 2, 5, 9, 12 and key 5, the probe of 12 misses, then mid is 1 and matches.
        const std::int64_t mid = lo + (hi - lo) / 2;
        const std::int64_t ref = Items[static_cast<std::size_t>(mid)].FileRef;
        if (ref < key) {
            lo = mid + 1;
        } else if (ref == key) {
            return static_cast<std::int32_t>(mid);
        } else {
            hi = mid - 1;
        }
    }
    return -1;
}

}  // namespace bf
