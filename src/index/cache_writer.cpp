#include "index/cache_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "index/cache_layout.h"
#include "platform/file_io.h"

namespace bf::cache {

namespace {

// Threads that deflate pieces: one per core, at most four, each holding a few pieces' buffers.
unsigned deflateThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

Status writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& name) {
    return platform::writeAll(fd, std::as_bytes(std::span(data, size)), name);
}

std::uint64_t entryBytesOf(const TFileIDs& table, std::uint32_t i) {
    return entryBytes(table.Items[i].Name.length, table.fullPathLength(i));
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
    std::uint64_t offset = kCountBytes;
    std::uint64_t target = kCachePieceBytes - kWindowBytes;  // where piece 1's dictionary begins
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const std::uint64_t size = entryBytesOf(table, i);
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
    unsigned char fixed[kNameStart];
    if (start.offset == 0) {
        store(fixed, kCount, table.Count);
        w.put(fixed, kCountBytes);
    }
    for (std::uint32_t i = start.entry; w.position() < end; ++i) {
        const std::u16string_view name = table.name(i);
        const std::u16string_view part = table.parentPath(i);
        storeFixedFields(fixed, table.Items[i]);
        store(fixed, kNameLength, static_cast<std::uint32_t>(name.size()));
        w.put(fixed, sizeof fixed);
        // UTF-16LE is how char16_t lies in memory here.
        w.put(name.data(), name.size() * 2);
        const auto pathLength = static_cast<std::uint32_t>(table.fullPathLength(i));
        w.put(&pathLength, sizeof pathLength);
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

// A raw deflate stream at kDeflateLevel, 15-bit window, memory level 8, kDeflateStrategy, reset
// for every piece.
class PieceDeflater {
public:
    PieceDeflater() {
        m_ok = deflateInit2(&m_stream, kDeflateLevel, Z_DEFLATED, -15, 8, kDeflateStrategy) == Z_OK;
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

}  // namespace

Status writeStream(const TFileIDs& table, int fd, const std::string& name) {
    const BodyLayout layout = layoutOf(table);
    if (Status s = writeAll(fd, kZlibHeader, sizeof kZlibHeader, name); !s) return s;
    uLong adler = adler32(0, nullptr, 0);
    if (Status s = PieceWriter(table, layout, fd, name).run(adler); !s) return s;
    const unsigned char trailer[kTrailerBytes] = {
        static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
        static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
    return writeAll(fd, trailer, sizeof trailer, name);
}

}  // namespace bf::cache
