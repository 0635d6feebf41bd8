#include "index/cache_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "index/cache_inflater.h"
#include "index/cache_layout.h"
#include "index/parent_parts.h"
#include "platform/file_io.h"

namespace bf::cache {

namespace {

// No deflate data inflates to more than this many bytes per byte: a 258-byte match in two bits.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// What inflate may hold back from one output block to the next (a match under way).
constexpr std::uint64_t kInflateSlack = 64 << 10;

Error corrupt(const std::string& fileName, const std::string& what) {
    return Error{kCorrupt, "the cache file " + fileName + " is damaged: " + what};
}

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
        if (!m_haveCount) return kCountBytes;
        if (m_parsed == m_count) return 0;  // past the last entry: parseRecord reports it
        if (have < kNameStart) return kNameStart;
        const std::uint32_t n = load(p, kNameLength);
        const std::uint64_t afterName = entryBytes(n, 0);
        if (have < afterName) return afterName;
        return entryBytes(n, load(p, pathLengthField(n)));
    }

    Error cutShort(const unsigned char* p, std::size_t have) const {
        if (!m_haveCount) return corrupt(m_name, "the entry count is cut short");
        if (have >= kNameStart) {
            const std::uint64_t afterName = entryBytes(load(p, kNameLength), 0);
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
            m_count = load(p, kCount);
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
        loadFixedFields(p, e);
        const std::uint32_t n = load(p, kNameLength);
        const unsigned char* name = p + kNameStart;
        const std::uint32_t m = load(p, pathLengthField(n));
        const unsigned char* path = p + entryBytes(n, 0);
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
            m_table.reserveRoom(m_count, std::uint64_t{m_count} * kUnitsPerEntry);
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

// One inflated block on its way from the inflating thread to the parser.
struct InflatedBlock {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[kBlockBytes]};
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
    block.status = inflater.next(block.bytes.get(), kBlockBytes, block.size, block.end);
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
    if (fileSize <= kBlockBytes || std::thread::hardware_concurrency() < 2) {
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

}  // namespace

Status readFile(TFileIDs& table, const std::string& fileName) {
    platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return systemError(errno, "cannot open " + fileName);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError(errno, "cannot read " + fileName);
    if (!S_ISREG(info.st_mode)) return Error{kUnsupported, fileName + " is not a file"};
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    // Even an empty table is a stream of a few bytes, and a save replaces the file only once
    // it is complete: an empty file was cut short outside this program.
    if (fileSize == 0) return corrupt(fileName, "the file is empty");
    FileInflater inflater(fd.get(), fileSize, fileName);
    TableParser parser(table, fileName);
    return inflateAndParse(inflater, parser, fileSize, fileName);
}

}  // namespace bf::cache
