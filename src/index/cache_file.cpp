#include "index/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/complete_pread.h"

namespace bf {

namespace {

constexpr std::size_t kFixedEntryBytes = 78;  // the numbers of one entry, up to Name's length
constexpr std::size_t kMinEntryBytes = kFixedEntryBytes + 4 + 4;
// The file is read, and inflated, in blocks of this size.
constexpr std::size_t kChunk = std::size_t{256} << 10;
// Deflate looks back at most this far; a piece's dictionary is this much of the body before it.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
static_assert(kCachePieceBytes > kWindowBytes + 4);
// No deflate data inflates to more than this many bytes per byte: a 258-byte match in two bits.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// What inflate may hold back from one output block to the next (a match under way).
constexpr std::uint64_t kInflateSlack = 64 << 10;

Error corrupt(const std::string& fileName, const std::string& what) {
    return Error{kCorrupt, "the cache file " + fileName + " is damaged: " + what};
}

Status report(Status status, platform::MessageSink* messages) {
    if (!status && messages != nullptr) {
        messages->showMessage(status.error().message, kCacheErrorCaption);
    }
    return status;
}

// Threads that deflate pieces: one per core, at most four, each holding a few pieces' buffers.
unsigned deflateThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Closes a descriptor at the end of a scope unless it was released.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

Status writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return systemError(errno, "cannot write " + name);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

template <typename T>
void storeLe(unsigned char* at, T value) {
    static_assert(std::is_integral_v<T>);
    std::memcpy(at, &value, sizeof(T));  // little-endian, as the host is
}

template <typename T>
T loadLe(const unsigned char* at) {
    static_assert(std::is_integral_v<T>);
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// ---- Saving ----

std::uint64_t entryBytes(const TFileIDs& table, std::uint32_t i) {
    return kMinEntryBytes +
           2 * (std::uint64_t{table.Items[i].Name.length} + table.fullPathLength(i));
}

// Where the serialisation of one piece begins: the entry that holds the first byte of the
// piece's dictionary, and that entry's offset in the body. Offset 0 stands for the count, which
// entry 0 follows.
struct PieceStart {
    std::uint32_t entry = 0;
    std::uint64_t offset = 0;
};

struct BodyLayout {
    std::uint64_t size = 0;
    std::vector<PieceStart> starts;  // one per piece
};

// One pass over the entry lengths; the bytes themselves are made later, piece by piece.
BodyLayout layoutOf(const TFileIDs& table) {
    BodyLayout layout;
    layout.starts.push_back({0, 0});
    std::uint64_t offset = 4;
    std::uint64_t target = kCachePieceBytes - kWindowBytes;  // where piece 1's dictionary begins
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const std::uint64_t size = entryBytes(table, i);
        for (; target < offset + size; target += kCachePieceBytes)
            layout.starts.push_back({i, offset});
        offset += size;
    }
    layout.size = offset;
    // Dictionary starts past the beginning of the last piece belong to no piece.
    layout.starts.resize(
        std::max<std::uint64_t>(1, (offset + kCachePieceBytes - 1) / kCachePieceBytes));
    return layout;
}

// Copies the bytes that fall into the body range [begin, end) to `out` (which stands for
// `begin`), while the body is produced in order from some offset at or before `begin`.
class RangeWriter {
public:
    RangeWriter(unsigned char* out, std::uint64_t begin, std::uint64_t end, std::uint64_t at)
        : m_out(out), m_begin(begin), m_end(end), m_pos(at) {}
    std::uint64_t position() const { return m_pos; }

    void put(const void* source, std::size_t size) {
        const std::uint64_t from = m_pos;
        m_pos += size;
        if (from >= m_begin && m_pos <= m_end) {
            std::memcpy(m_out + (from - m_begin), source, size);
            return;
        }
        const std::uint64_t low = std::max(from, m_begin);
        const std::uint64_t high = std::min(m_pos, m_end);
        if (low < high) {
            std::memcpy(m_out + (low - m_begin),
                        static_cast<const unsigned char*>(source) + (low - from), high - low);
        }
    }

private:
    unsigned char* m_out;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::uint64_t m_pos;
};

// Serialises the body range [begin, end) into `out`, starting from `start`.
void serialise(const TFileIDs& table, PieceStart start, std::uint64_t begin, std::uint64_t end,
               unsigned char* out) {
    RangeWriter w(out, begin, end, start.offset);
    unsigned char fixed[kFixedEntryBytes + 4];
    if (start.offset == 0) {
        storeLe(fixed, table.Count);
        w.put(fixed, 4);
    }
    for (std::uint32_t i = start.entry; w.position() < end; ++i) {
        const TFileID& e = table.Items[i];
        storeLe(fixed + 0, e.FileRef);
        storeLe(fixed + 8, e.BaseRef);
        storeLe(fixed + 16, e.ParentRef);
        storeLe(fixed + 24, e.Kind);
        storeLe(fixed + 25, e.Attributes);
        storeLe(fixed + 29, e.Size);
        storeLe(fixed + 37, e.AllocatedSize);
        storeLe(fixed + 45, e.Reserved);
        storeLe(fixed + 53, e.Created);
        storeLe(fixed + 61, e.Altered);
        storeLe(fixed + 69, e.Read);
        storeLe(fixed + 77, e.Tag);
        const std::u16string_view name = table.name(i);
        const std::u16string_view part = table.parentPath(i);
        storeLe(fixed + 78, static_cast<std::uint32_t>(name.size()));
        w.put(fixed, sizeof fixed);
        // UTF-16LE is how char16_t lies in memory here.
        w.put(name.data(), name.size() * 2);
        unsigned char length[4];
        storeLe(length, static_cast<std::uint32_t>(table.fullPathLength(i)));
        w.put(length, 4);
        if (table.pathsResolved()) {
            w.put(part.data(), part.size() * 2);
            w.put(name.data(), name.size() * 2);
        }
    }
}

// One piece of the stream: its body bytes (after up to kWindowBytes of dictionary), then its
// raw deflate data and the Adler-32 of its own bytes.
struct Piece {
    std::unique_ptr<unsigned char[]> body{new unsigned char[kWindowBytes + kCachePieceBytes]};
    std::vector<unsigned char> packed;
    std::size_t packedSize = 0;
    std::size_t size = 0;
    uLong adler = 0;
    Status status;
    bool ready = false;  // guarded by the save's mutex
};

// A raw deflate stream at level 6, 15-bit window, memory level 8, default strategy, reset for
// every piece.
class PieceDeflater {
public:
    PieceDeflater() {
        m_ok = deflateInit2(&m_stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~PieceDeflater() {
        if (m_ok) deflateEnd(&m_stream);
    }
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    bool ok() const { return m_ok; }

    // Deflates the `size` bytes at `in`, preceded in the body by `windowSize` bytes that the
    // data may refer back to. The last piece ends the stream; the others end on a byte boundary
    // with an empty stored block, so that the next piece's data can follow them.
    bool compress(const unsigned char* in, std::size_t windowSize, std::size_t size, bool last,
                  Piece& out) {
        if (deflateReset(&m_stream) != Z_OK) return false;
        if (windowSize > 0 && deflateSetDictionary(&m_stream, in - windowSize,
                                                   static_cast<uInt>(windowSize)) != Z_OK) {
            return false;
        }
        const std::size_t room = deflateBound(&m_stream, static_cast<uLong>(size)) + 64;
        if (out.packed.size() < room) out.packed.resize(room);
        // zlib takes a non-const pointer but does not write through next_in.
        m_stream.next_in = const_cast<unsigned char*>(in);
        m_stream.avail_in = static_cast<uInt>(size);
        m_stream.next_out = out.packed.data();
        m_stream.avail_out = static_cast<uInt>(out.packed.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int rc = deflate(&m_stream, flush);
            if (rc == Z_STREAM_ERROR) return false;
            if (last ? rc == Z_STREAM_END : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                break;
            const std::size_t used = out.packed.size() - m_stream.avail_out;
            out.packed.resize(out.packed.size() * 2);
            m_stream.next_out = out.packed.data() + used;
            m_stream.avail_out = static_cast<uInt>(out.packed.size() - used);
        }
        out.packedSize = out.packed.size() - m_stream.avail_out;
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// Serialises and deflates piece k into `out`.
void makePiece(const TFileIDs& table, const BodyLayout& layout, std::size_t k,
               PieceDeflater& deflater, Piece& out, const std::string& name) {
    const std::uint64_t begin = std::uint64_t{k} * kCachePieceBytes;
    const std::uint64_t end = std::min(layout.size, begin + kCachePieceBytes);
    const std::size_t window = k == 0 ? 0 : kWindowBytes;
    serialise(table, layout.starts[k], begin - window, end, out.body.get());
    out.size = static_cast<std::size_t>(end - begin);
    const unsigned char* own = out.body.get() + window;
    out.adler = adler32(adler32(0, nullptr, 0), own, static_cast<uInt>(out.size));
    const bool last = k + 1 == layout.starts.size();
    out.status = deflater.ok() && deflater.compress(own, window, out.size, last, out)
                     ? Status{}
                     : Status{Error{kCorrupt, "cannot compress " + name}};
}

// Writes the pieces in order while up to deflateThreads() threads make them. A piece may be made
// only once the piece kSlots before it has been written, which bounds the memory held to
// kSlots pieces whatever the size of the table.
class PieceWriter {
public:
    PieceWriter(const TFileIDs& table, const BodyLayout& layout, int fd, const std::string& name)
        : m_table(table), m_layout(layout), m_fd(fd), m_name(name) {}

    Status run(uLong& adler) {
        const std::size_t pieces = m_layout.starts.size();
        const unsigned threads =
            static_cast<unsigned>(std::min<std::size_t>(deflateThreads(), pieces));
        std::vector<std::thread> workers;
        if (threads > 1) {
            m_slots.resize(2 * threads + 2);
            try {
                for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads than hoped: those that started make every piece.
            }
        }
        if (workers.empty()) return runAlone(adler);
        Status status;
        for (std::size_t k = 0; k < pieces && status; ++k) {
            Piece& piece = m_slots[k % m_slots.size()];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return piece.ready; });
            }
            status = piece.status;
            if (status) status = writeAll(m_fd, piece.packed.data(), piece.packedSize, m_name);
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.size));
            {
                std::lock_guard lock(m_mutex);
                piece.ready = false;
                ++m_written;
                if (!status) m_stop = true;
            }
            m_changed.notify_all();
        }
        for (std::thread& worker : workers) worker.join();
        return status;
    }

private:
    Status runAlone(uLong& adler) {
        PieceDeflater deflater;
        Piece piece;
        for (std::size_t k = 0; k < m_layout.starts.size(); ++k) {
            makePiece(m_table, m_layout, k, deflater, piece, m_name);
            if (!piece.status) return piece.status;
            if (Status s = writeAll(m_fd, piece.packed.data(), piece.packedSize, m_name); !s)
                return s;
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.size));
        }
        return {};
    }

    void work() {
        PieceDeflater deflater;
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stop || m_next >= m_layout.starts.size() ||
                           m_next < m_written + m_slots.size();
                });
                if (m_stop || m_next >= m_layout.starts.size()) return;
                k = m_next++;
            }
            Piece& piece = m_slots[k % m_slots.size()];
            makePiece(m_table, m_layout, k, deflater, piece, m_name);
            {
                std::lock_guard lock(m_mutex);
                piece.ready = true;
            }
            m_changed.notify_all();
        }
    }

    const TFileIDs& m_table;
    const BodyLayout& m_layout;
    int m_fd;
    const std::string& m_name;
    std::vector<Piece> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;     // the next piece to make
    std::size_t m_written = 0;  // pieces written so far
    bool m_stop = false;
};

// The zlib stream of the table: header, the pieces, the Adler-32 of the body.
Status writeStream(const TFileIDs& table, int fd, const std::string& name) {
    const BodyLayout layout = layoutOf(table);
    const unsigned char header[2] = {0x78, 0x9C};  // deflate, 32 KiB window, level 6
    if (Status s = writeAll(fd, header, 2, name); !s) return s;
    uLong adler = adler32(0, nullptr, 0);
    if (Status s = PieceWriter(table, layout, fd, name).run(adler); !s) return s;
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
        static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
    return writeAll(fd, trailer, 4, name);
}

// ---- Loading ----

// A fast 64-bit hash of a stretch of bytes; equal hashes are confirmed against the text.
std::uint64_t hashBytes(const unsigned char* p, std::size_t size) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = size * kMul;
    auto mix = [&](std::uint64_t word) {
        h = (h ^ word) * kMul;
        h ^= h >> 29;
    };
    for (; size >= 8; p += 8, size -= 8) mix(loadLe<std::uint64_t>(p));
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    mix(tail ^ (std::uint64_t{size} << 56));
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

// The parent parts already in the table's pool, found by a hash of their text, so that each
// folder's path is pooled once. Entries of one folder tend to follow each other, so the part of
// the previous entry is tried before any hashing.
class ParentParts {
public:
    // The pooled copy of the `length` UTF-16 units at `units`, stored now if it is new. False
    // when the pool is full.
    bool find(TFileIDs& table, const unsigned char* units, std::uint32_t length, TextRef& ref) {
        if (length == 0) {
            ref = TextRef{};
            return true;
        }
        if (sameText(table, m_previous, units, length)) {
            ref = m_previous;
            return true;
        }
        const std::uint64_t hash = hashBytes(units, std::size_t{length} * 2);
        if (2 * (m_used + 1) > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        for (; m_slots[i].ref.length != 0; i = (i + 1) & mask) {
            if (m_slots[i].hash == hash && sameText(table, m_slots[i].ref, units, length)) {
                ref = m_previous = m_slots[i].ref;
                return true;
            }
        }
        // The bytes lie at an even offset of an aligned buffer: they are char16_t units.
        if (!table.storeText({reinterpret_cast<const char16_t*>(units), length}, ref)) return false;
        m_slots[i] = {hash, ref};
        ++m_used;
        m_previous = ref;
        return true;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        TextRef ref;  // length 0: a free slot (empty parts are never looked up)
    };

    static bool sameText(const TFileIDs& table, TextRef ref, const unsigned char* units,
                         std::uint32_t length) {
        return ref.length == length &&
               std::memcmp(table.text(ref).data(), units, std::size_t{length} * 2) == 0;
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.ref.length == 0) continue;
            std::size_t i = slot.hash & mask;
            while (m_slots[i].ref.length != 0) i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
    TextRef m_previous;
};

// Parses the body as it arrives, block after block, into `table` (empty on entry). A record
// (the count, or one entry) that runs across the end of a block is gathered in a carry buffer
// that grows only with bytes that have arrived.
class TableParser {
public:
    TableParser(TFileIDs& table, const std::string& name) : m_table(table), m_name(name) {}

    // `inputLeft`: compressed bytes not yet inflated once this block was made.
    Status feed(const unsigned char* data, std::size_t size, std::uint64_t inputLeft) {
        m_inputLeft = inputLeft;
        std::size_t pos = 0;
        if (!m_carry.empty()) {
            for (;;) {
                const std::uint64_t need = needed(m_carry.data(), m_carry.size());
                if (m_carry.size() >= need) break;
                if (need - m_carry.size() > mostRemaining(size - pos)) {
                    return cutShort(m_carry.data(), m_carry.size());
                }
                const std::size_t take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(need - m_carry.size(), size - pos));
                m_carry.insert(m_carry.end(), data + pos, data + pos + take);
                pos += take;
                if (pos == size && m_carry.size() < need) return {};
            }
            if (Status s = parseRecord(m_carry.data(), size - pos); !s) return s;
            m_carry.clear();
        }
        while (pos < size) {
            const std::size_t have = size - pos;
            const std::uint64_t need = needed(data + pos, have);
            if (need > have) {
                if (need - have > mostRemaining(0)) return cutShort(data + pos, have);
                m_carry.assign(data + pos, data + size);
                return {};
            }
            if (Status s = parseRecord(data + pos, have - need); !s) return s;
            pos += static_cast<std::size_t>(need);
        }
        return {};
    }

    // At the end of the stream.
    Status finish() {
        if (!m_haveCount) {
            // A body of zero bytes is an empty table; a shorter one than its count holds none.
            if (m_carry.empty()) return {};
            return corrupt(m_name, "the entry count is cut short");
        }
        if (!m_carry.empty()) return cutShort(m_carry.data(), m_carry.size());
        if (m_parsed < m_count) return corrupt(m_name, entry(m_parsed) + " is cut short");
        if (m_withPath > 0 && m_withoutPath > 0) {
            return corrupt(m_name, "some entries have paths and some do not");
        }
        m_table.Count = m_count;
        m_table.setPathsResolved(m_withoutPath == 0);
        return {};
    }

private:
    static std::string entry(std::uint32_t i) { return "entry " + std::to_string(i); }

    // The most body bytes that can follow the `inBlock` bytes still unread in this block.
    std::uint64_t mostRemaining(std::uint64_t inBlock) const {
        return inBlock + m_inputLeft * kMaxInflateRatio + kInflateSlack;
    }

    // The bytes that the record at `p`, of which `have` are at hand, takes in all, as far as the
    // lengths at hand tell; a count or length may make it more than the body can hold.
    std::uint64_t needed(const unsigned char* p, std::size_t have) const {
        if (!m_haveCount) return 4;
        if (m_parsed == m_count) return 0;  // past the last entry: parseRecord reports it
        if (have < kFixedEntryBytes + 4) return kFixedEntryBytes + 4;
        const std::uint64_t afterName =
            kMinEntryBytes + 2 * std::uint64_t{loadLe<std::uint32_t>(p + 78)};
        if (have < afterName) return afterName;
        return afterName + 2 * std::uint64_t{loadLe<std::uint32_t>(p + afterName - 4)};
    }

    Error cutShort(const unsigned char* p, std::size_t have) const {
        if (!m_haveCount) return corrupt(m_name, "the entry count is cut short");
        if (have >= kFixedEntryBytes + 4) {
            const std::uint64_t afterName =
                kMinEntryBytes + 2 * std::uint64_t{loadLe<std::uint32_t>(p + 78)};
            if (have < afterName && afterName - have > 4) {
                return corrupt(m_name, entry(m_parsed) + ": its name runs past the end");
            }
            if (have >= afterName) {
                return corrupt(m_name, entry(m_parsed) + ": its path runs past the end");
            }
        }
        return corrupt(m_name, entry(m_parsed) + " is cut short");
    }

    // Parses the complete record at `p`; `after` body bytes of the block follow it.
    Status parseRecord(const unsigned char* p, std::size_t after) {
        if (!m_haveCount) {
            m_haveCount = true;
            m_count = loadLe<std::uint32_t>(p);
            const std::uint64_t most = mostRemaining(after);
            if (m_count > most / kMinEntryBytes) {
                return corrupt(m_name, std::to_string(m_count) +
                                           " entries announced, but at most " +
                                           std::to_string(most) + " bytes can follow");
            }
            reserve();
            return {};
        }
        if (m_parsed == m_count) return corrupt(m_name, "bytes after the last entry");
        TFileID e;
        e.FileRef = loadLe<std::int64_t>(p + 0);
        e.BaseRef = loadLe<std::int64_t>(p + 8);
        e.ParentRef = loadLe<std::int64_t>(p + 16);
        e.Kind = p[24];
        e.Attributes = loadLe<std::uint32_t>(p + 25);
        e.Size = loadLe<std::int64_t>(p + 29);
        e.AllocatedSize = loadLe<std::int64_t>(p + 37);
        e.Reserved = loadLe<std::int64_t>(p + 45);
        e.Created = loadLe<std::uint64_t>(p + 53);
        e.Altered = loadLe<std::uint64_t>(p + 61);
        e.Read = loadLe<std::uint64_t>(p + 69);
        e.Tag = p[77];
        const std::uint32_t n = loadLe<std::uint32_t>(p + 78);
        const unsigned char* name = p + 82;
        const std::uint32_t m = loadLe<std::uint32_t>(name + 2 * std::size_t{n});
        const unsigned char* path = name + 2 * std::size_t{n} + 4;
        // Records start at even offsets of aligned buffers, so their text is char16_t units.
        if (!m_table.storeText({reinterpret_cast<const char16_t*>(name), n}, e.Name)) {
            return corrupt(m_name, "too much text");
        }
        if (m == 0) {
            if (n > 0) ++m_withoutPath;  // a name but no path: saved before its paths were set
        } else {
            ++m_withPath;
            // The path must end with the name: the parent part is what comes before it.
            if (m < n ||
                std::memcmp(path + 2 * std::size_t{m - n}, name, 2 * std::size_t{n}) != 0) {
                return corrupt(m_name, entry(m_parsed) + ": its path does not end with its name");
            }
            if (!m_parts.find(m_table, path, m - n, e.FullPath))
                return corrupt(m_name, "too much text");
        }
        m_table.Items.push_back(e);
        ++m_parsed;
        return {};
    }

    // Room for the announced entries, taken once so that the table is not moved while it fills
    // (only address space: pages are touched as entries arrive). A count that this machine
    // cannot even reserve leaves the table to grow as entries really arrive.
    void reserve() {
        // Names and one path per folder take about 25 units per entry on a system volume.
        constexpr std::uint64_t kUnitsPerEntry = 64;
        try {
            m_table.reserve(m_count, std::uint64_t{m_count} * kUnitsPerEntry);
        } catch (const std::bad_alloc&) {
        }
    }

    TFileIDs& m_table;
    const std::string& m_name;
    ParentParts m_parts;
    std::vector<unsigned char> m_carry;
    std::uint64_t m_inputLeft = 0;
    bool m_haveCount = false;
    std::uint32_t m_count = 0;
    std::uint32_t m_parsed = 0;
    std::uint64_t m_withPath = 0;
    std::uint64_t m_withoutPath = 0;
};

// Reads the file a piece at a time and inflates it into the caller's blocks. The zlib header
// and trailer are read here and the deflate data is inflated raw: the Adler-32 of the body is
// left to the thread that parses it, which is the less busy of the two.
class FileInflater {
public:
    FileInflater(int fd, std::uint64_t fileSize, const std::string& name)
        : m_fd(fd), m_fileSize(fileSize), m_name(name) {
        m_ok = inflateInit2(&m_stream, -15) == Z_OK;
    }
    ~FileInflater() {
        if (m_ok) inflateEnd(&m_stream);
    }
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    // Compressed bytes not yet inflated.
    std::uint64_t inputLeft() const { return m_fileSize - m_read + m_stream.avail_in; }
    // The Adler-32 that the trailer gives for the body, once `next` has set `end`.
    uLong checksum() const { return m_checksum; }

    // Fills `out` with the next `capacity` bytes of the body, or fewer at its end, where `end`
    // is set. Every block but the last is filled, so blocks begin at even body offsets.
    Status next(unsigned char* out, std::size_t capacity, std::size_t& produced, bool& end) {
        if (!m_ok) return Error{kUnsupported, "cannot start inflating"};
        if (!m_headerRead) {
            if (Status s = readHeader(); !s) return s;
        }
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(capacity);
        end = false;
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0) {
                if (m_read == m_fileSize) return Error{kCorrupt, "the zlib stream is cut short"};
                if (Status s = readPiece(); !s) return s;
            }
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                end = true;
                if (Status s = readTrailer(); !s) return s;
                break;
            }
            // Z_BUF_ERROR only says that no progress was possible: more input comes above.
            if (rc == Z_BUF_ERROR && m_stream.avail_in == 0) continue;
            if (rc == Z_MEM_ERROR) return Error{kCorrupt, "out of memory while inflating"};
            if (rc != Z_OK) {
                const std::string message = m_stream.msg != nullptr ? m_stream.msg : "";
                return notZlib(message);
            }
        }
        produced = capacity - m_stream.avail_out;
        return {};
    }

private:
    static Error notZlib(const std::string& why) {
        return Error{kCorrupt,
                     why.empty() ? "not a zlib stream" : "not a zlib stream (" + why + ")"};
    }

    Status readPiece() {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m_fileSize - m_read));
        if (Status s = platform::completePread(
                m_fd, {reinterpret_cast<std::byte*>(m_input.get()), size}, m_read, m_name);
            !s) {
            return s;
        }
        m_read += size;
        m_stream.next_in = m_input.get();
        m_stream.avail_in = static_cast<uInt>(size);
        return {};
    }

    // The next `size` bytes of the file that inflate has not taken; the file must hold them.
    Status take(unsigned char* out, std::size_t size) {
        while (size > 0) {
            if (m_stream.avail_in == 0) {
                if (m_read == m_fileSize) return Error{kCorrupt, "the zlib stream is cut short"};
                if (Status s = readPiece(); !s) return s;
            }
            const std::size_t part = std::min<std::size_t>(size, m_stream.avail_in);
            std::memcpy(out, m_stream.next_in, part);
            m_stream.next_in += part;
            m_stream.avail_in -= static_cast<uInt>(part);
            out += part;
            size -= part;
        }
        return {};
    }

    // CMF and FLG: deflate with a window of at most 32 KiB, a valid check, no preset dictionary.
    Status readHeader() {
        unsigned char header[2];
        if (Status s = take(header, 2); !s) return s;
        m_headerRead = true;
        if ((header[0] & 0x0F) != 8 || (header[0] >> 4) > 7 ||
            ((header[0] << 8) | header[1]) % 31 != 0) {
            return notZlib("incorrect header check");
        }
        if ((header[1] & 0x20) != 0) return notZlib("a preset dictionary is needed");
        return {};
    }

    // The Adler-32 after the deflate data, big-endian, and nothing after it.
    Status readTrailer() {
        unsigned char trailer[4];
        if (Status s = take(trailer, 4); !s) return s;
        m_checksum = (uLong{trailer[0]} << 24) | (uLong{trailer[1]} << 16) |
                     (uLong{trailer[2]} << 8) | uLong{trailer[3]};
        if (m_stream.avail_in != 0 || m_read != m_fileSize) {
            return Error{kCorrupt, "bytes follow the end of the zlib stream"};
        }
        return {};
    }

    int m_fd;
    std::uint64_t m_fileSize;
    const std::string& m_name;
    std::unique_ptr<unsigned char[]> m_input{new unsigned char[kChunk]};
    std::uint64_t m_read = 0;
    z_stream m_stream{};
    bool m_ok = false;
    bool m_headerRead = false;
    uLong m_checksum = 0;
};

// One inflated block on its way from the inflating thread to the parser.
struct InflatedBlock {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[kChunk]};
    std::size_t size = 0;
    std::uint64_t inputLeft = 0;
    bool end = false;    // the last block: the stream ended, or failed with `status`
    uLong checksum = 0;  // at the end: the body's Adler-32 as the trailer gives it
    Status status;
};

// A ring of blocks between one inflating thread and the parsing one, so that inflating and
// parsing overlap while at most kBlocks blocks are held.
class BlockRing {
public:
    static constexpr std::size_t kBlocks = 8;

    // The producer's next free block, or nullptr once the consumer gave up.
    InflatedBlock* free() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_cancelled || m_filled < kBlocks; });
        return m_cancelled ? nullptr : &m_blocks[m_head];
    }
    void publish() {
        {
            std::lock_guard lock(m_mutex);
            m_head = (m_head + 1) % kBlocks;
            ++m_filled;
        }
        m_changed.notify_all();
    }
    InflatedBlock& full() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_filled > 0; });
        return m_blocks[m_tail];
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_tail = (m_tail + 1) % kBlocks;
            --m_filled;
        }
        m_changed.notify_all();
    }
    void cancel() {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
    }

private:
    std::array<InflatedBlock, kBlocks> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
    std::size_t m_filled = 0;
    bool m_cancelled = false;
};

void fill(FileInflater& inflater, InflatedBlock& block) {
    block.status = inflater.next(block.bytes.get(), kChunk, block.size, block.end);
    if (!block.status) block.end = true;
    block.inputLeft = inflater.inputLeft();
    block.checksum = inflater.checksum();
}

// Hands one block to the parser and adds it to the body's checksum; true when the load is
// over, with `result` set.
bool consume(const InflatedBlock& block, TableParser& parser, uLong& adler, Status& result,
             const std::string& fileName) {
    if (!block.status) {
        result = corrupt(fileName, block.status.error().message);
        return true;
    }
    adler = adler32(adler, block.bytes.get(), static_cast<uInt>(block.size));
    result = parser.feed(block.bytes.get(), block.size, block.inputLeft);
    if (result && block.end && adler != block.checksum) {
        result = corrupt(fileName, "not a zlib stream (incorrect data check)");
    }
    if (result && block.end) result = parser.finish();
    return !result || block.end;
}

Status inflateAndParse(FileInflater& inflater, TableParser& parser, std::uint64_t fileSize,
                       const std::string& fileName) {
    Status result;
    uLong adler = adler32(0, nullptr, 0);
    // A small file is inflated in a moment: no thread for it.
    if (fileSize <= kChunk || std::thread::hardware_concurrency() < 2) {
        InflatedBlock block;
        do fill(inflater, block);
        while (!consume(block, parser, adler, result, fileName));
        return result;
    }
    BlockRing ring;
    std::thread producer;
    try {
        producer = std::thread([&] {
            for (InflatedBlock* block = ring.free(); block != nullptr; block = ring.free()) {
                fill(inflater, *block);
                const bool end = block->end;
                ring.publish();
                if (end) return;
            }
        });
    } catch (const std::system_error&) {
        return inflateAndParse(inflater, parser, 0, fileName);  // no thread to be had
    }
    for (bool over = false; !over;) {
        over = consume(ring.full(), parser, adler, result, fileName);
        ring.release();
    }
    ring.cancel();
    producer.join();
    return result;
}

Status loadInto(TFileIDs& table, const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno, "cannot open " + fileName);
    FdGuard guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return systemError(errno, "cannot read " + fileName);
    if (!S_ISREG(info.st_mode)) return Error{kUnsupported, fileName + " is not a file"};
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    // Even an empty table is a stream of a few bytes, and a save replaces the file only once
    // it is complete: an empty file was cut short outside this program.
    if (fileSize == 0) return corrupt(fileName, "the file is empty");
    FileInflater inflater(fd, fileSize, fileName);
    TableParser parser(table, fileName);
    return inflateAndParse(inflater, parser, fileSize, fileName);
}

}  // namespace

void UpdateCacheFileName(std::string& CacheFileName, std::string_view DevicePath,
                         TSpecialFolder& Folders) {
    CacheFileName.clear();
    const std::size_t brace = DevicePath.find('{');
    if (brace == std::string_view::npos) return;
    Folders.SubFolder = kCacheSubFolder;
    std::string folder;
    Folders.LocalAppDataPath(folder);
    if (folder.empty()) return;
    CacheFileName = folder + "/cache_" + std::string(DevicePath.substr(brace)) + ".zbin";
}

Status DecompressStream(std::span<const std::byte> Source, InflatedBytes& Dest) {
    if (Source.empty()) return {};
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) return Error{kUnsupported, "cannot start inflating"};
    // zlib's interface counts in uInt; a source past 4 GiB is fed in pieces.
    std::size_t fed = 0;
    auto feed = [&] {
        const std::size_t piece =
            std::min<std::size_t>(Source.size() - fed, std::numeric_limits<uInt>::max());
        // zlib takes a non-const pointer but does not write through next_in.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(Source.data() + fed));
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
    };
    feed();
    int rc = Z_OK;
    const std::size_t start = Dest.size();
    // The table compresses about tenfold: room for that at once spares moving the output
    // again and again as it grows (only address space is taken until bytes arrive).
    Dest.reserve(start + std::min<std::size_t>(Source.size(), std::size_t{1} << 32) * 12);
    while (rc == Z_OK) {
        if (stream.avail_in == 0 && fed < Source.size()) feed();
        const std::size_t have = Dest.size();
        const std::size_t grow = std::max<std::size_t>(kChunk, (have - start) / 2);
        Dest.resize(have + grow);
        stream.next_out = reinterpret_cast<Bytef*>(Dest.data() + have);
        stream.avail_out = static_cast<uInt>(grow);
        rc = inflate(&stream, Z_NO_FLUSH);
        Dest.resize(have + grow - stream.avail_out);
        // Z_BUF_ERROR: no progress was possible, so the input ended inside the stream.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed == Source.size()) break;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const bool trailing = stream.avail_in != 0 || fed != Source.size();
    const std::string zlibMessage = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (rc == Z_STREAM_END && !trailing) return {};
    if (rc == Z_STREAM_END) return Error{kCorrupt, "bytes follow the end of the zlib stream"};
    if (rc == Z_BUF_ERROR) return Error{kCorrupt, "the zlib stream is cut short"};
    if (rc == Z_MEM_ERROR) return Error{kCorrupt, "out of memory while inflating"};
    return Error{kCorrupt, zlibMessage.empty() ? "not a zlib stream"
                                               : "not a zlib stream (" + zlibMessage + ")"};
}

Status SaveFileIDs(const TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    if (FileName.empty()) {
        return report(Error{kNotFound, "no cache file name for this volume"}, messages);
    }
    // Beside the target, so that the rename stays on one file system and is atomic.
    std::string temp = FileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return report(systemError(errno, "cannot create " + temp), messages);
    FdGuard guard(fd);
    Status s = writeStream(FileIDs, fd, temp);
    if (s && ::fsync(fd) != 0) s = systemError(errno, "cannot write " + temp);
    if (s && ::close(guard.release()) != 0) s = systemError(errno, "cannot write " + temp);
    if (s && ::rename(temp.c_str(), FileName.c_str()) != 0) {
        s = systemError(errno, "cannot replace " + FileName);
    }
    if (!s) {
        ::unlink(temp.c_str());
        return report(s, messages);
    }
    // Make the rename itself durable; the file is complete either way, so a failure here is
    // not one of the save.
    const std::size_t slash = FileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : FileName.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Status LoadFileIDs(TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    TFileIDs loaded;
    Status s = loadInto(loaded, FileName);
    FileIDs = s ? std::move(loaded) : TFileIDs{};
    return report(s, messages);
}

}  // namespace bf
