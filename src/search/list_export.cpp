#include "search/list_export.h"

#include <cerrno>
#include <cstdio>
#include <span>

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

void semicolonLines(LineWriter& out, const HitList* hits, bool markDeleted) {
    std::string& line = out.buffer();
    line.append(kHeader);
    const std::size_t rows = hits ? hits->size() : 0;
    if (rows == 0) line.append(";;;;;;\r\n");
    if (rows == 0) return;
    const FileIndex& index = *hits->index();
    const TFileIDs& table = index.FileIDs;
    const platform::FormatEnvironmentHeld environment;
    for (std::size_t r = 0; r < rows && !out.failed(); ++r) {
        if (r + 16 < rows) prefetchTableSlot(table, hits->entry(r + 16));
        if (r + 8 < rows) prefetchTableTexts(table, hits->entry(r + 8));
        const std::uint32_t entry = hits->entry(r);
        for (int c = 0; c < kResultColumns; ++c) {
            appendResultCell(line, index, entry, c);
            if (c == 3 && markDeleted && isDeletedKind(table.Items[entry].Kind)) {
                line.append(kDeletedMarker);
            }
            line.append(c + 1 < kResultColumns ? ";" : "\r\n");
        }
        out.lineDone();
    }
}

// One ExportEntry for the whole list, filled again for each hit.
template <typename Append>
void entryLines(LineWriter& out, const HitList* hits, const ForensicRecords* records,
                Append append) {
    const std::size_t rows = hits ? hits->size() : 0;
    if (rows == 0) return;
    const FileIndex& index = *hits->index();
    const RecordExtrasLookup lookup(records ? records : index.forensicRecords(), rows);
    const TFileIDs& table = index.FileIDs;
    // Hits in name order reach their records all over the table: what each reads is asked of
    // the memory some hits ahead, so that the waits overlap.
    const auto prefetch = [&](std::size_t r) {
        if (r + 16 < rows) prefetchTableSlot(table, hits->entry(r + 16));
        if (r + 8 < rows) {
            const std::uint32_t ahead = hits->entry(r + 8);
            prefetchTableTexts(table, ahead);
            lookup.prefetchSlot(table.Items[ahead].FileRef);
        }
        if (r + 4 < rows) lookup.prefetchExtras(table.Items[hits->entry(r + 4)].FileRef);
        if (r + 2 < rows) lookup.prefetchNames(table.Items[hits->entry(r + 2)].FileRef);
    };
    ExportEntry entry;
    for (std::size_t r = 0; r < rows && !out.failed(); ++r) {
        prefetch(r);
        const std::uint32_t at = hits->entry(r);
        if (const ForensicEntry* forensic = index.forensicEntry(at)) {
            exportEntryInto(entry, *forensic);
        } else {
            exportEntryInto(entry, index.FileIDs, at, index.Drive, lookup);
        }
        append(out.buffer(), entry);
        out.lineDone();
    }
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
    switch (options.format) {
        case ListFormat::Semicolon:
            semicolonLines(out, hits, options.markDeleted);
            break;
        case ListFormat::Csv:
            appendCsvHeader(out.buffer());
            entryLines(out, hits, options.records, appendCsvRow);
            break;
        case ListFormat::Json:
            entryLines(out, hits, options.records, appendJsonLine);
            break;
        case ListFormat::Body:
            entryLines(out, hits, options.records, appendBodyLines);
            break;
    }
    return out.flush();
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
