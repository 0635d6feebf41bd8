// A table file, read against a fixed cache file. The first byte chooses what the rest is:
// even, the file's bytes as they are (damaged headers, sums, lengths, cut short), read for a
// table of kEntries entries; odd, the values of a table (a flags byte, the count, the entries'
// bytes as they lie in memory, then the pool's units), written as a valid file so that the
// fuzzer reaches the checks behind the sums. A table that is read holds only references into
// its pool; in the odd case it is read exactly when every reference lies in the pool, and as
// it was written.

#include "fuzz_table.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "scratch_folder.h"

namespace bf::fuzz {
namespace {

constexpr std::uint32_t kEntries = 40;
constexpr std::uint32_t kMostEntries = 256;

TFileIDs seedTable() {
    static const char16_t* const names[] = {u"a", u"Folder", u"日本", u"", u"\xD800", u"a.txt"};
    TFileIDs table;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        TFileRecordInfo info;
        info.ParentRef = 5;
        info.Size = i * 37;
        info.Created = i;
        table.Add(names[i % std::size(names)], kKindFile, 16 + i, i % 7 == 3 ? 15 + i : 16 + i, 0,
                  info);
        TextRef parent;
        const bool stored = table.storeText(i % 2 == 0 ? u"C:\\" : u"C:\\Folder\\", parent);
        FUZZ_CHECK(stored, "the seed's text is stored");
        table.Items[i].FullPath = parent;
    }
    table.setPathsResolved(true);
    return table;
}

bool inPool(TextRef ref, std::size_t units) {
    return std::size_t{ref.offset} + ref.length <= units;
}

// The table of the input's values, each value as it is.
TFileIDs fromValues(Bytes values) {
    TFileIDs table;
    if (values.size() < 5) return table;
    table.setPathsResolved((values[0] & 1) != 0);
    std::uint32_t count = 0;
    std::memcpy(&count, values.data() + 1, 4);
    count %= kMostEntries + 1;
    values = values.subspan(5);
    table.Items.resize(count);
    const std::size_t entryBytes = std::min(values.size(), count * sizeof(TFileID));
    // An empty array has no memory: nothing to copy into it.
    if (entryBytes > 0)
        std::memcpy(static_cast<void*>(table.Items.data()), values.data(), entryBytes);
    table.Count = count;
    values = values.subspan(entryBytes);
    TextPool pool;
    pool.resize(values.size() / 2);
    if (!pool.empty()) std::memcpy(pool.data(), values.data(), pool.size() * 2);
    table.setTexts(std::move(pool));
    return table;
}

// An entry's fields, padding left out.
bool sameEntry(const TFileID& x, const TFileID& y) {
    constexpr std::size_t kTagEnd = offsetof(TFileID, Tag) + 1;
    constexpr std::size_t kAttributes = offsetof(TFileID, Attributes);
    const auto* a = reinterpret_cast<const unsigned char*>(&x);
    const auto* b = reinterpret_cast<const unsigned char*>(&y);
    return std::memcmp(a, b, kTagEnd) == 0 &&
           std::memcmp(a + kAttributes, b + kAttributes, sizeof(TFileID) - kAttributes) == 0;
}

}  // namespace

CacheFileIdentity tableFuzzIdentity(std::uint32_t count) {
    CacheFileIdentity identity;
    identity.file.fileBytes = 4096;
    identity.file.modifiedNs = 1'700'000'000'000'000'000;
    identity.file.inode = 42;
    identity.file.adler = 0x12345678;
    identity.count = count;
    return identity;
}

std::vector<std::uint8_t> tableFileSeed() {
    const std::string file = (scratchFolder() / "seed.table").string();
    const Status written = writeTableFile(file, tableFuzzIdentity(kEntries), seedTable());
    FUZZ_CHECK(written.ok(), "the seed's table file is written");
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> seed{0};
    seed.insert(seed.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return seed;
}

std::vector<std::uint8_t> tableValuesSeed() {
    const TFileIDs table = seedTable();
    std::vector<std::uint8_t> seed{1, 1};
    const auto append = [&seed](const void* p, std::size_t n) {
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        seed.insert(seed.end(), bytes, bytes + n);
    };
    append(&table.Count, 4);
    append(table.Items.data(), table.Count * sizeof(TFileID));
    append(table.texts().data(), table.textSize() * 2);
    return seed;
}

std::size_t fuzzTable(Bytes data) {
    if (data.empty()) return 0;
    const std::string file = (scratchFolder() / "input.table").string();
    const bool values = (data[0] & 1) != 0;
    TFileIDs written;
    CacheFileIdentity identity = tableFuzzIdentity(kEntries);
    if (values) {
        written = fromValues(data.subspan(1));
        identity = tableFuzzIdentity(written.Count);
        const Status s = writeTableFile(file, identity, written);
        FUZZ_CHECK(s.ok(), "a table file is written");
    } else {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data() + 1),
                  static_cast<std::streamsize>(data.size() - 1));
        FUZZ_CHECK(out.good(), "the scratch file is written");
    }
    TFileIDs table;
    const bool read = readTableFile(file, identity, table);
    if (!read) {
        FUZZ_CHECK(table.Count == 0 && table.textSize() == 0, "a table not read is empty");
    } else {
        FUZZ_CHECK(table.Count == identity.count && table.Items.size() == table.Count,
                   "a table read has the cache file's count");
        for (std::uint32_t i = 0; i < table.Count; ++i) {
            FUZZ_CHECK(inPool(table.Items[i].Name, table.textSize()) &&
                           inPool(table.Items[i].FullPath, table.textSize()),
                       "a table read refers only into its pool");
            FUZZ_CHECK(table.fullPath(i).size() == table.fullPathLength(i),
                       "a full path is as long as it says");
        }
    }
    if (values) {
        bool sound = true;
        for (std::uint32_t i = 0; i < written.Count; ++i) {
            sound = sound && inPool(written.Items[i].Name, written.textSize()) &&
                    inPool(written.Items[i].FullPath, written.textSize());
        }
        FUZZ_CHECK(read == sound, "a table is read when every reference lies in its pool");
        if (read) {
            FUZZ_CHECK(
                table.pathsResolved() == written.pathsResolved() &&
                    table.textSize() == written.textSize() &&
                    std::equal(table.texts().begin(), table.texts().end(), written.texts().begin()),
                "the pool is read back as it was written");
            for (std::uint32_t i = 0; i < table.Count; ++i) {
                FUZZ_CHECK(sameEntry(table.Items[i], written.Items[i]),
                           "an entry is read back as it was written");
            }
        }
    }
    return read ? std::max<std::size_t>(table.Count, 1) : 0;
}

}  // namespace bf::fuzz
