// The file table: growth, reversal and the lookup by record number.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "index/file_table.h"
#include "index/record_index.h"

namespace bf {
namespace {

// Adds one entry per ref, in the order given and without sorting, so a caller needing an ascending
// table must pass ascending refs. Size is ref * 10 and the name ends in the ref's last digit, so
// both can be worked out again from FileRef: ref 1000 gives size 10000 and a name ending in 0.
TFileIDs tableOf(const std::vector<std::int64_t>& refs) {
    TFileIDs table;
    TFileRecordInfo info;
    for (std::int64_t ref : refs) {
        info.Size = ref * 10;
        table.Add(u"\\n" + std::u16string(1, char16_t(u'0' + ref % 10)), 1, ref, ref, 0, info);
    }
    return table;
}

TEST(FileTable, GrowsInStepsOfAThousandAndKeepsEveryEntry) {
    std::vector<std::int64_t> refs(1001);
    for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = static_cast<std::int64_t>(i);
    // With no Add there is no room either: the first step of a thousand comes with the first
    // entry.
    TFileIDs table = tableOf({});
    EXPECT_EQ(table.Items.size(), 0u);
    table = tableOf(std::vector<std::int64_t>(refs.begin(), refs.begin() + 1));
    EXPECT_EQ(table.Items.size(), 1000u);
    // Exactly 1000 entries still fit in the first step; the 1001st below forces the second.
    table = tableOf(std::vector<std::int64_t>(refs.begin(), refs.begin() + 1000));
    EXPECT_EQ(table.Items.size(), 1000u);
    table = tableOf(refs);
    EXPECT_EQ(table.Items.size(), 2000u);
    // Items.size() is the room and Count the entries in use, so the two differ unless the table is
    // exactly full.
    EXPECT_EQ(table.Count, 1001u);
    EXPECT_EQ(table.Items[1000].FileRef, 1000);
    EXPECT_EQ(table.name(1000), u"\\n0");
    EXPECT_EQ(table.Items[1001].FileRef, 0);  // slots past Count stay zero
    EXPECT_EQ(table.Items[1999].Name.length, 0u);
}

TEST(FileTable, AddTakesTheArguments) {
    TFileIDs table;
    // The values are positional, and those within info all differ, so two fields swapped on the
    // way into the entry would show up below.
    TFileRecordInfo info{77, 1, 2, 3, 4096, 1000, 0x20};
    table.Add(u"\\a.txt", 2, 40, 30, 9, info);
    const TFileID& e = table.Items[0];
    EXPECT_EQ(e.FileRef, 40);
    EXPECT_EQ(e.BaseRef, 30);
    EXPECT_EQ(e.ParentRef, 77);
    EXPECT_EQ(e.Kind, 2);
    EXPECT_EQ(e.Tag, 9);
    EXPECT_EQ(e.Created, 1u);
    EXPECT_EQ(e.Altered, 2u);
    EXPECT_EQ(e.Read, 3u);
    EXPECT_EQ(e.AllocatedSize, 4096);
    EXPECT_EQ(e.Size, 1000);
    EXPECT_EQ(e.Attributes, 0x20u);
    EXPECT_EQ(e.FullPath.length, 0u);
    EXPECT_EQ(table.name(0), u"\\a.txt");
}

TEST(FileTable, ReverseSwapsEntriesWithTheirNames) {
    for (const auto& [in, out] :
         std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>>{
             {{}, {}},
             {{7}, {7}},
             {{1, 2, 3, 4}, {4, 3, 2, 1}},
             {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}}}) {
        TFileIDs table = tableOf(in);
        table.Reverse();
        // Fatal on purpose: the loop runs to Count and indexes out, so a larger Count would read
        // past its end.
        ASSERT_EQ(table.Count, out.size());
        for (std::uint32_t i = 0; i < table.Count; ++i) {
            EXPECT_EQ(table.Items[i].FileRef, out[i]);
            EXPECT_EQ(table.Items[i].Size, out[i] * 10);
            EXPECT_EQ(table.name(i), u"\\n" + std::u16string(1, char16_t(u'0' + out[i] % 10)));
        }
    }
}

TEST(FileTable, AReservedTableKeepsEveryEntryWhileItsMemoryIsMappedAhead) {
    // As a scan fills it: reserved, then filled while helpers map its memory ahead; a copy made
    // meanwhile (as the forensic index copies a table) and growth past the room stop nothing
    // that matters and lose nothing; Reverse() ends the helpers.
    const auto nameOf = [](std::int64_t ref) {
        // Lengths cycle from 2 to 41 characters, backslash included, so a name read from a wrong
        // offset or with a wrong length doesn't match.
        return u"\\" + std::u16string(static_cast<std::size_t>(1 + ref % 40), u'a' + ref % 26);
    };
    // Fills the half-open range [from, to). Successive calls must continue where the last one
    // stopped, because holds() expects entry i to carry ref i.
    const auto add = [&](TFileIDs& table, std::int64_t from, std::int64_t to) {
        TFileRecordInfo info;
        for (std::int64_t ref = from; ref < to; ++ref) {
            info.Size = ref * 3;
            table.Add(nameOf(ref), 1, ref, ref, 0, info);
        }
    };
    // Returns a bool instead of using EXPECT per entry, so a broken table reports one failure, not
    // thousands.
    const auto holds = [&](const TFileIDs& table, std::int64_t count) {
        if (table.Count != count) return false;
        for (std::uint32_t i = 0; i < table.Count; ++i) {
            if (table.Items[i].FileRef != i || table.Items[i].Size != i * 3 ||
                table.name(i) != nameOf(i)) {
                return false;
            }
        }
        return true;
    };
    TFileIDs table;
    // Room for 100000 entries and 32 per name, while the names average 21.5 characters; the
    // entries therefore run out of room first.
    table.reserve(100000, 100000 * 32);
    EXPECT_NE(table.Items.prefaulter(), nullptr);
    EXPECT_NE(table.texts().prefaulter(), nullptr);
    add(table, 0, 60000);
    // Taken at 60000 of 100000 entries. The copy gets the contents but not the helpers, which stay
    // with the original.
    const TFileIDs copy = table;
    EXPECT_EQ(copy.Items.prefaulter(), nullptr);
    EXPECT_EQ(copy.texts().prefaulter(), nullptr);
    EXPECT_TRUE(holds(copy, 60000));
    add(table, 60000, 100000);
    // Filling the room to its last entry doesn't move the items, so their helper is still
    // attached.
    EXPECT_NE(table.Items.prefaulter(), nullptr);
    add(table, 100000, 100001);  // one entry past the room: the table moves
    EXPECT_EQ(table.Items.prefaulter(), nullptr);
    EXPECT_TRUE(holds(table, 100001));
    // Only the items outgrew their room; the texts have not moved and keep their helper until
    // Reverse().
    EXPECT_NE(table.texts().prefaulter(), nullptr);
    table.Reverse();
    EXPECT_EQ(table.texts().prefaulter(), nullptr);
    // A second reversal restores ascending order, which holds() needs.
    table.Reverse();
    EXPECT_TRUE(holds(table, 100001));
    // The copy must have storage of its own: the original has since grown, moved and been reversed
    // twice.
    EXPECT_TRUE(holds(copy, 60000));
}

TEST(FileTable, IndexOfRecordFindsExactNumbersOnly) {
    EXPECT_EQ(TFileIDs().IndexOfRecord(0), -1);
    const TFileIDs table = tableOf({0, 1, 5, 9, 10, 40, 41, 1000});
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(table.Count); ++i) {
        EXPECT_EQ(table.IndexOfRecord(static_cast<std::int32_t>(table.Items[i].FileRef)), i);
    }
    // Probes gaps (2, 6), the neighbours of present numbers (39, 999), and both sides beyond the
    // table (-1, 1001).
    for (std::int32_t missing : {2, 6, 39, 999, 1001, -1}) {
        EXPECT_EQ(table.IndexOfRecord(missing), -1) << missing;
    }
    // A 32-bit number from a parent reference of 2^31 or more is negative once widened.
    const TFileIDs high = tableOf({5, 2147483648LL});
    // The probe widens to -2147483648, which is not the stored 2147483648, so sharing the low 32
    // bits is no match.
    EXPECT_EQ(high.IndexOfRecord(static_cast<std::int32_t>(0x80000000u)), -1);
    // Here the stored number itself is negative, so the same probe finds it at index 0.
    const TFileIDs negative = tableOf({-2147483648LL, 5});
    EXPECT_EQ(negative.IndexOfRecord(static_cast<std::int32_t>(0x80000000u)), 0);
}

// The array by record number must answer exactly as the search it replaces, whatever the table:
// numbers shared by several entries (the search's halving picks one of them), negative ones,
// numbers too sparse for the array, numbers past 2^31, and a table out of order.
TEST(FileTable, RecordIndexAnswersAsIndexOfRecord) {
    constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* what;
        std::vector<std::int64_t> refs;
    } cases[] = {
        {"empty", {}},
        {"ascending with gaps", {0, 1, 5, 9, 10, 40, 41, 1000}},
        {"shared numbers", {3, 3, 3, 7, 7, 9}},
        {"shared top number", {1, 5, 5}},
        {"a long run of one number", {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 8}},
        {"negative numbers", {kMin32, -5, 0, 5}},
        {"only negative numbers", {-9, -3}},
        {"too sparse for the array", {0, 5, 70000, 200000, 200001}},
        {"past 2^31", {5, 2147483648LL, std::int64_t{1} << 40}},
        {"out of order", {9, 3, 5, 3, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TFileIDs table = tableOf(c.refs);
        // Built from the finished table, after the last Add.
        const RecordIndex records(table);
        std::vector<std::int32_t> probes = {
            kMin32, -1, 0, 1, 65535, 65536, std::numeric_limits<std::int32_t>::max()};
        for (std::int64_t ref : c.refs) {
            // Narrowing through uint32_t keeps the low 32 bits: 2^31 becomes the lowest int32,
            // 2^40 becomes 0, and kMin32 - 1 wraps to the highest int32. Large refs thus also
            // probe for false matches.
            for (std::int64_t near : {ref - 1, ref, ref + 1})
                probes.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(near)));
        }
        for (std::int32_t probe : probes)
            EXPECT_EQ(records.IndexOfRecord(probe), table.IndexOfRecord(probe)) << probe;
    }
}

}  // namespace
}  // namespace bf
