// The table file beside the cache file: the table mapped from it is the table read from the
// cache file, entry for entry and unit for unit of the pool; a file that is damaged, cut short,
// made for another cache file or holding a reference outside its pool is refused.

#include "index/table_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "index/cache_file.h"
#include "index/index_orders.h"
#include "index/order_file.h"
#include "index/path_resolution.h"
#include "index/same_table.h"
#include "platform/file_io.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// Folders and files a few levels deep, names of every kind (empty, long, unpaired surrogates),
// extension records, and values in every field.
TFileIDs tableWithPaths(std::uint32_t count, std::uint64_t seed, bool resolve) {
    static const std::u16string names[] = {
        u"readme.txt", u"Straße",  u"日本",
        u"",           u"\xD800x", u"a name that goes on for a good while longer.dat"};
    std::mt19937_64 random(seed);
    TFileIDs table;
    TFileRecordInfo root;
    root.ParentRef = 5;
    root.Attributes = 0x10;
    table.Add(u"\\.", kKindFile, 5, 5, 0, root);
    std::vector<std::int64_t> folders = {5};
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::int64_t ref = 16 + i;
        const bool extension = i > 2 && random() % 9 == 0;
        TFileRecordInfo info;
        info.ParentRef = folders[random() % folders.size()];
        info.Attributes = static_cast<std::uint32_t>(random());
        info.Size = static_cast<std::int64_t>(random() % 100000) - 3;
        info.AllocatedSize = static_cast<std::int64_t>(random());
        info.Created = random();
        info.Altered = random();
        info.Read = random();
        const bool folder = random() % 4 == 0;
        if (folder) info.Attributes |= 0x10;
        table.Add(u"\\" + names[random() % std::size(names)] + std::u16string(1, u'a' + i % 26),
                  static_cast<std::uint8_t>(random() % 3), ref, extension ? ref - 1 : ref,
                  static_cast<std::uint8_t>(random()), info);
        if (folder && !extension) folders.push_back(ref);
    }
    if (resolve) {
        ResolvePaths(table);
        StripNamePrefix(table);
    }
    return table;
}

// A table file keeps the pool as it was: the same texts at the same offsets.
void expectSameTable(const TFileIDs& a, const TFileIDs& b) {
    test::expectSameTable(a, b);
    ASSERT_EQ(a.Count, b.Count);
    ASSERT_EQ(a.textSize(), b.textSize());
    EXPECT_TRUE(std::equal(a.texts().begin(), a.texts().end(), b.texts().begin()));
    for (std::uint32_t i = 0; i < a.Count; ++i) {
        const TFileID& x = a.Items[i];
        const TFileID& y = b.Items[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(x.Name.offset, y.Name.offset);
        EXPECT_EQ(x.Name.length, y.Name.length);
        EXPECT_EQ(x.FullPath.offset, y.FullPath.offset);
        EXPECT_EQ(x.FullPath.length, y.FullPath.length);
    }
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The layout the file's header describes, for the cases that forge a file with valid sums.
constexpr std::size_t kEntriesAt = 4096;
constexpr std::size_t kCountAt = 48;
constexpr std::size_t kUnitsAt = 56;
constexpr std::size_t kEntriesSumAt = 64;
constexpr std::size_t kTextsSumAt = 68;
constexpr std::size_t kHeaderSumAt = 72;

template <typename T>
T at(const Bytes& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
template <typename T>
void set(Bytes& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}
std::uint32_t adler(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return static_cast<std::uint32_t>(adler32_z(
        adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + offset), size));
}
std::size_t textsAt(std::uint32_t count) {
    return (kEntriesAt + count * sizeof(TFileID) + 4095) / 4096 * 4096;
}
// Makes every sum of the file right again.
void resum(Bytes& bytes) {
    const auto count = at<std::uint32_t>(bytes, kCountAt);
    const std::size_t texts = textsAt(count);
    set(bytes, kEntriesSumAt, adler(bytes, kEntriesAt, count * sizeof(TFileID)));
    if (bytes.size() >= texts) set(bytes, kTextsSumAt, adler(bytes, texts, bytes.size() - texts));
    set(bytes, kHeaderSumAt, adler(bytes, 0, kHeaderSumAt));
}

class TableFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("burrowfind-table-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        cacheFile = (dir / "cache_{X}.zbin").string();
        tableFile = tableFileName(cacheFile);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Saves `table` as the cache file and reads it back into `loaded`, as a build does.
    CacheFileIdentity save(const TFileIDs& table) {
        EXPECT_TRUE(SaveFileIDs(table, cacheFile, nullptr));
        EXPECT_TRUE(LoadFileIDs(loaded, cacheFile, nullptr));
        const std::optional<CacheFileIdentity> identity = identifyCacheFile(cacheFile);
        EXPECT_TRUE(identity);
        return identity.value_or(CacheFileIdentity{});
    }

    fs::path dir;
    std::string cacheFile;
    std::string tableFile;
    TFileIDs loaded;
};

TEST_F(TableFileTest, TheMappedTableIsTheTableReadFromTheCacheFile) {
    struct Case {
        std::uint32_t count;
        bool resolve;
    };
    for (const Case c : {Case{1, true}, Case{5000, true}, Case{5000, false}, Case{70000, true}}) {
        SCOPED_TRACE(std::to_string(c.count) + (c.resolve ? " with paths" : " without paths"));
        const CacheFileIdentity identity = save(tableWithPaths(c.count, c.count, c.resolve));
        EXPECT_EQ(identity.count, c.count);
        ASSERT_TRUE(writeTableFile(tableFile, identity, loaded));
        TFileIDs mapped = tableWithPaths(3, 1, true);  // earlier contents go
        ASSERT_TRUE(readTableFile(tableFile, identity, mapped));
        EXPECT_TRUE(mapped.Items.isView());
        expectSameTable(loaded, mapped);
        // Nothing but the two files is left: no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
}

TEST_F(TableFileTest, AnEmptyTableHasATableFileToo) {
    const CacheFileIdentity identity = save(TFileIDs{});
    EXPECT_EQ(identity.count, 0u);
    ASSERT_TRUE(writeTableFile(tableFile, identity, loaded));
    TFileIDs mapped = tableWithPaths(3, 1, true);
    ASSERT_TRUE(readTableFile(tableFile, identity, mapped));
    EXPECT_EQ(mapped.Count, 0u);
    EXPECT_EQ(mapped.textSize(), 0u);
}

// Writing to a mapped table, or growing it, changes the table in memory and never the file.
TEST_F(TableFileTest, AMappedTableChangedInMemoryLeavesItsFileAlone) {
    const CacheFileIdentity identity = save(tableWithPaths(3000, 7, true));
    ASSERT_TRUE(writeTableFile(tableFile, identity, loaded));
    const Bytes before = readBytes(tableFile);
    {
        TFileIDs mapped;
        ASSERT_TRUE(readTableFile(tableFile, identity, mapped));
        mapped.Items[10].Size = -42;
        const std::u16string path = mapped.fullPath(2999);
        TFileRecordInfo info;
        info.Size = 9;
        mapped.Add(u"added", kKindFile, 99999, 99999, 0, info);
        EXPECT_FALSE(mapped.Items.isView()) << "grown into memory of its own";
        EXPECT_EQ(mapped.Items[10].Size, -42);
        EXPECT_EQ(mapped.fullPath(2999), path);
        EXPECT_EQ(mapped.name(3000), u"added");
        EXPECT_EQ(mapped.Items[3000].Size, 9);
        const TFileIDs copy = mapped;  // a copy owns its memory and outlives nothing
        EXPECT_EQ(copy.name(3000), u"added");
    }
    EXPECT_EQ(readBytes(tableFile), before);
    TFileIDs again;
    ASSERT_TRUE(readTableFile(tableFile, identity, again));
    expectSameTable(loaded, again);
}

TEST_F(TableFileTest, DamagedStaleOrForgedFilesAreRefused) {
    const CacheFileIdentity identity = save(tableWithPaths(2000, 3, true));
    ASSERT_TRUE(writeTableFile(tableFile, identity, loaded));
    const Bytes good = readBytes(tableFile);
    const auto count = at<std::uint32_t>(good, kCountAt);
    const std::size_t texts = textsAt(count);
    const std::size_t nameAt = kEntriesAt + offsetof(TFileID, Name);
    const std::size_t pathAt = kEntriesAt + 7 * sizeof(TFileID) + offsetof(TFileID, FullPath);
    const auto units = at<std::uint64_t>(good, kUnitsAt);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"only the header", [](Bytes& b) { b.resize(4096); }},
        {"cut short by one byte", [](Bytes& b) { b.pop_back(); }},
        {"a byte after the pool", [](Bytes& b) { b.push_back(0); }},
        {"a byte after the pool, sums made right",
         [](Bytes& b) {
             b.push_back(0);
             resum(b);
         }},
        {"another magic", [](Bytes& b) { b[7] = '2'; }},
        {"another layout of an entry",
         [](Bytes& b) {
             b[8] ^= 1;
             resum(b);
         }},
        {"another size of an entry",
         [](Bytes& b) {
             set<std::uint32_t>(b, 12, sizeof(TFileID) + 8);
             resum(b);
         }},
        {"a header byte changed", [](Bytes& b) { b[20] ^= 0x10; }},
        {"a header sum changed", [](Bytes& b) { b[kHeaderSumAt] ^= 1; }},
        {"an unknown flag",
         [](Bytes& b) {
             b[52] |= 2;
             resum(b);
         }},
        {"one entry fewer",
         [=](Bytes& b) {
             set<std::uint32_t>(b, kCountAt, count - 1);
             resum(b);
         }},
        {"an entry's byte changed", [](Bytes& b) { b[kEntriesAt + 100] ^= 4; }},
        {"a unit of the pool changed", [=](Bytes& b) { b[texts + 10] ^= 4; }},
        {"a name past the pool, sums made right",
         [=](Bytes& b) {
             set<std::uint32_t>(b, nameAt, static_cast<std::uint32_t>(units));
             set<std::uint32_t>(b, nameAt + 4, 1);
             resum(b);
         }},
        {"a name whose length wraps, sums made right",
         [=](Bytes& b) {
             set<std::uint32_t>(b, nameAt, 1);
             set<std::uint32_t>(b, nameAt + 4, 0xFFFFFFFFu);
             resum(b);
         }},
        {"a path past the pool, sums made right",
         [=](Bytes& b) {
             set<std::uint32_t>(b, pathAt, static_cast<std::uint32_t>(units) - 2);
             set<std::uint32_t>(b, pathAt + 4, 3);
             resum(b);
         }},
        {"more units than the file holds, sums made right",
         [=](Bytes& b) {
             set<std::uint64_t>(b, kUnitsAt, units + 1);
             resum(b);
         }},
        {"a pool past 4 Gi units, sums made right",
         [=](Bytes& b) {
             set<std::uint64_t>(b, kUnitsAt, units + (std::uint64_t{1} << 32));
             resum(b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.damage(bytes);
        writeBytes(tableFile, bytes);
        TFileIDs table = tableWithPaths(3, 1, true);
        EXPECT_FALSE(readTableFile(tableFile, identity, table));
        EXPECT_EQ(table.Count, 0u);
        EXPECT_EQ(table.textSize(), 0u);
    }

    // A reference at the very end of the pool is still in it.
    Bytes edge = good;
    set<std::uint32_t>(edge, nameAt, static_cast<std::uint32_t>(units) - 1);
    set<std::uint32_t>(edge, nameAt + 4, 1);
    resum(edge);
    writeBytes(tableFile, edge);
    TFileIDs table;
    EXPECT_TRUE(readTableFile(tableFile, identity, table));

    // Made for another cache file: each part of the identity counts.
    writeBytes(tableFile, good);
    const std::function<void(CacheFileIdentity&)> others[] = {
        [](CacheFileIdentity& i) { ++i.file.fileBytes; },
        [](CacheFileIdentity& i) { ++i.file.modifiedNs; },
        [](CacheFileIdentity& i) { ++i.file.inode; }, [](CacheFileIdentity& i) { ++i.file.adler; },
        [](CacheFileIdentity& i) { ++i.count; }};
    for (const auto& change : others) {
        CacheFileIdentity other = identity;
        change(other);
        TFileIDs stale;
        EXPECT_FALSE(readTableFile(tableFile, other, stale));
    }
    EXPECT_FALSE(readTableFile((dir / "missing").string(), identity, table));
}

// The identity follows the cache file: a save of the same table makes a new one, and a file
// that is no cache file has none.
TEST_F(TableFileTest, TheIdentityIsTheCacheFileAsItLies) {
    const CacheFileIdentity first = save(tableWithPaths(100, 5, true));
    EXPECT_EQ(first.count, 100u);
    EXPECT_EQ(first.file.fileBytes, fs::file_size(cacheFile));
    ASSERT_TRUE(SaveFileIDs(loaded, cacheFile, nullptr));
    const std::optional<CacheFileIdentity> second = identifyCacheFile(cacheFile);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first) << "a rewritten cache file is another file";
    EXPECT_EQ(second->count, first.count);
    EXPECT_EQ(second->file.adler, first.file.adler) << "the same body";

    writeBytes(cacheFile, Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    EXPECT_FALSE(identifyCacheFile(cacheFile));
    writeBytes(cacheFile, Bytes{});
    EXPECT_FALSE(identifyCacheFile(cacheFile));
    EXPECT_FALSE(identifyCacheFile((dir / "missing").string()));
}

// Sets the file's times `seconds` into the past.
void age(const std::string& path, int seconds) {
    timespec times[2] = {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A run killed while it wrote the table file or the orders file leaves its temporary file
// beside it; the next write of that file removes such files once no live writer holds them
// and they have lain a minute, and leaves every other file alone.
TEST_F(TableFileTest, TheNextWriteClearsTheTemporaryFilesOfAKilledOne) {
    const CacheFileIdentity identity = save(tableWithPaths(2000, 50, true));
    const std::string orderFile = orderFileName(cacheFile);
    struct Leftover {
        std::string name;
        int ageSeconds;
        bool locked;
        bool removed;
    };
    const std::vector<Leftover> leftovers = {
        {tableFile + ".Ab12Cd", 3600, false, true},  // a killed run's
        {orderFile + ".Ab12Cd", 3600, false, true},
        {tableFile + ".xY9zQ0", 120, false, true},
        {tableFile + ".Ab12Ce", 3600, true, false},  // a writer of another process, still running
        {orderFile + ".Ab12Ce", 3600, true, false},
        {tableFile + ".Ab12Cf", 5, false, false},  // just made by another process
        {orderFile + ".Ab12Cf", 5, false, false},
        {tableFile + ".Ab12C", 3600, false, false},   // not a temporary file's name
        {orderFile + ".Ab12C-", 3600, false, false},  //
        {cacheFile + ".Ab12Cd", 3600, false, false},  // the cache file's own: its save clears it
    };
    std::vector<platform::UniqueFd> locks;
    for (const Leftover& l : leftovers) {
        writeBytes(l.name, Bytes{'x'});
        age(l.name, l.ageSeconds);
        if (l.locked) {
            locks.emplace_back(::open(l.name.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
        }
    }
    // A writer of this process, under way: its file is locked from the moment it is made.
    Result<platform::ReplacementFile> live =
        platform::ReplacementFile::create(tableFile, tableFile + ".XXXXXX");
    ASSERT_TRUE(live);
    age(live->tempName(), 3600);

    ASSERT_TRUE(writeTableFile(tableFile, identity, loaded));
    FileIndex index;
    index.FileIDs = loaded;
    fillIndexOrders(index, cacheFile, IndexOrders::all(), [](std::string_view) {});
    ASSERT_TRUE(fs::exists(orderFile));
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(fs::exists(l.name), !l.removed);
    }
    EXPECT_TRUE(fs::exists(live->tempName()));
    TFileIDs mapped;
    ASSERT_TRUE(readTableFile(tableFile, identity, mapped));
    expectSameTable(loaded, mapped);
}

}  // namespace
}  // namespace bf
