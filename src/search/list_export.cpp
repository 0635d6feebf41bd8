#include "search/list_export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "index/forensic_index.h"
#include "platform/file_io.h"
#include "platform/locale_format.h"
#include "search/body_file.h"
#include "search/export_entries.h"
#include "search/export_lines.h"

namespace bf {

namespace {

constexpr std::string_view kHeader = "Name;Parent;Size;Attribute;Created;Altered;Read\r\n";
constexpr std::size_t kBufferSize = 256 * 1024;

// Collects lines and hands them to the descriptor in large writes. The first failure ends
// the writing and is kept.
class LineWriter {
public:
    LineWriter(int fd, const std::string& what) : m_fd(fd), m_what(what) {
        m_buffer.reserve(kBufferSize + 4096);
    }

    // Where the next line is made; full() asks for a flush once it passes the buffer size.
    std::string& buffer() { return m_buffer; }
    void lineDone() {
        if (m_buffer.size() >= kBufferSize) static_cast<void>(flush());  // failed() tells
    }

    Status flush() {
        if (m_status)
            m_status = platform::writeAll(m_fd, std::as_bytes(std::span(m_buffer)), m_what);
        m_buffer.clear();
        return m_status;
    }

    bool failed() const { return !m_status.ok(); }

private:
    int m_fd;
    const std::string& m_what;
    std::string m_buffer;
    Status m_status;
};

// What every thread making rows of one list shares: the hits, the index and the lookup of
// the record extras, all only read.
struct ListPlan {
    ListPlan(const HitList& list, const ListOptions& options)
        : hits(list),
          index(*list.index()),
          table(index.FileIDs),
          rows(list.size()),
          format(options.format),
          markDeleted(options.markDeleted) {
        if (format != ListFormat::Semicolon) {
            lookup.emplace(options.records ? options.records : index.forensicRecords(), rows);
        }
    }

    const HitList& hits;
    const FileIndex& index;
    const TFileIDs& table;
    std::size_t rows;
    ListFormat format;
    bool markDeleted;
    std::optional<RecordExtrasLookup> lookup;  // csv, json and body
};

// Makes the text of one hit after another, on the thread that made it. It keeps one
// ExportEntry, filled again for each hit, and holds the locale and zone of the semicolon
// list's cells for its thread.
class RowMaker {
public:
    explicit RowMaker(const ListPlan& plan) : m_plan(plan) {
        if (plan.format == ListFormat::Semicolon) m_held.emplace();
    }

    void append(std::string& out, std::size_t r) {
        prefetch(r);
        const std::uint32_t at = m_plan.hits.entry(r);
        if (m_plan.format == ListFormat::Semicolon) {
            semicolonRow(out, at);
            return;
        }
        if (const ForensicEntry* forensic = m_plan.index.forensicEntry(at)) {
            exportEntryInto(m_entry, *forensic);
        } else {
            exportEntryInto(m_entry, m_plan.table, at, m_plan.index.Drive, *m_plan.lookup);
        }
        switch (m_plan.format) {
            case ListFormat::Csv:
                appendCsvRow(out, m_entry);
                break;
            case ListFormat::Json:
                appendJsonLine(out, m_entry);
                break;
            default:
                appendBodyLines(out, m_entry);
                break;
        }
    }

private:
    void semicolonRow(std::string& out, std::uint32_t entry) const {
        for (int c = 0; c < kResultColumns; ++c) {
            appendResultCell(out, m_plan.index, entry, c);
            if (c == 3 && m_plan.markDeleted && isDeletedKind(m_plan.table.Items[entry].Kind)) {
                out.append(kDeletedMarker);
            }
            out.append(c + 1 < kResultColumns ? ";" : "\r\n");
        }
    }

    // Hits in name order reach their records all over the table: what each reads is asked of
    // the memory some hits ahead, so that the waits overlap.
    void prefetch(std::size_t r) const {
        const std::size_t rows = m_plan.rows;
        const TFileIDs& table = m_plan.table;
        if (r + 16 < rows) prefetchTableSlot(table, m_plan.hits.entry(r + 16));
        if (r + 8 < rows) {
            const std::uint32_t ahead = m_plan.hits.entry(r + 8);
            prefetchTableTexts(table, ahead);
            if (m_plan.lookup) m_plan.lookup->prefetchSlot(table.Items[ahead].BaseRef);
        }
        if (!m_plan.lookup) return;
        if (r + 4 < rows)
            m_plan.lookup->prefetchExtras(table.Items[m_plan.hits.entry(r + 4)].BaseRef);
    }

    const ListPlan& m_plan;
    ExportEntry m_entry;
    std::optional<platform::FormatEnvironmentHeld> m_held;
};

// The rows one after another on the calling thread, through the writer's buffer.
void plainRows(LineWriter& out, const ListPlan& plan) {
    RowMaker maker(plan);
    for (std::size_t r = 0; r < plan.rows && !out.failed(); ++r) {
        maker.append(out.buffer(), r);
        out.lineDone();
    }
}

// The rows in blocks of `blockRows` hits, made into text by the calling thread and helper
// threads alike and written by the calling thread strictly in block order. At most kBlocksHeld
// blocks are in memory at once: a block is taken only once the block kBlocksHeld before it is
// written. The first failed write stops the taking of blocks; the helpers finish the block in
// hand and end. However the calling thread leaves (a failed write, an exception while a block
// is made), the helpers are stopped and joined before it returns; an exception on a helper is
// thrown again on the calling thread.
class BlockRows {
public:
    BlockRows(const ListPlan& plan, std::size_t blockRows, unsigned helpers)
        : m_plan(plan), m_blockRows(blockRows), m_blocks((plan.rows + blockRows - 1) / blockRows) {
        m_helpers.reserve(helpers);
        // A thread the system refuses leaves its blocks to the others and the calling thread.
        for (unsigned h = 0; h < helpers; ++h) {
            try {
                m_helpers.emplace_back([this] { helper(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    ~BlockRows() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_helpers) t.join();
    }

    BlockRows(const BlockRows&) = delete;
    BlockRows& operator=(const BlockRows&) = delete;

    Status run(int fd, const std::string& what) {
        RowMaker maker(m_plan);
        Status status;
        std::unique_lock lock(m_mutex);
        while (m_nextWrite < m_blocks) {
            if (m_error) break;
            Slot& next = slotOf(m_nextWrite);
            if (next.ready) {
                lock.unlock();
                status = platform::writeAll(fd, std::as_bytes(std::span(next.text)), what);
                lock.lock();
                next.ready = false;
                ++m_nextWrite;
                if (!status) break;
                m_changed.notify_all();
            } else if (canTake()) {
                const std::size_t block = m_nextTake++;
                lock.unlock();
                make(block, maker);
                lock.lock();
                slotOf(block).ready = true;
            } else {
                m_changed.wait(lock);
            }
        }
        m_stop = true;
        lock.unlock();
        m_changed.notify_all();
        for (std::thread& t : m_helpers) t.join();
        m_helpers.clear();
        if (m_error) std::rethrow_exception(m_error);
        return status;
    }

private:
    struct Slot {
        std::string text;
        bool ready = false;
    };

    static constexpr std::size_t kBlocksHeld = 4;

    Slot& slotOf(std::size_t block) { return m_slots[block % kBlocksHeld]; }
    // Under the lock.
    bool canTake() const {
        return !m_stop && m_nextTake < m_blocks && m_nextTake < m_nextWrite + kBlocksHeld;
    }

    void make(std::size_t block, RowMaker& maker) {
        std::string& text = slotOf(block).text;
        text.clear();
        const std::size_t end = std::min(m_plan.rows, (block + 1) * m_blockRows);
        for (std::size_t r = block * m_blockRows; r < end; ++r) maker.append(text, r);
    }

    void helper() {
        try {
            RowMaker maker(m_plan);
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [&] { return m_stop || m_nextTake >= m_blocks || canTake(); });
                if (!canTake()) return;
                const std::size_t block = m_nextTake++;
                lock.unlock();
                make(block, maker);
                lock.lock();
                slotOf(block).ready = true;
                m_changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_error) m_error = std::current_exception();
            m_stop = true;
            m_changed.notify_all();
        }
    }

    const ListPlan& m_plan;
    const std::size_t m_blockRows;
    const std::size_t m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<Slot, kBlocksHeld> m_slots;
    std::size_t m_nextTake = 0;   // the next block to be made
    std::size_t m_nextWrite = 0;  // the next block to be written
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_helpers;
};

unsigned threadsFor(const ListOptions& options, std::size_t rows) {
    if (options.threads == 1 || options.blockRows == 0 || rows <= options.blockRows) return 1;
    if (options.threads > 1) return options.threads;
    // Three threads keep the writes of a long list (the calling thread's share) beside the
    // making of its text; more gain little, as the writes into the page cache set the pace.
    return std::clamp(std::thread::hardware_concurrency(), 1U, 3U);
}

}  // namespace

std::optional<ListFormat> listFormatNamed(std::string_view name) {
    if (name == "semicolon") return ListFormat::Semicolon;
    if (name == "csv") return ListFormat::Csv;
    if (name == "json") return ListFormat::Json;
    if (name == "body") return ListFormat::Body;
    return std::nullopt;
}

ListFormat listFormatOfFileName(std::string_view fileName) {
    const std::size_t dot = fileName.find_last_of("./");
    if (dot == std::string_view::npos || fileName[dot] != '.') return ListFormat::Semicolon;
    std::string type;
    for (const char c : fileName.substr(dot + 1)) {
        type.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (type == "csv") return ListFormat::Csv;
    if (type == "json" || type == "jsonl") return ListFormat::Json;
    if (type == "body") return ListFormat::Body;
    return ListFormat::Semicolon;
}

Status writeHitList(int fd, const HitList* hits, const ListOptions& options,
                    const std::string& what) {
    LineWriter out(fd, what);
    if (options.format == ListFormat::Semicolon) out.buffer().append(kHeader);
    if (options.format == ListFormat::Csv) appendCsvHeader(out.buffer());
    const std::size_t rows = hits ? hits->size() : 0;
    if (rows == 0) {
        if (options.format == ListFormat::Semicolon) out.buffer().append(";;;;;;\r\n");
        return out.flush();
    }
    const ListPlan plan(*hits, options);
    const unsigned threads = threadsFor(options, rows);
    if (threads == 1) {
        plainRows(out, plan);
        return out.flush();
    }
    if (Status header = out.flush(); !header) return header;
    BlockRows blocks(plan, options.blockRows, threads - 1);
    return blocks.run(fd, what);
}

Status writeHitList(std::FILE* file, const HitList* hits, const ListOptions& options,
                    const std::string& what) {
    if (std::fflush(file) != 0) return systemError(errno, "cannot write " + what);
    return writeHitList(fileno(file), hits, options, what);
}

// Written in place, not through a ReplacementFile: the list may go to a device or a pipe
// (/dev/stdout), an existing file keeps its owner, permissions and links, and a write that
// fails midway leaves what was written before it in the file, as users of the list expect.
Status exportHitList(const std::string& fileName, const HitList* hits, const ListOptions& options) {
    platform::UniqueFd fd(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return systemError(errno, "cannot create " + fileName);
    Status status = writeHitList(fd.get(), hits, options, fileName);
    // A full disk may only show when the data is handed on at close.
    if (!fd.close() && status.ok()) status = systemError(errno, "cannot write " + fileName);
    return status;
}

}  // namespace bf
