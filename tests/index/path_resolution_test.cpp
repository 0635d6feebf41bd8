// Path resolution: the full path of every entry from the root, names without their leading
// separator, and what a broken parent chain turns into.

#include "index/path_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "index/file_table.h"

namespace bf {
namespace {

struct Row {
    std::int64_t fileRef;
    std::int64_t parentRef;
    std::u16string name;  // as the decoder gives it
};

struct Expected {
    std::u16string name;
    std::u16string fullPath;
    // What BuildFullPath answers for the entry alone, when that differs: a loop is cut where
    // the walk of the entry asked comes back to itself.
    std::u16string alone = {};
};

// The rows must be in ascending FileRef order, as a finished scan leaves the table.
TFileIDs tableOf(const std::vector<Row>& rows) {
    TFileIDs table;
    for (const Row& row : rows) {
        TFileRecordInfo info;
        info.ParentRef = row.parentRef;
        table.Add(row.name, kKindFile, row.fileRef, row.fileRef, 0, info);
    }
    return table;
}

constexpr std::int64_t kHigh = std::int64_t{1} << 32;

struct Case {
    const char* what;
    std::vector<Row> rows;
    std::vector<Expected> expected;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"empty table", {}, {}},
        {"root", {{5, 5, u"\\."}}, {{u".", u"\\."}}},
        {"three levels",
         {{5, 5, u"\\."}, {30, 5, u"\\a"}, {31, 30, u"\\b"}, {40, 31, u"\\c.txt"}},
         {{u".", u"\\."}, {u"a", u"\\a"}, {u"b", u"\\a\\b"}, {u"c.txt", u"\\a\\b\\c.txt"}}},
        {"parents after their children in table order",
         {{20, 41, u"\\leaf"}, {30, 5, u"\\top"}, {41, 30, u"\\mid"}},
         {{u"leaf", u"\\top\\mid\\leaf"}, {u"top", u"\\top"}, {u"mid", u"\\top\\mid"}}},
        {"placeholder name",
         {{77, 5, u"\\$### ID=77 ###"}},
         {{u"$### ID=77 ###", u"\\$### ID=77 ###"}}},
        {"a name of one character keeps it",
         {{40, 5, u"\\"}, {41, 5, u"\\x"}},
         {{u"\\", u"\\"}, {u"x", u"\\x"}}},
        // Only a ParentRef of exactly 5 is the root; otherwise its lower half is looked up.
        {"upper half of ParentRef set",
         {{5, 5, u"\\."}, {30, 5, u"\\a"}, {31, kHigh | 5, u"\\x"}, {32, kHigh | 30, u"\\y"}},
         {{u".", u"\\."}, {u"a", u"\\a"}, {u"x", u"\\.\\x"}, {u"y", u"\\a\\y"}}},
        // Mends: a missing parent and a loop put the entry where the chain breaks in the root.
        {"missing parent",
         {{30, 99, u"\\orphan"}, {31, 30, u"\\child"}, {32, 0x80000000, u"\\neg"}},
         {{u"orphan", u"\\orphan"}, {u"child", u"\\orphan\\child"}, {u"neg", u"\\neg"}}},
        // Parents beyond the numbers the table's array holds are found by search.
        {"record numbers far past the table's size",
         {{5, 5, u"\\."},
          {30, 5, u"\\a"},
          {700000, 30, u"\\far"},
          {700001, 700000, u"\\in"},
          {700002, 900000, u"\\lost"}},
         {{u".", u"\\."},
          {u"a", u"\\a"},
          {u"far", u"\\a\\far"},
          {u"in", u"\\a\\far\\in"},
          {u"lost", u"\\lost"}}},
        // Two entries of one record number (a table from a cache file may hold them): the
        // parent is the one the search for it lands on, here the second.
        {"two entries of one record number",
         {{5, 5, u"\\."}, {30, 5, u"\\a"}, {30, 5, u"\\b"}, {40, 30, u"\\f"}, {50, 5, u"\\g"}},
         {{u".", u"\\."}, {u"a", u"\\a"}, {u"b", u"\\b"}, {u"f", u"\\b\\f"}, {u"g", u"\\g"}}},
        {"loop of two folders with a file inside",
         {{30, 31, u"\\x"}, {31, 30, u"\\y"}, {40, 30, u"\\f"}},
         {{u"x", u"\\y\\x"}, {u"y", u"\\y", u"\\x\\y"}, {u"f", u"\\y\\x\\f"}}},
        {"folder that is its own parent",
         {{50, 50, u"\\s"}, {51, 50, u"\\t"}},
         {{u"s", u"\\s"}, {u"t", u"\\s\\t"}}},
        // Whatever the first character is, it goes from the name to the parent part.
        {"names without a leading separator",
         {{30, 5, u"ab"}, {31, 30, u"cd"}},
         {{u"b", u"ab"}, {u"d", u"abcd"}}},
    };
    return all;
}

TEST(PathResolution, CasesGivePathsAndNames) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TFileIDs table = tableOf(c.rows);
        ResolvePaths(table);
        ASSERT_EQ(table.Count, c.expected.size());
        for (std::uint32_t i = 0; i < table.Count; ++i) {
            const Expected& e = c.expected[i];
            EXPECT_EQ(BuildFullPath(table, i), e.alone.empty() ? e.fullPath : e.alone)
                << "entry " << i;
            EXPECT_EQ(table.fullPath(i), c.expected[i].fullPath) << "entry " << i;
            EXPECT_EQ(table.name(i), c.rows[i].name) << "entry " << i;
        }
        StripNamePrefix(table);
        ASSERT_EQ(table.Count, c.expected.size());
        for (std::uint32_t i = 0; i < table.Count; ++i) {
            const std::u16string& path = c.expected[i].fullPath;
            const std::u16string& name = c.expected[i].name;
            EXPECT_EQ(table.name(i), name) << "entry " << i;
            EXPECT_EQ(table.fullPath(i), path) << "entry " << i;
            EXPECT_EQ(table.fullPathLength(i), path.size()) << "entry " << i;
            EXPECT_EQ(table.parentPath(i), path.substr(0, path.size() - name.size()))
                << "entry " << i;
            EXPECT_EQ(table.Items[i].FileRef, c.rows[i].fileRef) << "order kept";
        }
    }
}

TEST(PathResolution, UnresolvedTableHasNoPathsAndStripOnlyTouchesNames) {
    TFileIDs table = tableOf({{30, 5, u"\\a"}, {31, 30, u"\\b"}});
    EXPECT_FALSE(table.pathsResolved());
    StripNamePrefix(table);
    EXPECT_EQ(table.name(0), u"a");
    EXPECT_EQ(table.name(1), u"b");
    EXPECT_EQ(table.fullPath(1), u"");
    EXPECT_EQ(table.parentPath(1), u"");
}

// The Part's walk, entry by entry and without any sharing, for trees that reach the root.
std::u16string walkedPath(const TFileIDs& table, std::uint32_t i) {
    std::u16string path(table.name(i));
    while (table.Items[i].ParentRef != kRootRecord) {
        const std::int32_t p = table.IndexOfRecord(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(table.Items[i].ParentRef)));
        if (p < 0) return u"<broken>";
        i = static_cast<std::uint32_t>(p);
        path.insert(0, table.name(i));
    }
    return path;
}

TEST(PathResolution, SharedFolderPathsMatchAWalkPerEntryOnARandomTree) {
    // Folders take random record numbers, so parents come before and after their entries.
    std::mt19937 random(12345);
    const std::uint32_t count = 3000;
    std::vector<std::int64_t> parentOf(count + 16, kRootRecord);
    std::vector<bool> isFolder(count + 16, false);
    std::vector<std::int64_t> folders = {kRootRecord};
    std::vector<Row> rows;
    // Records 16.. form a tree whose parent links are chosen as a random permutation of
    // creation order, so every chain ends at the root.
    std::vector<std::int64_t> order(count);
    for (std::uint32_t i = 0; i < count; ++i) order[i] = 16 + i;
    std::shuffle(order.begin(), order.end(), random);
    for (std::int64_t record : order) {
        parentOf[static_cast<std::size_t>(record)] = folders[random() % folders.size()];
        if (random() % 4 == 0) folders.push_back(record);
    }
    rows.push_back({5, 5, u"\\."});
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t record = 16 + i;
        std::u16string name = u"\\n";
        for (char ch : std::to_string(record)) name += static_cast<char16_t>(ch);
        rows.push_back({record, parentOf[static_cast<std::size_t>(record)], name});
    }
    TFileIDs table = tableOf(rows);
    std::vector<std::u16string> walked(table.Count);
    for (std::uint32_t i = 0; i < table.Count; ++i) walked[i] = walkedPath(table, i);
    ResolvePaths(table);
    StripNamePrefix(table);
    std::size_t deepest = 0;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        ASSERT_EQ(table.fullPath(i), walked[i]) << "entry " << i;
        deepest = std::max(deepest, walked[i].size());
    }
    EXPECT_GT(deepest, 40u) << "the tree should nest a few levels";
}

TEST(PathResolution, DeepChainGivesEveryLevel) {
    // Every folder's path is pooled, so the pool grows with the square of the depth: 4000
    // levels take 16 M units.
    const std::int64_t depth = 4000;
    std::vector<Row> rows;
    rows.push_back({5, 5, u"\\."});
    for (std::int64_t r = 16; r < 16 + depth; ++r) rows.push_back({r, r == 16 ? 5 : r - 1, u"\\d"});
    TFileIDs table = tableOf(rows);
    ResolvePaths(table);
    StripNamePrefix(table);
    const std::uint32_t last = table.Count - 1;
    EXPECT_EQ(table.fullPathLength(last), static_cast<std::size_t>(2 * depth));
    const std::u16string path = table.fullPath(last);
    EXPECT_EQ(path.substr(0, 4), u"\\d\\d");
    EXPECT_EQ(table.parentPath(last).size(), path.size() - 1);
}

}  // namespace
}  // namespace bf
