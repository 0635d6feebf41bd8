/*
 * Turns a zlib file into blocks of inflated bytes, pulling compressed input from disk only when
 * the last of it is used up. The first call to next() strips the two header bytes, later calls
 * resume the same inflate state, and the call that meets the end of the deflate data also takes
 * the trailer. Framing and deflate data share one input cursor, the z_stream's next_in and
 * avail_in, so calls must come one after another.
 */
#include "index/cache_inflater.h"

#include <algorithm>
#include <cstring>

#include "index/cache_layout.h"
#include "platform/file_io.h"

namespace bf::cache {

namespace {

Error notZlib(const std::string& why) {
    return Error{kCorrupt, why.empty() ? "not a zlib stream" : "not a zlib stream (" + why + ")"};
}

}  // namespace

FileInflater::FileInflater(int fd, std::uint64_t fileSize, const std::string& name)
    : m_fd(fd), m_fileSize(fileSize), m_name(name) {
    // Negative window bits mean raw deflate with a 32 KiB window. A failed init is remembered, so
    // next() reports it and the destructor skips inflateEnd.
    m_ok = inflateInit2(&m_stream, -15) == Z_OK;
}

FileInflater::~FileInflater() {
    if (m_ok) inflateEnd(&m_stream);
}

Status FileInflater::next(unsigned char* out, std::size_t capacity, std::size_t& produced,
                          bool& end) {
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
            if (Status s = readBlock(); !s) return s;
        }
        const int rc = inflate(&m_stream, Z_NO_FLUSH);
        // If the body ends exactly at `capacity`, the loop may stop before inflate reports the
        // end; the next call then yields 0 bytes with `end` set.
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

Status FileInflater::readBlock() {
    // A 600 KiB file is read as 256, 256 and 88 KiB.
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, m_fileSize - m_read));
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

Status FileInflater::take(unsigned char* out, std::size_t size) {
    while (size > 0) {
        if (m_stream.avail_in == 0) {
            if (m_read == m_fileSize) return Error{kCorrupt, "the zlib stream is cut short"};
            if (Status s = readBlock(); !s) return s;
        }
        // A request may straddle two input blocks: with 1 trailer byte left in this one, 1 is
        // copied, a block is read, then 3 more.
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
Status FileInflater::readHeader() {
    unsigned char header[sizeof kZlibHeader];
    if (Status s = take(header, sizeof header); !s) return s;
    m_headerRead = true;
    // 0x78 0x01 passes: method 8, window code 7, and 0x7801 = 30721 = 31 * 991.
    if ((header[0] & 0x0F) != 8 || (header[0] >> 4) > 7 ||
        ((header[0] << 8) | header[1]) % 31 != 0) {
        return notZlib("incorrect header check");
    }
    if ((header[1] & 0x20) != 0) return notZlib("a preset dictionary is needed");
    return {};
}

// The Adler-32 after the deflate data, big-endian, and nothing after it.
Status FileInflater::readTrailer() {
    unsigned char trailer[kTrailerBytes];
    if (Status s = take(trailer, sizeof trailer); !s) return s;
    // Each byte is widened first, as shifting 0x80 or more by 24 would overflow an int.
    m_checksum = (uLong{trailer[0]} << 24) | (uLong{trailer[1]} << 16) | (uLong{trailer[2]} << 8) |
                 uLong{trailer[3]};
    if (m_stream.avail_in != 0 || m_read != m_fileSize) {
        return Error{kCorrupt, "bytes follow the end of the zlib stream"};
    }
    return {};
}

}  // namespace bf::cache
