/*
 * Keeps a finished file table on disk beside its cache file, so that it can be mapped in instead
 * of rebuilt. A caller takes the cache file's identity first, then either reads the table file
 * against that identity or writes a new one that carries it. The file is a header section, the raw
 * entries and the UTF-16 text pool, with the entries and the texts starting on 4096-byte
 * boundaries. Reading checks the header, the exact file size, both checksums and every text
 * reference before it maps anything, and the table's views then share one mapping. Writing fills
 * the header in last.
 */
#include "index/table_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "index/cache_file_facts.h"
#include "index/cache_inflater.h"
#include "index/cache_layout.h"
#include "platform/disk_field.h"
#include "platform/file_io.h"

namespace bf {

namespace {

using platform::Field;

// Eight characters without a terminating zero, so sizeof is the length to compare and copy.
constexpr char kMagic[8] = {'B', 'F', 'T', 'A', 'B', 'L', 'E', '1'};
// Offsets from the start of the file. The 64-bit fields sit on multiples of 8, and moving any
// field makes existing files unreadable without changing entryLayout(), so the magic would have to
// change with it.
constexpr Field<std::uint32_t> kLayout{8};
constexpr Field<std::uint32_t> kEntryBytes{12};
constexpr Field<std::uint64_t> kCacheBytes{16};
constexpr Field<std::int64_t> kCacheModified{24};
constexpr Field<std::uint64_t> kCacheInode{32};
constexpr Field<std::uint32_t> kCacheAdler{40};
constexpr Field<std::uint32_t> kCacheCount{44};
constexpr Field<std::uint32_t> kCount{48};
constexpr Field<std::uint32_t> kFlags{52};
constexpr Field<std::uint64_t> kTextUnits{56};
constexpr Field<std::uint32_t> kEntriesAdler{64};
constexpr Field<std::uint32_t> kTextsAdler{68};
constexpr Field<std::uint32_t> kHeaderAdler{72};
// The header's own sum is the last field: 72 + 4 = 76.
constexpr std::size_t kHeaderUsed = 76;
constexpr std::uint32_t kPathsResolved = 1;
constexpr std::size_t kSectionAlign = 4096;
constexpr std::uint64_t kEntriesOffset = kSectionAlign;

// The offsets of an entry's fields, so that a file written by a build that lays TFileID out
// otherwise is refused rather than misread.
constexpr std::uint32_t entryLayout() {
    // The order of this list is part of the hash. The two sizes at the end catch a change of width
    // that leaves the offsets as they were.
    const std::size_t offsets[] = {offsetof(TFileID, FileRef),
                                   offsetof(TFileID, BaseRef),
                                   offsetof(TFileID, ParentRef),
                                   offsetof(TFileID, Name),
                                   offsetof(TFileID, FullPath),
                                   offsetof(TFileID, Kind),
                                   offsetof(TFileID, Tag),
                                   offsetof(TFileID, Attributes),
                                   offsetof(TFileID, Size),
                                   offsetof(TFileID, AllocatedSize),
                                   offsetof(TFileID, Created),
                                   offsetof(TFileID, Altered),
                                   offsetof(TFileID, Read),
                                   sizeof(TextRef),
                                   sizeof(FileTime)};
    std::uint32_t hash = 2166136261u;  // FNV-1a over the offsets
    for (const std::size_t offset : offsets) {
        hash = (hash ^ static_cast<std::uint32_t>(offset)) * 16777619u;
    }
    return hash;
}

// The bytes between Tag and Attributes, which no field holds: written as zeros.
constexpr std::size_t kPadding = offsetof(TFileID, Tag) + sizeof(TFileID::Tag);
constexpr std::size_t kPaddingBytes = offsetof(TFileID, Attributes) - kPadding;
// Writing clears only this gap, so a layout with a gap here or before Size must not compile.
static_assert(offsetof(TFileID, Kind) + 1 == offsetof(TFileID, Tag) &&
                  offsetof(TFileID, Attributes) + 4 == offsetof(TFileID, Size),
              "only the bytes between Tag and Attributes are padding");
// Padding after Read would go into the file uncleared, and the bytes and sums would then depend on
// leftover memory.
static_assert(sizeof(TFileID) == offsetof(TFileID, Read) + sizeof(FileTime));

// Rounds up to a multiple of 4096: 4096 stays 4096, and 4097 becomes 8192.
constexpr std::uint64_t alignUp(std::uint64_t n) {
    return (n + kSectionAlign - 1) / kSectionAlign * kSectionAlign;
}
// The one rule for where the texts begin, used by both the writer and the reader. With no entries
// it gives 4096, the same place as the empty entries section.
constexpr std::uint64_t textsOffset(std::uint32_t count) {
    return alignUp(kEntriesOffset + std::uint64_t{count} * sizeof(TFileID));
}

// T is deduced from the field and from the value, so the two types must match exactly; that is why
// callers cast. The bytes are stored in the machine's own order.
template <typename T>
void put(unsigned char* out, Field<T> field, T value) {
    std::memcpy(out + field.offset, &value, sizeof value);
}
// Copies the value out, so `in` needs no particular alignment.
template <typename T>
T get(const unsigned char* in, Field<T> field) {
    T value;
    std::memcpy(&value, in + field.offset, sizeof value);
    return value;
}

// Passing an earlier result as `adler` continues that sum: 5 bytes and then 3 more give the sum of
// all 8. The default 1 is the Adler-32 of no bytes.
std::uint32_t adlerOf(const unsigned char* bytes, std::size_t size, uLong adler = 1) {
    return static_cast<std::uint32_t>(adler32_z(adler, bytes, size));
}

// Covers bytes 0 to 71, everything before the sum itself, so it must be taken after every other
// field has been put.
std::uint32_t headerAdler(const unsigned char* header) {
    return adlerOf(header, kHeaderAdler.offset);
}

// Runs `work(first, last)` over [0, total) cut into pieces of at least `least`, on up to
// eight threads (the calling one included); the pieces are handed out in order.
template <typename Work>
void inPieces(std::size_t total, std::size_t least, Work&& work) {
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), total / least), 1, 8);
    if (threads == 1) {
        work(0, total);
        return;
    }
    // Rounded up, so fewer pieces than threads may cover the whole: a total of 20 with `least` 3
    // on eight cores gives 6 threads and pieces of 4, and the loop ends after four helpers.
    const std::size_t piece = (total + threads - 1) / threads;
    std::vector<std::thread> helpers;
    // Reserved before any thread starts, so adding a helper never has to reallocate while others
    // are running.
    helpers.reserve(threads - 1);
    std::size_t first = piece;
    try {
        for (; first < total && helpers.size() + 1 < threads; first += piece) {
            const std::size_t last = std::min(total, first + piece);
            helpers.emplace_back([&work, first, last] { work(first, last); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the calling thread does the rest itself.
    }
    work(0, std::min(total, piece));
    // `first` moves on only after a helper has started, so whatever is left here has been given to
    // nobody. It may span several pieces.
    if (first < total) work(first, total);
    for (std::thread& helper : helpers) helper.join();
}

// The Adler-32 of the `units` units of `unitBytes` bytes that `fd` holds from `offset`, summed
// in pieces on several threads. The bytes are read through a small buffer per thread rather
// than through the file's mapping: the check then leaves none of the file's pages in the
// process's memory, and only what the index goes on to use is ever mapped in. `look(bytes,
// units)` is called with every run read, on any thread; it answers false to stop the sum,
// which then answers nothing, as does a failed read.
template <typename Look>
std::optional<std::uint32_t> sumOfFile(int fd, const std::string& fileName, std::uint64_t offset,
                                       std::size_t units, std::size_t unitBytes, Look look) {
    constexpr std::size_t kLeastBytes = std::size_t{8} << 20;
    constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    constexpr std::size_t kMostPieces = 8;
    const std::size_t least = std::max<std::size_t>(1, kLeastBytes / unitBytes);
    // The same formulas for threads and piece as in inPieces, and they must stay the same: each
    // call then starts at a multiple of `piece`, and at / piece names a slot no other thread
    // writes, so the arrays need no lock.
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), units / least), 1, kMostPieces);
    const std::size_t piece = std::max<std::size_t>(1, (units + threads - 1) / threads);
    // Whole units only, so `look` never sees an entry split between two reads. For 2-byte units
    // this is 524288 units.
    const std::size_t bufferUnits = std::max<std::size_t>(1, kBufferBytes / unitBytes);
    std::uint32_t sums[kMostPieces + 1] = {};
    std::size_t lengths[kMostPieces + 1] = {};
    // One failure makes the other threads stop at their next run. Relaxed order is enough, because
    // inPieces joins the helpers before the final test.
    std::atomic<bool> sound{true};
    inPieces(units, least, [&](std::size_t first, std::size_t last) {
        std::vector<unsigned char> buffer;
        try {
            // Caught here because an exception leaving a helper thread would end the process.
            buffer.resize(std::min(bufferUnits, last - first) * unitBytes);
        } catch (const std::bad_alloc&) {
            sound.store(false, std::memory_order_relaxed);
            return;
        }
        // Sums are kept per piece of `piece` units, whichever thread takes it.
        for (std::size_t at = first; at < last; at += piece) {
            const std::size_t end = std::min(last, at + piece);
            uLong adler = adlerOf(nullptr, 0);
            // A stop ordered by another thread leaves a partial sum in the slot; it is never used,
            // since the flag makes the whole sum answer nothing.
            for (std::size_t run = at; run < end && sound.load(std::memory_order_relaxed);
                 run += bufferUnits) {
                const std::size_t n = std::min(bufferUnits, end - run);
                const std::span<unsigned char> bytes(buffer.data(), n * unitBytes);
                if (!platform::completePread(fd, std::as_writable_bytes(bytes),
                                             offset + std::uint64_t{run} * unitBytes, fileName) ||
                    !look(bytes.data(), n)) {
                    sound.store(false, std::memory_order_relaxed);
                    return;
                }
                adler = adlerOf(bytes.data(), bytes.size(), adler);
            }
            sums[at / piece] = static_cast<std::uint32_t>(adler);
            lengths[at / piece] = (end - at) * unitBytes;
        }
    });
    if (!sound) return std::nullopt;
    uLong adler = adlerOf(nullptr, 0);
    // Adler-32 depends on order, so the pieces are joined from first to last, each with its length
    // in bytes. With no units the result stays 1, which is also what the writer stores for an
    // empty section.
    for (std::size_t k = 0; k * piece < units; ++k) {
        adler = adler32_combine(adler, sums[k], static_cast<z_off_t>(lengths[k]));
    }
    return static_cast<std::uint32_t>(adler);
}

// Added in 64 bits so that a large offset cannot wrap round to a small end. In a pool of 10 units,
// offset 8 with length 2 fits and length 3 does not.
bool inPool(TextRef ref, std::uint64_t units) {
    return std::uint64_t{ref.offset} + ref.length <= units;
}

// Held through one shared_ptr, which is handed to both views. A copy of the struct would unmap the
// same range twice.
struct Mapping {
    void* address = MAP_FAILED;
    std::size_t bytes = 0;
    ~Mapping() {
        if (address != MAP_FAILED) ::munmap(address, bytes);
    }
};

}  // namespace

// Answers nothing if the file cannot be opened, its facts cannot be read or its body does not
// inflate.
std::optional<CacheFileIdentity> identifyCacheFile(const std::string& cacheFileName) {
    const platform::UniqueFd fd(::open(cacheFileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // The facts and the count come from one descriptor, so a file renamed into place meanwhile
    // cannot mix the two.
    const std::optional<CacheFileFacts> facts = readCacheFileFacts(fd.get(), cacheFileName);
    if (!facts) return std::nullopt;
    const std::uint64_t fileBytes = facts->fileBytes;
    CacheFileIdentity identity;
    identity.file = *facts;
    // The count: the first bytes of the body, inflated.
    cache::FileInflater inflater(fd.get(), fileBytes, cacheFileName);
    unsigned char count[cache::kCountBytes];
    std::size_t produced = 0;
    bool end = false;
    if (!inflater.next(count, sizeof count, produced, end)) return std::nullopt;
    // An entirely empty body is accepted and leaves the count at its initial value; only one that
    // breaks off inside the count is refused.
    if (produced == sizeof count) {
        identity.count = cache::load(count, cache::kCount);
    } else if (produced != 0) {
        return std::nullopt;  // a body shorter than its count
    }
    return identity;
}

std::string tableFileName(const std::string& cacheFileName) {
    return cacheFileName + ".table";
}

// `table` is reset first and filled only after the last check, so false always leaves it empty.
// The cheap checks come before those that read the whole file.
bool readTableFile(const std::string& fileName, const CacheFileIdentity& identity,
                   TFileIDs& table) {
    table = TFileIDs{};
    const platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
    if (fileBytes < kEntriesOffset || fileBytes > std::numeric_limits<std::size_t>::max())
        return false;

    unsigned char header[kHeaderUsed];
    if (!platform::completePread(fd.get(), std::as_writable_bytes(std::span(header)), 0,
                                 fileName) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        get(header, kHeaderAdler) != headerAdler(header) || get(header, kLayout) != entryLayout() ||
        get(header, kEntryBytes) != sizeof(TFileID)) {
        return false;
    }
    CacheFileIdentity stored;
    stored.file.fileBytes = get(header, kCacheBytes);
    stored.file.modifiedNs = get(header, kCacheModified);
    stored.file.inode = get(header, kCacheInode);
    stored.file.adler = get(header, kCacheAdler);
    stored.count = get(header, kCacheCount);
    const std::uint32_t count = get(header, kCount);
    // A flag bit this code does not know refuses the file.
    const std::uint32_t flags = get(header, kFlags);
    // Limited to 32 bits before it is doubled, so the size computed below cannot wrap. Demanding
    // that exact size also puts both sections wholly inside the file, and the views cannot reach
    // past its end.
    const std::uint64_t units = get(header, kTextUnits);
    // The pool of a table never passes 4 Gi units (TFileIDs::storeText).
    if (stored != identity || count != identity.count || (flags & ~kPathsResolved) != 0 ||
        units > std::numeric_limits<std::uint32_t>::max() ||
        fileBytes != textsOffset(count) + 2 * units) {
        return false;
    }

    // The sums and every text reference, on several threads, before anything is mapped.
    std::optional<std::uint32_t> textsAdler;
    std::thread texter;
    const auto sumTexts = [&] {
        textsAdler =
            sumOfFile(fd.get(), fileName, textsOffset(count), static_cast<std::size_t>(units),
                      sizeof(char16_t), [](const unsigned char*, std::size_t) { return true; });
    };
    // The texts are summed beside the entries; if no thread can be started, they are summed here
    // first.
    try {
        texter = std::thread(sumTexts);
    } catch (const std::system_error&) {
        sumTexts();
    }
    const std::optional<std::uint32_t> entriesAdler = sumOfFile(
        fd.get(), fileName, kEntriesOffset, count, sizeof(TFileID),
        [units](const unsigned char* bytes, std::size_t n) {
            // A reference that leaves the pool refuses the whole file here, so later lookups need
            // not check again.
            for (std::size_t i = 0; i < n; ++i) {
                TFileID e;
                std::memcpy(static_cast<void*>(&e), bytes + i * sizeof(TFileID), sizeof e);
                if (!inPool(e.Name, units) || !inPool(e.FullPath, units)) return false;
            }
            return true;
        });
    // Must come before any return, since destroying a joinable thread ends the process, and before
    // textsAdler is read, since the other thread writes it.
    if (texter.joinable()) texter.join();
    if (!entriesAdler || !textsAdler || *entriesAdler != get(header, kEntriesAdler) ||
        *textsAdler != get(header, kTextsAdler)) {
        return false;
    }

    auto mapping = std::make_shared<Mapping>();
    mapping->bytes = static_cast<std::size_t>(fileBytes);
    // Writable but private: changes to the table go to the process's own copies of the pages and
    // never reach the file, which is open for reading only.
    mapping->address =
        ::mmap(nullptr, mapping->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(), 0);
    if (mapping->address == MAP_FAILED) return false;
    auto* const bytes = static_cast<unsigned char*>(mapping->address);
    // The file is only ever replaced by a rename, never cut short or written in place, so
    // the mapped pages are those of the file that was checked through the same descriptor.
    auto* const entries = reinterpret_cast<TFileID*>(bytes + kEntriesOffset);
    // The section begins at a multiple of 4096, which meets the alignment of char16_t.
    auto* const texts = reinterpret_cast<char16_t*>(bytes + textsOffset(count));
    table.Items = TFileIDArray::view(entries, count, mapping);
    table.setTexts(TextPool::view(texts, static_cast<std::size_t>(units), mapping));
    table.Count = count;
    table.setPathsResolved((flags & kPathsResolved) != 0);
    return true;
}

// Writes a temporary file from front to back, then its header, and commits it last. Any failure
// returns before the commit.
Status writeTableFile(const std::string& fileName, const CacheFileIdentity& identity,
                      const TFileIDs& table) {
    // The reader refuses a count that differs from the identity's, and the copying below needs
    // Count entries in Items.
    if (table.Count != identity.count || table.Items.size() < table.Count)
        return Error{kUnsupported, "the table is not the one of its cache file"};
    platform::removeAbandonedTemporaries(fileName);
    Result<platform::ReplacementFile> file =
        platform::ReplacementFile::create(fileName, fileName + ".XXXXXX");
    if (!file) return file.error();
    const int fd = file->fd();
    const std::string& temp = file->tempName();

    // Zeros hold the header's place until the sums are known. A file left at this stage has no
    // magic and would be refused.
    std::vector<unsigned char> header(kEntriesOffset, 0);
    if (Status s = platform::writeAll(fd, std::as_bytes(std::span(header)), temp); !s) return s;
    // The entries through a buffer, their padding cleared.
    constexpr std::size_t kChunk = 4096;
    std::vector<TFileID> chunk(kChunk);
    uLong entriesAdler = adlerOf(nullptr, 0);
    for (std::uint32_t first = 0; first < table.Count; first += kChunk) {
        // A count of 10000 is written as 4096, 4096 and 1808 entries.
        const std::size_t n = std::min<std::size_t>(kChunk, table.Count - first);
        std::memcpy(static_cast<void*>(chunk.data()), &table.Items[first], n * sizeof(TFileID));
        auto* const raw = reinterpret_cast<unsigned char*>(chunk.data());
        for (std::size_t i = 0; i < n; ++i) {
            // Cleared in the copy, which leaves the table untouched, and before the sum is taken,
            // because the reader sums the bytes as they stand in the file.
            std::memset(raw + i * sizeof(TFileID) + kPadding, 0, kPaddingBytes);
        }
        entriesAdler = adlerOf(raw, n * sizeof(TFileID), entriesAdler);
        if (Status s =
                platform::writeAll(fd, std::as_bytes(std::span(raw, n * sizeof(TFileID))), temp);
            !s) {
            return s;
        }
    }
    const std::uint64_t written = kEntriesOffset + std::uint64_t{table.Count} * sizeof(TFileID);
    // Fills up to the next boundary: entries of 5000 bytes end at 9096, so 3192 zeros lead to
    // 12288. The gap is empty when the entries end on a boundary.
    const std::vector<unsigned char> gap(textsOffset(table.Count) - written, 0);
    if (Status s = platform::writeAll(fd, std::as_bytes(std::span(gap)), temp); !s) return s;
    const TextPool& pool = table.texts();
    const auto poolBytes = std::as_bytes(std::span(pool.data(), pool.size()));
    if (Status s = platform::writeAll(fd, poolBytes, temp); !s) return s;

    std::memcpy(header.data(), kMagic, sizeof kMagic);
    put(header.data(), kLayout, entryLayout());
    put(header.data(), kEntryBytes, static_cast<std::uint32_t>(sizeof(TFileID)));
    put(header.data(), kCacheBytes, identity.file.fileBytes);
    put(header.data(), kCacheModified, identity.file.modifiedNs);
    put(header.data(), kCacheInode, identity.file.inode);
    put(header.data(), kCacheAdler, identity.file.adler);
    put(header.data(), kCacheCount, identity.count);
    put(header.data(), kCount, table.Count);
    put(header.data(), kFlags, table.pathsResolved() ? kPathsResolved : 0u);
    put(header.data(), kTextUnits, static_cast<std::uint64_t>(pool.size()));
    put(header.data(), kEntriesAdler, static_cast<std::uint32_t>(entriesAdler));
    put(header.data(), kTextsAdler,
        adlerOf(reinterpret_cast<const unsigned char*>(poolBytes.data()), poolBytes.size()));
    // Last of all, since it sums the fields put above.
    put(header.data(), kHeaderAdler, headerAdler(header.data()));
    // The writes so far have moved the position to the end. Only the 76 used bytes are written
    // again; the rest of the section is already zero.
    if (::lseek(fd, 0, SEEK_SET) != 0) return systemError(errno, "cannot write " + temp);
    if (Status s =
            platform::writeAll(fd, std::as_bytes(std::span(header).first(kHeaderUsed)), temp);
        !s) {
        return s;
    }
    if (Status s = file->finish(true); !s) return s;
    return file->commit();
}

}  // namespace bf
