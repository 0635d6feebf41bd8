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
    const auto baseRefAt = [&](std::int64_t position) {
        return FileIDs.Items[B[static_cast<std::size_t>(position)]].BaseRef;
    };
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(B.size()) - 1;
    std::int64_t found = -1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        const std::int64_t ref = baseRefAt(mid);
        if (ref == Target) {
            found = mid;
            break;
        }
        if (ref > Target) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    if (found < 0) return -1;
    while (found > 0 && baseRefAt(found - 1) == Target) --found;
    return found;
}

void MergeNameOrder(const TFileIDs& FileIDs, const TCardinalArray& NameOrder,
                    TCardinalArray& Merged) {
    const std::uint32_t count = FileIDs.Count;
    TCardinalArray B;
    SortByBaseRef(FileIDs, B);
    Merged.resize(count);
    std::uint32_t j = 0;
    const std::size_t positions = std::min<std::size_t>(count, NameOrder.size());
    for (std::size_t i = 0; i < positions; ++i) {
        const std::uint32_t e = NameOrder[i];
        const TFileID& entry = FileIDs.Items[e];
        if (entry.FileRef != entry.BaseRef) continue;  // an extension record
        Merged[j] = e;
        if (entry.Size == 0) {
            const std::int64_t first = FindFirstBaseRef(FileIDs, B, entry.BaseRef);
            if (first >= 0) {
                auto k = static_cast<std::uint32_t>(first);
                while (k < count - 1 && FileIDs.Items[B[k + 1]].BaseRef == entry.BaseRef &&
                       FileIDs.Items[B[k]].Size <= 0) {
                    ++k;
                }
                Merged[j] = B[k];
            }
        }
        ++j;
    }
    Merged.resize(j);
}

}  // namespace bf
