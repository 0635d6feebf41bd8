#include "search/result_export.h"

#include <cerrno>
#include <span>
#include <string_view>

#include <fcntl.h>

#include "platform/file_io.h"

namespace bf {

namespace {

constexpr std::string_view kHeader = "Name;Parent;Size;Attribute;Created;Altered;Read\r\n";
constexpr std::size_t kBufferSize = 256 * 1024;

// Collects lines and hands them to the descriptor in large writes. The first failure ends
// the writing and is kept.
class LineWriter {
public:
    LineWriter(int fd, std::string what) : m_fd(fd), m_what(std::move(what)) {
        m_buffer.reserve(kBufferSize);
    }

    void add(std::string_view text) {
        m_buffer.append(text);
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
    std::string m_what;
    std::string m_buffer;
    Status m_status;
};

Status writeList(int fd, const HitList* hits, std::string what) {
    LineWriter out(fd, std::move(what));
    out.add(kHeader);
    const std::size_t rows = hits ? hits->size() : 0;
    if (rows == 0) out.add(";;;;;;\r\n");
    for (std::size_t r = 0; r < rows && !out.failed(); ++r) {
        const ResultRow row = hits->row(r);
        for (std::size_t c = 0; c < row.size(); ++c) {
            out.add(row[c]);
            out.add(c + 1 < row.size() ? ";" : "\r\n");
        }
    }
    return out.flush();
}

}  // namespace

Status writeResultList(int fd, const HitList* hits) {
    return writeList(fd, hits, "the result list");
}

// Written in place, not through a ReplacementFile: the list may go to a device or a pipe
// (/dev/stdout), an existing file keeps its owner, permissions and links, and a write that
// fails midway leaves what was written before it in the file, as users of the list expect.
Status exportResultList(const std::string& FileName, const HitList* hits) {
    platform::UniqueFd fd(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return systemError(errno, "cannot create " + FileName);
    Status status = writeList(fd.get(), hits, FileName);
    // A full disk may only show when the data is handed on at close.
    if (!fd.close() && status.ok()) status = systemError(errno, "cannot write " + FileName);
    return status;
}

}  // namespace bf
