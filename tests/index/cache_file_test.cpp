// The cache file: its exact bytes, save and load of a scanned volume, files that are damaged
// or hostile, the replacement of an existing file, and where the file lies.

#include "index/cache_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include "index/decompress_stream.h"
#include "index/name_collation.h"
#include "index/path_resolution.h"
#include "index/same_table.h"
#include "index/sort_orders.h"
#include "index/user_folders.h"
#include "oracle/scan_source.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

struct RecordedMessage {
    std::string text;
    std::string caption;
};

struct MessageRecorder final : platform::MessageSink {
    std::vector<RecordedMessage> messages;
    void showMessage(std::string_view text, std::string_view caption) override {
        messages.push_back({std::string(text), std::string(caption)});
    }
};

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "bf-index-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(chars.size());
    if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes compressed(const Bytes& body) {
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::vector<Bytef> out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(body.data()),
                        static_cast<uLong>(body.size()), 6),
              Z_OK);
    Bytes bytes(size);
    std::memcpy(bytes.data(), out.data(), size);
    return bytes;
}

// The body of `stored` by zlib's one-call inflation, which takes exactly one whole stream with
// its checksum; empty when it fails or leaves bytes over. `size` is what the body should take.
Bytes oneCallInflation(const Bytes& stored, std::size_t size) {
    Bytes inflated(size + 1);
    uLongf produced = static_cast<uLongf>(inflated.size());
    uLong used = static_cast<uLong>(stored.size());
    if (uncompress2(reinterpret_cast<Bytef*>(inflated.data()), &produced,
                    reinterpret_cast<const Bytef*>(stored.data()), &used) != Z_OK ||
        used != stored.size()) {
        return {};
    }
    inflated.resize(produced);
    return inflated;
}

// The body deflated in one call at the writer's level and strategy.
Bytes deflatedWhole(const Bytes& body) {
    z_stream stream{};
    EXPECT_EQ(
        deflateInit2(&stream, cache::kDeflateLevel, Z_DEFLATED, 15, 8, cache::kDeflateStrategy),
        Z_OK);
    std::vector<Bytef> out(deflateBound(&stream, static_cast<uLong>(body.size())));
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    Bytes bytes(stream.total_out);
    std::memcpy(bytes.data(), out.data(), bytes.size());
    deflateEnd(&stream);
    return bytes;
}

Bytes hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values) bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes zeros(std::size_t n) {
    return Bytes(n, std::byte{0});
}

Bytes u32(std::uint32_t v) {
    return hex({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// The table of the root alone, as a scan and path resolution leave it.
TFileIDs rootTable() {
    TFileIDs table;
    TFileRecordInfo info;
    info.ParentRef = 5;
    info.Attributes = 6;
    table.Add(u"\\.", kKindSystem, 5, 5, 0, info);
    ResolvePaths(table);
    StripNamePrefix(table);
    return table;
}

// The 92 bytes of the root entry: three refs of 5, Kind 4, Attributes 6, 49 zero bytes
// (Size to Read, then Tag), Name "." and FullPath "\.".
Bytes rootEntryBytes() {
    Bytes entry;
    for (int i = 0; i < 3; ++i) entry = entry + hex({5}) + zeros(7);
    return entry + hex({4}) + hex({6, 0, 0, 0}) + zeros(49) + hex({1, 0, 0, 0, 0x2E, 0}) +
           hex({2, 0, 0, 0, 0x5C, 0, 0x2E, 0});
}

void expectEmpty(const TFileIDs& table) {
    EXPECT_EQ(table.Count, 0u);
    EXPECT_EQ(table.Items.size(), 0u);
    EXPECT_EQ(table.textSize(), 0u);
}

TEST(CacheFile, RootEntryTakesNinetyTwoBytesInOneZlibStream) {
    TempFolder dir;
    const std::string file = dir.file("root.zbin");
    MessageRecorder sink;
    ASSERT_TRUE(SaveFileIDs(rootTable(), file, &sink));
    EXPECT_TRUE(sink.messages.empty());
    const Bytes expectedBody = u32(1) + rootEntryBytes();
    ASSERT_EQ(rootEntryBytes().size(), 92u);
    const Bytes stored = readFile(file);
    std::vector<std::byte> body;
    ASSERT_TRUE(test::decompressStream(stored, body));
    EXPECT_EQ(Bytes(body.begin(), body.end()), expectedBody);
    // zlib's own one-call inflation takes it too, with its checksum and nothing after it.
    EXPECT_EQ(oneCallInflation(stored, expectedBody.size()), expectedBody);
}

TEST(CacheFile, EmptyTableIsTheStreamOfAZeroCount) {
    TempFolder dir;
    const std::string file = dir.file("empty.zbin");
    ASSERT_TRUE(SaveFileIDs(TFileIDs{}, file, nullptr));
    EXPECT_EQ(oneCallInflation(readFile(file), 4), zeros(4));
    TFileIDs loaded = rootTable();
    MessageRecorder sink;
    ASSERT_TRUE(LoadFileIDs(loaded, file, &sink));
    EXPECT_TRUE(sink.messages.empty());
    expectEmpty(loaded);
}

using test::expectSameTable;

TEST(CacheFile, ScannedVolumeComesBackFieldByField) {
    auto scanned = test::scanSource(test::unpackedPath("basic.img"));
    ASSERT_EQ(scanned->error, "");
    TFileIDs& table = scanned->table;
    ASSERT_GT(table.Count, 50u);
    ResolvePaths(table);
    StripNamePrefix(table);

    // The fixture's own listing (sleuthkit's, "/" between names) names every path of a record;
    // the entry's path must be one of them.
    std::ifstream listing(std::string(BURROWFIND_FIXTURES_DIR) + "/basic.fls.txt");
    std::vector<std::vector<std::u16string>> pathsOf(table.Count);
    std::size_t checked = 0;
    for (std::string line; std::getline(listing, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('*') != std::string::npos) continue;
        std::string path = line.substr(tab + 1);
        if (path.find(':') != std::string::npos) continue;  // a named stream
        const std::size_t space = line.find(' ');
        const std::int32_t record = std::stoi(line.substr(space + 1));
        const std::int32_t index = table.IndexOfRecord(record);
        if (index < 0) continue;
        std::u16string windows = u"\\" + platform::toUtf16(path);
        std::replace(windows.begin(), windows.end(), u'/', u'\\');
        pathsOf[static_cast<std::size_t>(index)].push_back(windows);
    }
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        if (pathsOf[i].empty()) continue;
        ++checked;
        EXPECT_NE(std::find(pathsOf[i].begin(), pathsOf[i].end(), table.fullPath(i)),
                  pathsOf[i].end())
            << "record " << table.Items[i].FileRef;
    }
    EXPECT_GT(checked, 40u);

    TempFolder dir;
    const std::string file = dir.file("basic.zbin");
    ASSERT_TRUE(SaveFileIDs(table, file, nullptr));
    TFileIDs loaded;
    ASSERT_TRUE(LoadFileIDs(loaded, file, nullptr));
    expectSameTable(table, loaded);
    // Saving what was loaded gives the same file.
    const std::string again = dir.file("again.zbin");
    ASSERT_TRUE(SaveFileIDs(loaded, again, nullptr));
    EXPECT_EQ(readFile(again), readFile(file));
}

TEST(CacheFile, TableSavedBeforeItsPathsComesBackWithout) {
    TFileIDs table;
    TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\a", kKindFile, 30, 30, 0, info);
    table.Add(u"", kKindFile, 31, 31, 0, info);
    TempFolder dir;
    const std::string file = dir.file("raw.zbin");
    ASSERT_TRUE(SaveFileIDs(table, file, nullptr));
    std::vector<std::byte> body;
    ASSERT_TRUE(test::decompressStream(readFile(file), body));
    EXPECT_EQ(body.size(), 4u + 86 + 4 + 86);
    TFileIDs loaded;
    const Status s = LoadFileIDs(loaded, file, nullptr);
    ASSERT_TRUE(s) << s.error().message;
    expectSameTable(table, loaded);
    EXPECT_FALSE(loaded.pathsResolved());
}

// A body of `count` followed by the root entry with its strings replaced.
Bytes rootBody(std::uint32_t count, const Bytes& strings) {
    const Bytes entry = rootEntryBytes();
    return u32(count) + Bytes(entry.begin(), entry.begin() + 78) + strings;
}

TEST(CacheFile, DamagedFilesReportAnErrorAndLeaveTheTableEmpty) {
    const Bytes good = compressed(u32(1) + rootEntryBytes());
    const Bytes goodStrings = hex({1, 0, 0, 0, 0x2E, 0, 2, 0, 0, 0, 0x5C, 0, 0x2E, 0});
    struct Damage {
        const char* what;
        Bytes file;
    };
    const std::vector<Damage> damages = {
        // A save writes at least the stream of a count: an empty file was cut short elsewhere.
        {"no bytes at all", {}},
        {"stream cut short", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"stream without its checksum", Bytes(good.begin(), good.end() - 1)},
        {"not a zlib stream", hex({'h', 'e', 'l', 'l', 'o', ' ', 'c', 'a', 'c', 'h', 'e'})},
        {"bytes after the stream", good + hex({0})},
        {"count cut short", compressed(hex({1, 0}))},
        {"count larger than the body", compressed(rootBody(2, goodStrings))},
        {"count of 4 Gi - 1", compressed(rootBody(0xFFFFFFFF, goodStrings))},
        {"entry cut inside its numbers", compressed(u32(1) + zeros(40))},
        {"name length past the end",
         compressed(rootBody(1, hex({0xFF, 0xFF, 0xFF, 0x7F, 0x2E, 0, 0, 0, 0, 0})))},
        {"path length past the end",
         compressed(rootBody(1, hex({1, 0, 0, 0, 0x2E, 0, 9, 0, 0, 0})))},
        {"path length missing", compressed(rootBody(1, hex({1, 0, 0, 0, 0x2E, 0})))},
        {"path not ending with the name",
         compressed(rootBody(1, hex({1, 0, 0, 0, 0x2E, 0, 2, 0, 0, 0, 0x5C, 0, 0x41, 0})))},
        {"path shorter than the name",
         compressed(rootBody(1, hex({2, 0, 0, 0, 0x2E, 0, 0x2E, 0, 1, 0, 0, 0, 0x2E, 0})))},
        {"bytes after the last entry", compressed(rootBody(1, goodStrings + zeros(3)))},
    };
    TempFolder dir;
    const std::string file = dir.file("damaged.zbin");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        writeFile(file, d.file);
        TFileIDs table = rootTable();  // fields that must not survive
        MessageRecorder sink;
        const Status s = LoadFileIDs(table, file, &sink);
        EXPECT_FALSE(s);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].caption, "Error");
        EXPECT_EQ(sink.messages[0].text, s.error().message);
        EXPECT_NE(s.error().message.find(file), std::string::npos);
        expectEmpty(table);
    }
    // The same bytes with the good strings load, so each failure above is the damage's.
    writeFile(file, compressed(rootBody(1, goodStrings)));
    TFileIDs table;
    ASSERT_TRUE(LoadFileIDs(table, file, nullptr));
    EXPECT_EQ(table.fullPath(0), u"\\.");
}

Bytes i64(std::int64_t v) {
    Bytes bytes(8);
    std::memcpy(bytes.data(), &v, 8);  // little-endian, as the host is
    return bytes;
}

// One entry with the given references and size, named by one letter, in the root.
Bytes entryWith(std::int64_t fileRef, std::int64_t baseRef, std::int64_t parentRef,
                std::int64_t size, char name) {
    return i64(fileRef) + i64(baseRef) + i64(parentRef) + hex({1}) + zeros(4) + i64(size) +
           zeros(8 * 5 + 1) + u32(1) + hex({name, 0}) + u32(2) + hex({0x5C, 0, name, 0});
}

// The loader keeps references as they stand: tables of real volumes hold references to records
// that are not in them, and nothing built from a loaded table follows one. Files with values
// that no scan gives still load, and the orders built from them hold every entry once.
TEST(CacheFile, ReferencesOfAnyValueLoadAndGiveSoundOrders) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kTop48 = (std::int64_t{1} << 48) - 1;
    const struct {
        const char* what;
        std::int64_t fileRef, baseRef, parentRef, size;
    } entries[] = {
        {"an extension record of a base record not in the table", 40, 39, 5, 0},
        {"a parent not in the table", 41, 41, 1000, 0},
        {"its own parent", 42, 42, 42, 3},
        {"the largest record reference", kTop48, kTop48, kTop48, 0},
        {"negative and extreme values", kMin, kMax, -1, 0},
        {"a record number out of order", 7, 7, 7, 0},
        {"the same record number again", 7, 7, 43, 0},
        {"a base record shared with the one before", 8, 7, 5, 9},
        {"an extension record of itself", 9, 7, 9, -5},
    };
    Bytes body = u32(static_cast<std::uint32_t>(std::size(entries)));
    char name = 'a';
    for (const auto& e : entries)
        body = body + entryWith(e.fileRef, e.baseRef, e.parentRef, e.size, name++);
    TempFolder dir;
    const std::string file = dir.file("references.zbin");
    writeFile(file, compressed(body));
    TFileIDs table;
    const Status s = LoadFileIDs(table, file, nullptr);
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_EQ(table.Count, std::size(entries));
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        SCOPED_TRACE(entries[i].what);
        EXPECT_EQ(table.Items[i].FileRef, entries[i].fileRef);
        EXPECT_EQ(table.Items[i].BaseRef, entries[i].baseRef);
        EXPECT_EQ(table.Items[i].ParentRef, entries[i].parentRef);
        EXPECT_EQ(table.fullPath(i), u"\\" + std::u16string(1, char16_t('a' + i)));
    }

    TCardinalArray byName, merged, bySize;
    SortByName(table, byName, NameCollator::forLocale("en"));
    MergeNameOrder(table, byName, merged);
    SortBySize(table, bySize);
    for (const TCardinalArray* order : {&byName, &bySize}) {
        TCardinalArray indexes = *order;
        std::sort(indexes.begin(), indexes.end());
        TCardinalArray all(table.Count);
        std::iota(all.begin(), all.end(), 0u);
        EXPECT_EQ(indexes, all);
    }
    // One per base record (FileRef = BaseRef), in name order; both zero-size base records of
    // the file of BaseRef 7 are replaced by its one record with a size (entry 7), as on a volume.
    EXPECT_EQ(merged, (TCardinalArray{1, 2, 3, 7, 7}));
}

std::vector<std::string> filesIn(const fs::path& dir);

// The body as the file lays it out, written plainly field by field: the reference for a saved
// file, however it was compressed.
Bytes plainBody(const TFileIDs& table) {
    Bytes body;
    auto put = [&](auto value) {
        const auto* bytes = reinterpret_cast<const std::byte*>(&value);
        body.insert(body.end(), bytes, bytes + sizeof value);
    };
    auto putText = [&](std::u16string_view text) {
        put(static_cast<std::uint32_t>(text.size()));
        const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
        body.insert(body.end(), bytes, bytes + text.size() * 2);
    };
    put(table.Count);
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        put(e.FileRef);
        put(e.BaseRef);
        put(e.ParentRef);
        put(e.Kind);
        put(e.Attributes);
        put(e.Size);
        put(e.AllocatedSize);
        put(std::int64_t{0});  // reserved
        put(e.Created);
        put(e.Altered);
        put(e.Read);
        put(e.Tag);
        putText(table.name(i));
        putText(table.fullPath(i));
    }
    return body;
}

std::u16string randomName(std::mt19937& random, std::size_t length) {
    std::u16string name = u"\\";
    for (std::size_t i = 0; i < length; ++i)
        name += u"abcdefghijklmnopqrstuvwxyz._-0123456789"[random() % 39];
    return name;
}

// A table whose body spans several pieces of the stream: 1500 folders nested at random and
// 6000 files in them, with all fields set; and one folder whose name alone is larger than a
// piece, holding two files, so that whole pieces and inflated blocks fall inside one entry.
TFileIDs spreadTable() {
    std::mt19937 random(11);
    TFileIDs table;
    TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\.", kKindSystem, 5, 5, 0, info);
    constexpr std::int64_t kFolders = 1500;
    constexpr std::int64_t kFiles = 6000;
    constexpr std::int64_t kHuge = 16 + kFolders;  // the folder with the huge name
    for (std::int64_t r = 16; r < 16 + kFolders + 1 + kFiles; ++r) {
        const bool folder = r <= kHuge;
        if (r == kHuge) {
            info.ParentRef = 16 + 7;
        } else if (folder) {
            info.ParentRef = r == 16 ? 5 : 16 + static_cast<std::int64_t>(random() % (r - 16));
        } else {
            info.ParentRef =
                r < kHuge + 3 ? kHuge : 16 + static_cast<std::int64_t>(random() % kFolders);
        }
        info.Size = static_cast<std::int64_t>(random());
        info.AllocatedSize = info.Size + 4096;
        info.Attributes = folder ? 0x10 : 0x20 | (random() & 7);
        info.Created = 0x01D0000000000000ull + random();
        info.Altered = info.Created + random();
        info.Read = info.Altered + random();
        const std::size_t length = r == kHuge ? (kCachePieceBytes / 2) + 5000 : 5 + random() % 40;
        table.Add(randomName(random, length), folder ? kKindDirectory : kKindFile, r,
                  r % 97 == 0 ? r - 1 : r, static_cast<std::uint8_t>(random()), info);
    }
    ResolvePaths(table);
    StripNamePrefix(table);
    return table;
}

// Where the stream has sync points: the empty stored block that ends every piece but the last.
std::vector<std::size_t> syncPoints(const Bytes& file) {
    const Bytes marker = hex({0x00, 0x00, 0xFF, 0xFF});
    std::vector<std::size_t> ends;
    for (auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
         at != file.end(); at = std::search(at + 1, file.end(), marker.begin(), marker.end())) {
        ends.push_back(static_cast<std::size_t>(at - file.begin()) + marker.size());
    }
    return ends;
}

class LargeCacheFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_table = new TFileIDs(spreadTable());
        s_body = new Bytes(plainBody(*s_table));
    }
    static void TearDownTestSuite() {
        delete s_table;
        delete s_body;
    }
    static const TFileIDs& table() { return *s_table; }
    static const Bytes& body() { return *s_body; }

    TempFolder m_dir;
    const std::string m_file = m_dir.file("large.zbin");

private:
    static inline TFileIDs* s_table = nullptr;
    static inline Bytes* s_body = nullptr;
};

TEST_F(LargeCacheFile, IsOneZlibStreamOfThePlainBody) {
    ASSERT_GT(body().size(), 6 * kCachePieceBytes);
    ASSERT_TRUE(SaveFileIDs(table(), m_file, nullptr));
    const Bytes stored = readFile(m_file);
    // zlib's own one-call inflation takes it as one stream, with its checksum, and nothing more.
    EXPECT_TRUE(oneCallInflation(stored, body().size()) == body())
        << "the inflated body differs from the plain one";
    // The header zlib itself writes at this level and strategy.
    const Bytes whole = deflatedWhole(body());
    EXPECT_EQ(stored[0], whole[0]);
    EXPECT_EQ(stored[1], whole[1]);
    // Deflated in pieces, yet within a few percent of one stream at the same level.
    const std::size_t wholeSize = whole.size();
    EXPECT_LT(stored.size(), wholeSize + wholeSize / 20);
    EXPECT_GE(syncPoints(stored).size(), body().size() / kCachePieceBytes);
    // The pieces do not depend on which thread made them.
    const std::string again = m_dir.file("again.zbin");
    ASSERT_TRUE(SaveFileIDs(table(), again, nullptr));
    EXPECT_TRUE(readFile(again) == stored);
}

TEST_F(LargeCacheFile, ComesBackEntryByEntryWithOnePathPerFolder) {
    ASSERT_TRUE(SaveFileIDs(table(), m_file, nullptr));
    TFileIDs loaded;
    MessageRecorder sink;
    ASSERT_TRUE(LoadFileIDs(loaded, m_file, &sink));
    EXPECT_TRUE(sink.messages.empty());
    expectSameTable(table(), loaded);
    // Entries of one folder share one pooled copy of its path, and the pool holds nothing else
    // but the names.
    std::map<std::u16string_view, TextRef> parts;
    std::size_t units = 0;
    for (std::uint32_t i = 0; i < loaded.Count; ++i) {
        units += loaded.name(i).size();
        const auto [at, added] = parts.emplace(loaded.parentPath(i), loaded.Items[i].FullPath);
        if (added) {
            units += at->first.size();
        } else {
            ASSERT_EQ(at->second.offset, loaded.Items[i].FullPath.offset) << "entry " << i;
        }
    }
    EXPECT_EQ(loaded.textSize(), units);
    // A file of ours, read from an inflation of the plain body in one stream, is the same.
    writeFile(m_file, compressed(body()));
    TFileIDs fromOneStream;
    ASSERT_TRUE(LoadFileIDs(fromOneStream, m_file, nullptr));
    expectSameTable(table(), fromOneStream);
}

TEST_F(LargeCacheFile, DamageAnywhereIsReported) {
    ASSERT_TRUE(SaveFileIDs(table(), m_file, nullptr));
    const Bytes good = readFile(m_file);
    const std::vector<std::size_t> syncs = syncPoints(good);
    ASSERT_GE(syncs.size(), 2u);
    Bytes flipped = good;
    flipped[good.size() / 2] ^= std::byte{0x10};
    Bytes badChecksum = good;
    badChecksum[good.size() - 1] ^= std::byte{1};
    struct Damage {
        const char* what;
        Bytes file;
    };
    const std::vector<Damage> damages = {
        {"cut after the first piece", Bytes(good.begin(), good.begin() + syncs.front())},
        {"cut after the last full piece", Bytes(good.begin(), good.begin() + syncs.back())},
        {"cut inside a piece", Bytes(good.begin(), good.begin() + syncs[1] - 1000)},
        {"a byte changed in the middle", flipped},
        {"a wrong checksum", badChecksum},
        {"bytes after the stream", good + hex({0x78})},
        {"one piece repeated",
         Bytes(good.begin(), good.begin() + syncs[1]) + Bytes(good.begin() + syncs[0], good.end())},
        {"count one more than the entries",
         compressed(u32(table().Count + 1) + Bytes(body().begin() + 4, body().end()))},
        {"count one less than the entries",
         compressed(u32(table().Count - 1) + Bytes(body().begin() + 4, body().end()))},
        {"body cut at a piece boundary",
         compressed(Bytes(body().begin(), body().begin() + 3 * kCachePieceBytes))},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        writeFile(m_file, d.file);
        TFileIDs loaded = rootTable();
        MessageRecorder sink;
        const Status s = LoadFileIDs(loaded, m_file, &sink);
        EXPECT_FALSE(s);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].caption, "Error");
        EXPECT_NE(sink.messages[0].text.find(m_file), std::string::npos);
        expectEmpty(loaded);
    }
}

TEST_F(LargeCacheFile, FailedWriteKeepsTheOldFile) {
    writeFile(m_file, compressed(u32(1) + rootEntryBytes()));
    const Bytes before = readFile(m_file);
    // The file size limit stands in for a full disk, several pieces into the stream, in a child
    // process so that the limit binds nothing else.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{400000, 400000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        MessageRecorder sink;
        const Status s = SaveFileIDs(table(), m_file, &sink);
        const bool reported = sink.messages.size() == 1 && sink.messages[0].caption == "Error";
        ::_exit(!s && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed and said so";
    EXPECT_EQ(readFile(m_file), before);
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"large.zbin"});
}

// Sets the last write time of `path` that many seconds back.
void age(const std::string& path, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A run killed in the middle of a save leaves the file under the real name as it was and its
// temporary file beside it; the next save removes that one. The child is killed while its
// save has barely begun: the temporary file is made before start() returns.
TEST_F(LargeCacheFile, AKilledSaveLeavesTheOldFileAndTheNextSaveClearsItsTemporary) {
    writeFile(m_file, compressed(u32(1) + rootEntryBytes()));
    const Bytes before = readFile(m_file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Not owned: the process ends before the save can.
        const std::shared_ptr<const TFileIDs> unowned(std::shared_ptr<const TFileIDs>{}, &table());
        Result<std::shared_ptr<PendingSave>> save = PendingSave::start(unowned, m_file, nullptr);
        if (save) ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child made its temporary file and was killed";
    EXPECT_EQ(readFile(m_file), before);
    std::vector<std::string> left = filesIn(m_dir.path());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "large.zbin");
    EXPECT_EQ(left[1].rfind("large.zbin.", 0), 0u) << left[1];
    // Left a while ago, as a killed run's file is by the next build.
    age(m_dir.file(left[1]), 3600);

    ASSERT_TRUE(SaveFileIDs(table(), m_file, nullptr));
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"large.zbin"});
    TFileIDs loaded;
    ASSERT_TRUE(LoadFileIDs(loaded, m_file, nullptr));
    expectSameTable(table(), loaded);
}

// Which files beside the cache file a save takes for temporary files that a killed run left:
// only those named as its own are, that no live save holds locked, and that have not been
// written for a while (a save of another process may not have locked its new file yet).
TEST(CacheFile, ASaveRemovesOnlyAbandonedTemporaryFilesOfItsOwn) {
    TempFolder dir;
    const std::string file = dir.file("cache.zbin");
    struct Leftover {
        const char* name;
        int ageSeconds;
        bool locked;
        bool removed;
    };
    const std::vector<Leftover> leftovers = {
        {"cache.zbin.Ab12Cd", 3600, false, true},   // a killed run's
        {"cache.zbin.xY9zQ0", 120, false, true},    // a killed run's, two minutes ago
        {"cache.zbin.Ab12Ce", 3600, true, false},   // a save of another process, still running
        {"cache.zbin.Ab12Cf", 0, false, false},     // just made by another process
        {"cache.zbin.Ab12C", 3600, false, false},   // five letters: not a temporary name
        {"cache.zbin.Ab12C-", 3600, false, false},  // not a letter or digit
        {"cache.zbin.Ab12Cdx", 3600, false, false},
        {"other.zbin.Ab12Cd", 3600, false, false},  // another volume's
        {".cache.zbin.Ab12Cd", 3600, false, false},
        {"cache.zbin.orders", 3600, false, false},  // the cache file's orders file
    };
    std::vector<platform::UniqueFd> locks;
    for (const Leftover& l : leftovers) {
        writeFile(dir.file(l.name), hex({0x78}));
        age(dir.file(l.name), l.ageSeconds);
        if (l.locked) {
            locks.emplace_back(::open(dir.file(l.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
        }
    }
    // A folder of a temporary file's name is no file of a save.
    fs::create_directory(dir.file("cache.zbin.Ab12Cg"));
    age(dir.file("cache.zbin.Ab12Cg"), 3600);

    ASSERT_TRUE(SaveFileIDs(rootTable(), file, nullptr));
    for (const Leftover& l : leftovers) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(fs::exists(dir.file(l.name)), !l.removed);
    }
    EXPECT_TRUE(fs::is_directory(dir.file("cache.zbin.Ab12Cg")));
    TFileIDs loaded;
    ASSERT_TRUE(LoadFileIDs(loaded, file, nullptr));
    EXPECT_EQ(loaded.Count, 1u);
}

TEST(CacheFile, MissingFileIsReported) {
    TempFolder dir;
    TFileIDs table = rootTable();
    MessageRecorder sink;
    EXPECT_FALSE(LoadFileIDs(table, dir.file("absent.zbin"), &sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].caption, "Error");
    expectEmpty(table);
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CacheFile, SaveReplacesTheFileOnlyWhenComplete) {
    auto scanned = test::scanSource(test::unpackedPath("basic.img"));
    ASSERT_EQ(scanned->error, "");
    ResolvePaths(scanned->table);
    StripNamePrefix(scanned->table);

    TempFolder dir;
    const std::string file = dir.file("cache.zbin");
    writeFile(file, compressed(u32(1) + rootEntryBytes()));
    const Bytes before = readFile(file);

    // A write that fails half-way (the file size limit stands in for a full disk), in a child
    // process so that the limit binds nothing else.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        MessageRecorder sink;
        const Status s = SaveFileIDs(scanned->table, file, &sink);
        const bool reported = sink.messages.size() == 1 && sink.messages[0].caption == "Error";
        ::_exit(!s && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed and said so";
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"cache.zbin"});

    // A target that cannot be replaced (a folder) leaves no temporary file behind.
    const std::string folder = dir.file("folder.zbin");
    fs::create_directory(folder);
    fs::create_directory(folder + "/inside");
    MessageRecorder sink;
    EXPECT_FALSE(SaveFileIDs(scanned->table, folder, &sink));
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"cache.zbin", "folder.zbin"}));

    // A save that succeeds replaces the file.
    ASSERT_TRUE(SaveFileIDs(scanned->table, file, nullptr));
    EXPECT_NE(readFile(file), before);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"cache.zbin", "folder.zbin"}));
    TFileIDs loaded;
    ASSERT_TRUE(LoadFileIDs(loaded, file, nullptr));
    EXPECT_EQ(loaded.Count, scanned->table.Count);

    // No name: nothing to save to.
    EXPECT_FALSE(SaveFileIDs(scanned->table, "", &sink));
    EXPECT_EQ(sink.messages.size(), 2u);
}

// Answers a fixed folder and remembers what it was asked.
struct FixedFolder final : TSpecialFolder {
    std::string folder;
    int askedCsidl = 0;
    std::string askedSub;
    void GetFolderPath(int Csidl, std::string& Path) override {
        askedCsidl = Csidl;
        askedSub = SubFolder;
        Path = folder;
    }
};

TEST(CacheFileName, TakesTheGuidFromTheDevicePath) {
    struct NameCase {
        const char* devicePath;
        const char* folder;
        const char* expected;
    };
    const std::vector<NameCase> nameCases = {
        {"\\\\.\\Volume{abc}", "/home/u/.cache/Tollerwick/Burrowfind",
         "/home/u/.cache/Tollerwick/Burrowfind/cache_{abc}.zbin"},
        {"\\\\.\\Volume{0c2f5a8e-3b71-11e0-9d4a-806e6f6e6963}", "/c",
         "/c/cache_{0c2f5a8e-3b71-11e0-9d4a-806e6f6e6963}.zbin"},
        {"x{a}{b}", "/c", "/c/cache_{a}{b}.zbin"},
        {"", "/c", ""},
        {"\\\\.\\Volume", "/c", ""},
        {"\\\\.\\Volume{abc}", "", ""},  // no folder: no name rather than one in "/"
    };
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(c.devicePath);
        FixedFolder folders;
        folders.folder = c.folder;
        std::string name = "stale";
        UpdateCacheFileName(name, c.devicePath, folders);
        EXPECT_EQ(name, c.expected);
        if (std::string(c.devicePath).find('{') != std::string::npos) {
            EXPECT_EQ(folders.askedCsidl, CSIDL_LOCAL_APPDATA);
            EXPECT_EQ(folders.askedSub, "Tollerwick/Burrowfind");
        }
    }
}

// Sets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SpecialFolder, LocalAppDataFollowsXdgCacheHomeAndCreatesTheSubFolder) {
    TempFolder dir;
    const std::string home = dir.file("home");
    const std::string xdg = dir.file("xdg");
    fs::create_directory(home);
    EnvVar setHome("HOME", home.c_str());
    struct FolderCase {
        const char* xdg;  // nullptr: unset
        std::string expected;
    };
    const std::vector<FolderCase> folderCases = {
        {xdg.c_str(), xdg + "/Tollerwick/Burrowfind"},
        {nullptr, home + "/.cache/Tollerwick/Burrowfind"},
        {"", home + "/.cache/Tollerwick/Burrowfind"},
        {"relative/cache", home + "/.cache/Tollerwick/Burrowfind"},  // ignored, as XDG says
    };
    for (const FolderCase& c : folderCases) {
        SCOPED_TRACE(c.xdg == nullptr ? "unset" : c.xdg);
        EnvVar setXdg("XDG_CACHE_HOME", c.xdg);
        TSpecialFolder folders;
        folders.SubFolder = kCacheSubFolder;
        std::string path = "stale";
        folders.LocalAppDataPath(path);
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    EnvVar setXdg("XDG_CACHE_HOME", xdg.c_str());
    TSpecialFolder folders;
    std::string path;
    folders.LocalAppDataPath(path);
    EXPECT_EQ(path, xdg) << "no sub-folder: the folder itself";
    folders.GetFolderPath(0x05, path);
    EXPECT_EQ(path, "") << "a folder this program does not know";
    // A file where the sub-folder should be: no folder.
    const std::string blocked = dir.file("blocked");
    writeFile(blocked, {});
    EnvVar setBlocked("XDG_CACHE_HOME", blocked.c_str());
    folders.SubFolder = kCacheSubFolder;
    folders.LocalAppDataPath(path);
    EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace bf
