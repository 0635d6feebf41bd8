/*
 * Fills a FileIndex's orders and checks the result with FUZZ_CHECK. sortIndexOrders fills the
 * orders and the file count from the table already in the index; checkIndex then tests the table's
 * references before the orders that point into it. The checkSame functions compare two tables or
 * indexes, and checkCacheRoundTrip uses one of them on a table saved and loaded again. Nothing is
 * returned: a broken property shows only as a failed check.
 */
#include "index_checks.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <vector>

#include "fuzz_check.h"
#include "index/cache_file.h"
#include "index/sort_orders.h"
#include "scratch_folder.h"

namespace bf::fuzz {
namespace {

// The sum is taken in std::size_t so that a narrower offset cannot wrap round and pass. With 10
// units in the pool, offset 7 and length 3 is inside, length 4 is not; an empty text may sit at
// offset 10.
bool insidePool(const TFileIDs& table, TextRef ref) {
    return std::size_t{ref.offset} + ref.length <= table.textSize();
}

// The order lists every entry of the table exactly once and never breaks its rule between
// neighbours.
template <typename Compare>
void checkOrder(const TFileIDs& table, const TCardinalArray& order, Compare compare,
                const char* what) {
    // The right length, every value in range and no value twice together prove that no entry is
    // missing.
    FUZZ_CHECK(order.size() == table.Count, what);
    std::vector<bool> seen(table.Count, false);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t e = order[k];
        // The range test comes first because it guards the index into seen.
        FUZZ_CHECK(e < table.Count && !seen[e], what);
        seen[e] = true;
        // Equal neighbours pass, so ties may come in any sequence.
        if (k > 0) FUZZ_CHECK(compare(table.Items[order[k - 1]], table.Items[e]) <= 0, what);
    }
}

// The merged name order keeps one entry per base record, and each stands for its own file: the
// BaseRefs of the entries listed are those of the base records, as many times each.
void checkNameOrder(const FileIndex& index) {
    const TFileIDs& table = index.FileIDs;
    std::vector<std::int64_t> bases;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        // Say records 30 and 41 both have BaseRef 30: only record 30 counts here. The name order
        // may list either one, since both give 30, but listing both gives 30 twice and fails.
        if (table.Items[i].FileRef == table.Items[i].BaseRef)
            bases.push_back(table.Items[i].BaseRef);
    }
    std::vector<std::int64_t> listed;
    for (const std::uint32_t e : index.NameOrder) {
        FUZZ_CHECK(e < table.Count, "the name order lists an entry of the table");
        listed.push_back(table.Items[e].BaseRef);
    }
    std::sort(bases.begin(), bases.end());
    std::sort(listed.begin(), listed.end());
    FUZZ_CHECK(bases == listed, "the name order lists each base record's file once");
}

}  // namespace

void sortIndexOrders(FileIndex& index) {
    const TFileIDs& table = index.FileIDs;
    TCardinalArray byName;
    SortByName(table, byName);
    // A rule that always answers 0 switches the neighbour test off, leaving only the test that
    // each entry is listed once. It runs before the merge, which may drop entries.
    checkOrder(
        table, byName, [](const TFileID&, const TFileID&) { return 0; },
        "the sort by name lists every entry once");
    MergeNameOrder(table, byName, index.NameOrder);
    SortBySize(table, index.SizeOrder);
    SortByCreated(table, index.CreatedOrder);
    SortByAltered(table, index.AlteredOrder);
    SortByRead(table, index.ReadOrder);
    index.FileCount = table.Count;
}

void checkIndex(const FileIndex& index, bool scanned) {
    const TFileIDs& table = index.FileIDs;
    // Must hold before the loops below, which index Items up to Count.
    FUZZ_CHECK(table.Count <= table.Items.size(), "Count entries have slots");
    FUZZ_CHECK(index.FileCount == table.Count, "the file count is the table's");
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        FUZZ_CHECK(insidePool(table, e.Name), "a name lies inside the text pool");
        FUZZ_CHECK(insidePool(table, e.FullPath), "a path lies inside the text pool");
        if (scanned) {
            // Strictly ascending, so a repeated FileRef fails too.
            FUZZ_CHECK(i == 0 || table.Items[i - 1].FileRef < e.FileRef,
                       "a scanned table is in ascending record order");
            FUZZ_CHECK(!table.name(i).empty(), "a scanned entry has a name");
        }
    }
    checkOrder(table, index.SizeOrder, compareSize, "the size order");
    checkOrder(table, index.CreatedOrder, compareCreated, "the created order");
    checkOrder(table, index.AlteredOrder, compareAltered, "the altered order");
    checkOrder(table, index.ReadOrder, compareRead, "the read order");
    checkNameOrder(index);
}

void checkSameTable(const TFileIDs& a, const TFileIDs& b) {
    // Checked first, since the loop indexes both tables by a's count.
    FUZZ_CHECK(a.Count == b.Count, "the same number of entries");
    // Two empty tables may differ in this flag.
    FUZZ_CHECK(a.pathsResolved() == b.pathsResolved() || a.Count == 0, "paths resolved alike");
    for (std::uint32_t i = 0; i < a.Count; ++i) {
        const TFileID& x = a.Items[i];
        const TFileID& y = b.Items[i];
        FUZZ_CHECK(x.FileRef == y.FileRef && x.BaseRef == y.BaseRef && x.ParentRef == y.ParentRef,
                   "the same references");
        FUZZ_CHECK(x.Kind == y.Kind && x.Attributes == y.Attributes && x.Tag == y.Tag,
                   "the same kind, attributes and tag");
        FUZZ_CHECK(x.Size == y.Size && x.AllocatedSize == y.AllocatedSize, "the same sizes");
        FUZZ_CHECK(x.Created == y.Created && x.Altered == y.Altered && x.Read == y.Read,
                   "the same times");
        // Texts are compared, not their TextRefs, so the two pools may be laid out differently.
        FUZZ_CHECK(a.name(i) == b.name(i), "the same name");
        FUZZ_CHECK(a.fullPath(i) == b.fullPath(i), "the same full path");
    }
}

void checkSameIndex(const FileIndex& a, const FileIndex& b) {
    checkSameTable(a.FileIDs, b.FileIDs);
    // Orders must match position by position, ties included: 3, 7 against 7, 3 fails even if both
    // entries have the same size.
    FUZZ_CHECK(a.NameOrder == b.NameOrder, "the same name order");
    FUZZ_CHECK(a.SizeOrder == b.SizeOrder, "the same size order");
    FUZZ_CHECK(a.CreatedOrder == b.CreatedOrder, "the same created order");
    FUZZ_CHECK(a.AlteredOrder == b.AlteredOrder, "the same altered order");
    FUZZ_CHECK(a.ReadOrder == b.ReadOrder, "the same read order");
}

void checkCacheRoundTrip(const TFileIDs& table) {
    const std::string file = (scratchFolder() / "round-trip.zbin").string();
    const Status saved = SaveFileIDs(table, file, nullptr);
    FUZZ_CHECK(saved.ok(), saved.error().message.c_str());
    TFileIDs loaded;
    const Status read = LoadFileIDs(loaded, file, nullptr);
    FUZZ_CHECK(read.ok(), read.error().message.c_str());
    checkSameTable(table, loaded);
    std::error_code ec;
    // With an error code passed, a failed removal is ignored instead of thrown.
    std::filesystem::remove(file, ec);
}

}  // namespace bf::fuzz
