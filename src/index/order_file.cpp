/*
 * Saves the five sort orders of an index next to its cache file and loads them back, so that an
 * unchanged table need not be sorted again. stampCacheFile ties the cache file on disk to the
 * table in memory, and that stamp goes into the header when orders are written and is compared
 * when they are read. Reading narrows step by step: file size, fixed header, header sum, stamp,
 * exact length, then each wanted order's own sum and values. A failed check yields fewer orders,
 * not an error, while writing reports a Status. The index must already hold its table before
 * orders are read into it.
 */
#include "index/order_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "index/cache_file_facts.h"
#include "index/cache_layout.h"
#include "platform/disk_field.h"
#include "platform/file_io.h"

namespace bf {

namespace {

using platform::Field;

// Eight characters with no terminating zero, so sizeof kMagic is exactly the space in front of
// kVersion.
constexpr char kMagic[8] = {'B', 'F', 'O', 'R', 'D', 'E', 'R', 'S'};
// The reader turns down any other number, so a change to the offsets below or to the sequence of
// the orders needs a new one; old files then simply count as absent.
constexpr std::uint32_t kLayoutVersion = 1;
constexpr Field<std::uint32_t> kVersion{8};
constexpr Field<std::uint32_t> kFiles{12};
constexpr Field<std::uint64_t> kCacheBytes{16};
constexpr Field<std::int64_t> kCacheModified{24};
constexpr Field<std::uint32_t> kCacheAdler{32};
constexpr Field<std::uint32_t> kCount{36};
constexpr Field<std::uint64_t> kBodyBytes{40};
constexpr Field<std::uint32_t> kCollationLength{48};
constexpr Field<std::uint32_t> kNameLength{52};
constexpr std::size_t kOrderAdlers = 56;  // five u32
constexpr Field<std::uint32_t> kHeaderAdler{76};
// Lies behind the header's own sum, which is why headerAdler has to add up two separate stretches.
constexpr Field<std::uint64_t> kCacheInode{80};
constexpr std::size_t kFixedBytes = 88;
// An identity is a few short words; a longer one is no identity of ours.
constexpr std::uint32_t kMostCollationBytes = 1024;
constexpr std::size_t kOrders = 5;

template <typename T>
constexpr std::size_t endOf(Field<T> field) {
    return field.offset + sizeof(T);
}

// Order 0 (name) has its sum at 56, order 4 (read) at 56 + 16 = 72, which ends right where
// kHeaderAdler begins.
constexpr Field<std::uint32_t> orderAdlerField(std::size_t order) {
    return {kOrderAdlers + 4 * order};
}

// Rounds up to a multiple of four so that the u32 orders start aligned in the file. A collation of
// 17 bytes gives (88 + 17 + 3) / 4 * 4 = 108, and an empty one gives 88.
std::size_t headerBytes(std::size_t collationBytes) {
    return (kFixedBytes + collationBytes + 3) / 4 * 4;
}

// The orders in the order they lie in the file.
std::array<TCardinalArray*, kOrders> ordersOf(FileIndex& index) {
    // The position here is also the index of the order's sum in the header. The name order has to
    // stay first: its length may differ from the others, and the reader treats positions 1 to 4 as
    // the numeric orders.
    return {&index.NameOrder, &index.SizeOrder, &index.CreatedOrder, &index.AlteredOrder,
            &index.ReadOrder};
}
std::array<const TCardinalArray*, kOrders> ordersOf(const FileIndex& index) {
    return {&index.NameOrder, &index.SizeOrder, &index.CreatedOrder, &index.AlteredOrder,
            &index.ReadOrder};
}

std::uint32_t adlerOf(std::span<const std::byte> bytes) {
    // adler32_z takes a size_t length, where adler32 takes a 32-bit one that a very large order
    // would overflow. The inner call supplies zlib's starting value.
    return static_cast<std::uint32_t>(adler32_z(
        adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t adlerOf(const TCardinalArray& order) {
    return adlerOf(std::as_bytes(std::span(order)));
}

// T is deduced from both the field and the value, so a value of another width does not compile;
// hence the casts at some calls. There is no bounds check: the buffer must already reach past the
// field.
template <typename T>
void put(std::vector<std::byte>& out, Field<T> field, T value) {
    std::memcpy(out.data() + field.offset, &value, sizeof value);
}

template <typename T>
T get(std::span<const std::byte> in, Field<T> field) {
    return platform::readField(in, field).value_or(T{});
}

// The sum of the header but for the field that holds it.
std::uint32_t headerAdler(std::span<const std::byte> header) {
    const std::uint32_t adler = adlerOf(header.first(kHeaderAdler.offset));
    const std::size_t rest = endOf(kHeaderAdler);
    return static_cast<std::uint32_t>(adler32_z(
        adler, reinterpret_cast<const Bytef*>(header.data() + rest), header.size() - rest));
}

std::vector<std::byte> headerOf(const CacheFileStamp& stamp, const std::string& collation,
                                const FileIndex& index) {
    // The vector starts out zeroed, which supplies the padding after the collation; those zeros
    // are covered by the header sum too.
    std::vector<std::byte> header(headerBytes(collation.size()));
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    put(header, kVersion, kLayoutVersion);
    put(header, kCacheBytes, stamp.file.fileBytes);
    put(header, kCacheModified, stamp.file.modifiedNs);
    put(header, kCacheInode, stamp.file.inode);
    put(header, kCacheAdler, stamp.file.adler);
    put(header, kCount, stamp.count);
    put(header, kFiles, stamp.files);
    put(header, kBodyBytes, stamp.bodyBytes);
    put(header, kCollationLength, static_cast<std::uint32_t>(collation.size()));
    put(header, kNameLength, static_cast<std::uint32_t>(index.NameOrder.size()));
    const auto orders = ordersOf(index);
    for (std::size_t k = 0; k < kOrders; ++k) put(header, orderAdlerField(k), adlerOf(*orders[k]));
    std::memcpy(header.data() + kFixedBytes, collation.data(), collation.size());
    // Has to come last, since the sum covers every field, the order sums and the collation set
    // above.
    put(header, kHeaderAdler, headerAdler(header));
    return header;
}

// Every table index once: what a sort of the whole table gives. `seen` is the caller's, so
// that the orders of one file share it.
bool isPermutation(const TCardinalArray& order, std::uint32_t count, std::vector<bool>& seen) {
    // With exactly count values, all below count and none repeated, no index can be missing. For a
    // count of 3, {2, 0, 1} passes, {2, 0, 2} fails at the second 2, and {0, 1, 3} fails because 3
    // is out of range.
    if (order.size() != count) return false;
    seen.assign(count, false);
    for (const std::uint32_t e : order) {
        if (e >= count || seen[e]) return false;
        seen[e] = true;
    }
    return true;
}

// Entries of the table. The merge may list one record for two base records of a damaged table
// (they share a stand-in), so the entries need not differ; their number is the stamp's.
bool isMergedNameOrder(const TCardinalArray& order, std::uint32_t count) {
    return std::all_of(order.begin(), order.end(), [count](std::uint32_t e) { return e < count; });
}

// Order `k`, `count` entries at `offset`, into `out` when its sum is right (else `out` is left
// holding what was read). Read straight into the order: no second copy of it is held, even
// for a moment.
bool takeOrder(int fd, const std::string& fileName, std::span<const std::byte> header,
               std::size_t k, std::uint64_t offset, std::uint32_t count, TCardinalArray& out) {
    out.resize(count);
    const std::span<std::uint32_t> values(out.data(), count);
    return platform::completePread(fd, std::as_writable_bytes(values), offset, fileName) &&
           adlerOf(std::as_bytes(values)) == get(header, orderAdlerField(k));
}

}  // namespace

std::optional<CacheFileStamp> stampCacheFile(const std::string& cacheFileName,
                                             const TFileIDs& table) {
    const platform::UniqueFd fd(::open(cacheFileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    const std::optional<CacheFileFacts> facts = readCacheFileFacts(fd.get(), cacheFileName);
    if (!facts) return std::nullopt;
    // The file facts come from disk but the counts from the table in memory, so the caller must
    // pass the table that belongs to this very file.
    CacheFileStamp stamp;
    stamp.file = *facts;
    stamp.count = table.Count;
    stamp.bodyBytes = cache::kCountBytes;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        stamp.files += e.FileRef == e.BaseRef ? 1 : 0;
        stamp.bodyBytes += cache::entryBytes(e.Name.length, table.fullPathLength(i));
    }
    return stamp;
}

std::string orderFileName(const std::string& cacheFileName) {
    return cacheFileName + ".orders";
}

OrdersRead readOrderFile(const std::string& fileName, const CacheFileStamp& stamp,
                         const std::string& collation, FileIndex& index, IndexOrders wanted) {
    const platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);

    // The collation's length is known only after the fixed part is read. It is used before the
    // header sum can be checked, so it is bounded by itself first; the header buffer thus never
    // exceeds 1112 bytes.
    std::vector<std::byte> header(kFixedBytes);
    if (fileBytes < kFixedBytes || !platform::completePread(fd.get(), header, 0, fileName))
        return {};
    const std::uint32_t collationBytes = get(header, kCollationLength);
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0 ||
        get(header, kVersion) != kLayoutVersion || collationBytes > kMostCollationBytes ||
        fileBytes < headerBytes(collationBytes)) {
        return {};
    }
    header.resize(headerBytes(collationBytes));
    if (!platform::completePread(fd.get(), std::span(header).subspan(kFixedBytes), kFixedBytes,
                                 fileName) ||
        headerAdler(header) != get(header, kHeaderAdler)) {
        return {};
    }
    CacheFileStamp stored;
    stored.file.fileBytes = get(header, kCacheBytes);
    stored.file.modifiedNs = get(header, kCacheModified);
    stored.file.inode = get(header, kCacheInode);
    stored.file.adler = get(header, kCacheAdler);
    stored.count = get(header, kCount);
    stored.files = get(header, kFiles);
    stored.bodyBytes = get(header, kBodyBytes);
    const std::uint32_t count = index.FileIDs.Count;
    const std::uint32_t nameLength = get(header, kNameLength);
    // The length must match exactly, and is computed in 64 bits so that a large count cannot wrap.
    // With a 108-byte header, 8 names and 10 entries it is 108 + 4 * (8 + 40) = 300. Passing this
    // also bounds the buffers allocated for the orders below by the real size of the file.
    if (stored != stamp || stamp.count != count || nameLength > count ||
        fileBytes != header.size() + 4 * (std::uint64_t{nameLength} + 4 * std::uint64_t{count})) {
        return {};
    }

    OrdersRead read;
    const auto orders = ordersOf(index);
    // The numeric orders start behind the name order whether or not that one is wanted: in the
    // example above at 140, 180, 220 and 260.
    std::uint64_t offset = header.size() + 4 * std::uint64_t{nameLength};
    // The numeric orders are taken together or not at all: a build fills all five.
    std::array<TCardinalArray, kOrders - 1> numeric;
    std::vector<bool> seen;
    bool numericOk = wanted.has(IndexOrder::Size) || wanted.has(IndexOrder::Created) ||
                     wanted.has(IndexOrder::Altered) || wanted.has(IndexOrder::Read);
    for (std::size_t k = 1; k < kOrders && numericOk; ++k, offset += 4 * std::uint64_t{count}) {
        numericOk = takeOrder(fd.get(), fileName, header, k, offset, count, numeric[k - 1]) &&
                    isPermutation(numeric[k - 1], count, seen);
    }
    seen = {};
    if (numericOk) {
        // The orders are moved into the index only after all four have passed, so a bad last one
        // leaves the index untouched.
        for (std::size_t k = 1; k < kOrders; ++k) *orders[k] = std::move(numeric[k - 1]);
        read.numeric = true;
    }
    const std::string_view storedCollation(
        reinterpret_cast<const char*>(header.data() + kFixedBytes), collationBytes);
    TCardinalArray name;
    // The cheap comparisons come first, so a name order of another collation is not even read. A
    // failure here does not take back the numeric orders, which do not depend on the locale.
    if (wanted.has(IndexOrder::Name) && storedCollation == collation && nameLength == stamp.files &&
        takeOrder(fd.get(), fileName, header, 0, header.size(), nameLength, name) &&
        isMergedNameOrder(name, count)) {
        index.NameOrder = std::move(name);
        read.name = true;
    }
    return read;
}

Status writeOrderFile(const std::string& fileName, const CacheFileStamp& stamp,
                      const std::string& collation, const FileIndex& index) {
    // The reader refuses a longer collation, so such a file would be written for nothing.
    if (collation.size() > kMostCollationBytes)
        return Error{kUnsupported, "the collation of " + fileName + " has too long a name"};
    platform::removeAbandonedTemporaries(fileName);
    Result<platform::ReplacementFile> file =
        platform::ReplacementFile::create(fileName, fileName + ".XXXXXX");
    if (!file) return file.error();
    if (Status s =
            platform::writeAll(file->fd(), headerOf(stamp, collation, index), file->tempName());
        !s) {
        return s;
    }
    // Written unpadded, straight after the header and in the sequence of ordersOf, which is where
    // the reader computes their offsets. Lengths are not compared with the stamp here: the orders
    // must be filled and belong to the stamped table, or the reader will turn them down.
    for (const TCardinalArray* order : ordersOf(index)) {
        if (Status s =
                platform::writeAll(file->fd(), std::as_bytes(std::span(*order)), file->tempName());
            !s) {
            return s;
        }
    }
    if (Status s = file->finish(true); !s) return s;
    return file->commit();
}

}  // namespace bf
