// The orders file beside the cache file: the orders a build takes from it are the orders the
// sort gives, ties included, and a file that is damaged, cut short, stale or of another
// collation is passed over, the orders sorted, and the file written afresh.

#include "index/order_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "index/cache_file.h"
#include "index/index_orders.h"
#include "index/name_collation.h"
#include "index/sort_orders.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// Names with many exact, case-only and accent-only duplicates, names that differ only past a
// long common prefix, empty names and unpaired surrogates; sizes and times from a handful of
// values, so that every order is mostly ties; one record in eight an extension record of the
// file before it, and many zero-size base records, so that the merge has stand-ins to choose.
TFileIDs tableWithTies(std::uint32_t count, std::uint64_t seed) {
    static const std::u16string stems[] = {
        u"readme",
        u"Readme",
        u"README",
        u"résumé",
        u"resume",
        u"RÉSUMÉ",
        u"straße",
        u"STRASSE",
        u"ärger",
        u"zebra",
        u"Zebra",
        u"日本",
        u"",
        u"10",
        u"9",
        u"\xD800",
        u"a very long common prefix of a name that goes on and on x"};
    static const std::u16string tails[] = {u"", u".txt", u".TXT", u" (2)", u"\xDC00", u"ä", u"z"};
    std::mt19937_64 random(seed);
    TFileIDs table;
    std::int64_t base = 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t ref = 16 + i;
        if (i == 0 || random() % 8 != 0) base = ref;
        TFileRecordInfo info;
        info.Size = static_cast<std::int64_t>(random() % 4) * 512 - (random() % 50 == 0 ? 1 : 0);
        info.Created = random() % 3;
        info.Altered = random() % 5 * 0x8000000000000000ull / 4;  // high bit set: negative
        info.Read = random() % 2;
        const std::u16string name =
            stems[random() % std::size(stems)] + tails[random() % std::size(tails)];
        table.Add(name, kKindFile, ref, base, 0, info);
    }
    return table;
}

// The orders as a build made them before there was an orders file.
FileIndex sortedTheOldWay(const TFileIDs& table) {
    FileIndex index;
    TCardinalArray byName;
    SortByName(table, byName);
    MergeNameOrder(table, byName, index.NameOrder);
    SortBySize(table, index.SizeOrder);
    SortByCreated(table, index.CreatedOrder);
    SortByAltered(table, index.AlteredOrder);
    SortByRead(table, index.ReadOrder);
    return index;
}

void expectSameOrders(const FileIndex& got, const FileIndex& want) {
    EXPECT_EQ(got.NameOrder, want.NameOrder);
    EXPECT_EQ(got.SizeOrder, want.SizeOrder);
    EXPECT_EQ(got.CreatedOrder, want.CreatedOrder);
    EXPECT_EQ(got.AlteredOrder, want.AlteredOrder);
    EXPECT_EQ(got.ReadOrder, want.ReadOrder);
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class OrderFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("bf-orders-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        setenv("LC_ALL", "en_US.UTF-8", 1);
        cacheFile = (folder / "cache_{TEST}.zbin").string();
        orderFile = orderFileName(cacheFile);
        saveTable(tableWithTies(5000, 1));
    }
    void TearDown() override {
        fs::remove_all(folder);
        unsetenv("LC_ALL");
    }

    // Saves `table` as the cache file and keeps the orders sorted from it the old way.
    void saveTable(const TFileIDs& table) {
        ASSERT_TRUE(SaveFileIDs(table, cacheFile, nullptr));
        want = sortedTheOldWay(table);
    }
    // A build's fill: the table read back from the cache file, its orders filled.
    FileIndex build() {
        FileIndex index;
        EXPECT_TRUE(LoadFileIDs(index.FileIDs, cacheFile, nullptr));
        fillIndexOrders(index, cacheFile, IndexOrders::all(),
                        [this](std::string_view text) { statuses.emplace_back(text); });
        return index;
    }
    // What the orders file gives a table read back from the cache file.
    OrdersRead readBack(FileIndex& index) {
        EXPECT_TRUE(LoadFileIDs(index.FileIDs, cacheFile, nullptr));
        const auto stamp = stampCacheFile(cacheFile, index.FileIDs);
        EXPECT_TRUE(stamp);
        return stamp ? readOrderFile(orderFile, *stamp, NameCollator::forUserLocale().identity(),
                                     index)
                     : OrdersRead{};
    }

    fs::path folder;
    std::string cacheFile;
    std::string orderFile;
    FileIndex want;
    std::vector<std::string> statuses;
};

TEST_F(OrderFileTest, OrdersReadBackAreTheOrdersSorted) {
    EXPECT_FALSE(fs::exists(orderFile));
    expectSameOrders(build(), want);
    ASSERT_TRUE(fs::exists(orderFile));

    FileIndex index;
    const OrdersRead read = readBack(index);
    EXPECT_TRUE(read.name);
    EXPECT_TRUE(read.numeric);
    expectSameOrders(index, want);
    expectSameOrders(build(), want);
    // Each step shows as before, whether its order is sorted or read.
    const std::vector<std::string> steps = {
        "sorting files by name", "sorting files by size", "sorting files by time created",
        "sorting files by time altered", "sorting files by time read"};
    std::vector<std::string> twice = steps;
    twice.insert(twice.end(), steps.begin(), steps.end());
    EXPECT_EQ(statuses, twice);
}

// Each damage is passed over: the orders are sorted again, equal to the old way's, and the file
// is written afresh, so that the next build reads all five from it.
TEST_F(OrderFileTest, DamagedOrCutShortFilesArePassedOverAndRewritten) {
    build();
    const Bytes good = readBytes(orderFile);
    ASSERT_GT(good.size(), 88u + 4 * 4 * 5000u);
    const std::size_t last = good.size() - 1;
    const std::size_t sizeOrder = good.size() - 4 * 4 * 5000;  // the first of the four
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"the header alone", [](Bytes& b) { b.resize(80); }},
        {"cut inside the read order", [](Bytes& b) { b.resize(b.size() - 4); }},
        {"a byte after the read order", [](Bytes& b) { b.push_back(0); }},
        {"another magic", [](Bytes& b) { b[0] ^= 1; }},
        {"another layout version", [](Bytes& b) { b[8] = 2; }},
        {"a stamp changed", [](Bytes& b) { b[32] ^= 1; }},
        {"the count changed", [](Bytes& b) { b[36] ^= 1; }},
        {"the number of files changed", [](Bytes& b) { b[12] ^= 1; }},
        {"a huge collation length", [](Bytes& b) { b[51] = 0x7F; }},
        {"the name order's length changed", [](Bytes& b) { b[52] ^= 1; }},
        {"the collation text changed", [](Bytes& b) { b[89] ^= 1; }},
        {"the cache file's inode changed", [](Bytes& b) { b[80] ^= 1; }},
        {"a bit of the read order",
         [last](Bytes& b) { b[last - 1] = static_cast<char>(b[last - 1] ^ 0x10); }},
        {"two entries of the size order swapped",
         [sizeOrder](Bytes& b) {
             for (std::size_t k = 0; k < 4; ++k) std::swap(b[sizeOrder + k], b[sizeOrder + 4 + k]);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.damage(bytes);
        writeBytes(orderFile, bytes);
        FileIndex index;
        const OrdersRead read = readBack(index);
        // Only the name order's own bytes and its collation may fail alone.
        EXPECT_FALSE(read.name && read.numeric);
        expectSameOrders(build(), want);
        EXPECT_EQ(readBytes(orderFile), good);
    }
}

// A file whose sums are right but whose orders are not orders of the table, as a crafted or
// buggy writer may leave it: every value is checked before use.
TEST_F(OrderFileTest, OrdersThatAreNoPermutationAreRefused) {
    build();
    FileIndex probe;
    ASSERT_TRUE(LoadFileIDs(probe.FileIDs, cacheFile, nullptr));
    const auto stamp = stampCacheFile(cacheFile, probe.FileIDs);
    ASSERT_TRUE(stamp);
    const std::string collation = NameCollator::forUserLocale().identity();
    const struct {
        const char* what;
        std::function<void(FileIndex&)> change;
        bool nameTaken, numericTaken;
    } cases[] = {
        {"a size order entry twice", [](FileIndex& i) { i.SizeOrder[7] = i.SizeOrder[8]; }, true,
         false},
        {"a read order entry past the table", [](FileIndex& i) { i.ReadOrder[0] = 5000; }, true,
         false},
        {"a name order entry past the table", [](FileIndex& i) { i.NameOrder[3] = 1u << 31; },
         false, true},
        {"a name order entry too few", [](FileIndex& i) { i.NameOrder.pop_back(); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileIndex crafted = want;
        c.change(crafted);
        ASSERT_TRUE(writeOrderFile(orderFile, *stamp, collation, crafted));
        FileIndex index;
        const OrdersRead read = readBack(index);
        EXPECT_EQ(read.name, c.nameTaken);
        EXPECT_EQ(read.numeric, c.numericTaken);
        if (read.name) {
            EXPECT_EQ(index.NameOrder, want.NameOrder);
        }
        if (read.numeric) {
            EXPECT_EQ(index.SizeOrder, want.SizeOrder);
        }
        expectSameOrders(build(), want);
    }
}

// The cache file rewritten (a reindex, or a volume that changed) makes the orders file stale,
// even with the same table: only a table read from the very file it was written for may use it.
TEST_F(OrderFileTest, ARewrittenCacheFileMakesTheOrdersStale) {
    build();
    const struct {
        const char* what;
        TFileIDs table;
    } cases[] = {
        {"the same table saved again", tableWithTies(5000, 1)},
        {"one more entry", tableWithTies(5001, 1)},
        {"other names and sizes", tableWithTies(5000, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        saveTable(c.table);
        FileIndex index;
        const OrdersRead read = readBack(index);
        EXPECT_FALSE(read.name);
        EXPECT_FALSE(read.numeric);
        expectSameOrders(build(), want);
        FileIndex again;
        EXPECT_TRUE(readBack(again).numeric);
    }
}

// The name order of another locale (or another version of its rules) is sorted again; the
// numeric orders do not depend on the locale and are kept.
TEST_F(OrderFileTest, AnotherCollationSortsTheNamesAgain) {
    build();
    setenv("LC_ALL", "sv_SE.UTF-8", 1);
    FileIndex index;
    const OrdersRead read = readBack(index);
    EXPECT_FALSE(read.name);
    EXPECT_TRUE(read.numeric);
    const FileIndex swedish = sortedTheOldWay(index.FileIDs);
    // Swedish puts "ä" after "z": the two name orders differ, so the test can tell them apart.
    ASSERT_NE(swedish.NameOrder, want.NameOrder);
    expectSameOrders(build(), swedish);
    FileIndex again;
    EXPECT_TRUE(readBack(again).name);
    EXPECT_EQ(again.NameOrder, swedish.NameOrder);
}

TEST_F(OrderFileTest, NoCacheFileNoOrdersFile) {
    FileIndex index;
    index.FileIDs = tableWithTies(300, 3);
    fillIndexOrders(index, "", IndexOrders::all(), [](std::string_view) {});
    expectSameOrders(index, sortedTheOldWay(index.FileIDs));
    fs::remove(cacheFile);
    fillIndexOrders(index, cacheFile, IndexOrders::all(), [](std::string_view) {});
    expectSameOrders(index, sortedTheOldWay(index.FileIDs));
    EXPECT_FALSE(fs::exists(orderFile));
}

// A build that sorts only the order it walks (the CLI's find) fills that order exactly, shows
// only its step, and writes no orders file: one holding a single order would stand for five.
TEST_F(OrderFileTest, OneOrderWantedIsSortedAloneAndNotWritten) {
    TFileIDs table = tableWithTies(400, 5);
    saveTable(table);
    FileIndex index;
    ASSERT_TRUE(LoadFileIDs(index.FileIDs, cacheFile, nullptr));
    fillIndexOrders(index, cacheFile, IndexOrders::only(IndexOrder::Altered),
                    [this](std::string_view text) { statuses.emplace_back(text); });
    EXPECT_EQ(index.AlteredOrder, want.AlteredOrder);
    EXPECT_TRUE(index.NameOrder.empty() && index.SizeOrder.empty() && index.ReadOrder.empty());
    EXPECT_EQ(statuses, std::vector<std::string>{"sorting files by time altered"});
    EXPECT_FALSE(fs::exists(orderFile));
    // The next build of all five writes it; one that wants one order then reads that one from
    // it (the numeric ones as a group) and leaves the others empty.
    expectSameOrders(build(), want);
    EXPECT_TRUE(fs::exists(orderFile));
    for (const IndexOrder order : {IndexOrder::Name, IndexOrder::Altered}) {
        const bool name = order == IndexOrder::Name;
        SCOPED_TRACE(name ? "name" : "altered");
        FileIndex one;
        ASSERT_TRUE(LoadFileIDs(one.FileIDs, cacheFile, nullptr));
        const auto stamp = stampCacheFile(cacheFile, one.FileIDs);
        ASSERT_TRUE(stamp);
        const OrdersRead read =
            readOrderFile(orderFile, *stamp, NameCollator::forUserLocale().identity(), one,
                          IndexOrders::only(order));
        EXPECT_EQ(read.name, name);
        EXPECT_EQ(read.numeric, !name);
        EXPECT_EQ(one.NameOrder, name ? want.NameOrder : TCardinalArray{});
        EXPECT_EQ(one.AlteredOrder, name ? TCardinalArray{} : want.AlteredOrder);
        EXPECT_EQ(one.SizeOrder, name ? TCardinalArray{} : want.SizeOrder);
    }
}

}  // namespace
}  // namespace bf
