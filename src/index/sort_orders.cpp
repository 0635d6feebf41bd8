#include "index/sort_orders.h"

#include <cstring>

namespace bf {

namespace {

// The orders sort (key, index) pairs rather than bare indexes: a comparison then reads two
// adjacent values instead of two entries scattered over the table. The steps and hence the
// result are those of sorting the indexes with the rule.
struct KeyedIndex {
    std::int64_t key;
    std::uint32_t index;
};

int ascending(std::int64_t a, std::int64_t b) {
    return (a > b) - (a < b);
}

// Times are unsigned FILETIMEs; the rules compare them as signed 64-bit numbers.
std::int64_t signedTime(FileTime t) {
    return static_cast<std::int64_t>(t);
}

template <typename KeyOf>
void sortByKey(const TFileIDs& table, TCardinalArray& order, KeyOf keyOf, bool largestFirst) {
    const std::uint32_t count = table.Count;
    order.resize(count);
    if (count == 0) return;
    std::vector<KeyedIndex> items(count);
    for (std::uint32_t i = 0; i < count; ++i) items[i] = {keyOf(table.Items[i]), i};
    const auto compare = [largestFirst](const KeyedIndex& a, const KeyedIndex& b) {
        return largestFirst ? ascending(b.key, a.key) : ascending(a.key, b.key);
    };
    QuickSortOrder(std::span<KeyedIndex>(items), 0, std::int64_t{count} - 1, compare,
                   sortThreads());
    for (std::uint32_t i = 0; i < count; ++i) order[i] = items[i].index;
}

// A name's key with its first eight bytes as a big-endian number: most comparisons are
// settled by the numbers without reading the keys.
struct PrefixedIndex {
    std::uint64_t prefix;
    std::uint32_t index;
};

std::uint64_t keyPrefix(std::span<const std::uint8_t> key) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < key.size() ? key[i] : 0);
    return prefix;
}

}  // namespace

unsigned sortThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

int compareSize(const TFileID& a, const TFileID& b) {
    return ascending(b.Size, a.Size);
}
int compareCreated(const TFileID& a, const TFileID& b) {
    return ascending(signedTime(a.Created), signedTime(b.Created));
}
int compareAltered(const TFileID& a, const TFileID& b) {
    return ascending(signedTime(a.Altered), signedTime(b.Altered));
}
int compareRead(const TFileID& a, const TFileID& b) {
    return ascending(signedTime(a.Read), signedTime(b.Read));
}
int compareBaseRef(const TFileID& a, const TFileID& b) {
    return ascending(a.BaseRef, b.BaseRef);
}

void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order) {
    SortByName(FileIDs, Order, NameCollator::forUserLocale());
}

void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order, const NameCollator& collator) {
    SortByName(FileIDs, Order, collator.sortKeys(FileIDs, sortThreads()));
}

void SortByName(const TFileIDs& FileIDs, TCardinalArray& Order, const NameSortKeys& keys) {
    const std::uint32_t count = std::min(FileIDs.Count, keys.size());
    Order.resize(count);
    if (count == 0) return;
    std::vector<PrefixedIndex> items(count);
    for (std::uint32_t i = 0; i < count; ++i) items[i] = {keyPrefix(keys.key(i)), i};
    const auto compare = [&keys](const PrefixedIndex& a, const PrefixedIndex& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        return NameSortKeys::compare(keys.key(a.index), keys.key(b.index));
    };
    QuickSortOrder(std::span<PrefixedIndex>(items), 0, std::int64_t{count} - 1, compare,
                   sortThreads());
    for (std::uint32_t i = 0; i < count; ++i) Order[i] = items[i].index;
}

void SortBySize(const TFileIDs& FileIDs, TCardinalArray& Order) {
    sortByKey(
        FileIDs, Order, [](const TFileID& e) { return e.Size; }, true);
}
void SortByCreated(const TFileIDs& FileIDs, TCardinalArray& Order) {
    sortByKey(
        FileIDs, Order, [](const TFileID& e) { return signedTime(e.Created); }, false);
}
void SortByAltered(const TFileIDs& FileIDs, TCardinalArray& Order) {
    sortByKey(
        FileIDs, Order, [](const TFileID& e) { return signedTime(e.Altered); }, false);
}
void SortByRead(const TFileIDs& FileIDs, TCardinalArray& Order) {
    sortByKey(
        FileIDs, Order, [](const TFileID& e) { return signedTime(e.Read); }, false);
}
void SortByBaseRef(const TFileIDs& FileIDs, TCardinalArray& Order) {
    sortByKey(
        FileIDs, Order, [](const TFileID& e) { return e.BaseRef; }, false);
}

std::int64_t FindFirstBaseRef(const TFileIDs& FileIDs, const TCardinalArray& B,
                              std::int64_t Target) {
    // The first position whose BaseRef is not below Target: B ascends by BaseRef, so this is
    // the start of Target's run when there is one.
    const auto first = std::partition_point(
        B.begin(), B.end(), [&](std::uint32_t e) { return FileIDs.Items[e].BaseRef < Target; });
    if (first == B.end() || FileIDs.Items[*first].BaseRef != Target) return -1;
    return first - B.begin();
}

namespace {

// The records of one file are a run of equal BaseRef in the base-record order B. Every zero-size
// base record of the run is replaced by the same record: the first of the run with a positive
// size, or the last of the run when none has one. So the choice is made once per run, not once
// per base record (a run may be as long as the table: the stand-in of each of its base records
// would otherwise be searched for over the whole run).
TCardinalArray standInsOf(const TFileIDs& FileIDs, const TCardinalArray& B) {
    TCardinalArray standIn(B.size());
    const auto baseRefAt = [&](std::size_t k) { return FileIDs.Items[B[k]].BaseRef; };
    for (std::size_t first = 0; first < B.size();) {
        std::size_t last = first;
        while (last + 1 < B.size() && baseRefAt(last + 1) == baseRefAt(first)) ++last;
        std::size_t k = first;
        while (k < last && FileIDs.Items[B[k]].Size <= 0) ++k;
        for (std::size_t p = first; p <= last; ++p) standIn[B[p]] = B[k];
        first = last + 1;
    }
    return standIn;
}

}  // namespace

void MergeNameOrder(const TFileIDs& FileIDs, const TCardinalArray& NameOrder,
                    TCardinalArray& Merged) {
    const std::uint32_t count = FileIDs.Count;
    TCardinalArray B;
    SortByBaseRef(FileIDs, B);
    const TCardinalArray standIn = standInsOf(FileIDs, B);
    Merged.resize(count);
    std::uint32_t j = 0;
    const std::size_t positions = std::min<std::size_t>(count, NameOrder.size());
    for (std::size_t i = 0; i < positions; ++i) {
        const std::uint32_t e = NameOrder[i];
        const TFileID& entry = FileIDs.Items[e];
        if (entry.FileRef != entry.BaseRef) continue;  // an extension record
        Merged[j] = e;
        if (entry.Size == 0) {
            if (e < count) {
                Merged[j] = standIn[e];
            } else if (const std::int64_t first = FindFirstBaseRef(FileIDs, B, entry.BaseRef);
                       first >= 0) {
                // Not an entry of the table (a slot past Count): its stand-in is that of the
                // run of its BaseRef, if the table has one.
                Merged[j] = standIn[B[static_cast<std::size_t>(first)]];
            }
        }
        ++j;
    }
    Merged.resize(j);
}

}  // namespace bf
