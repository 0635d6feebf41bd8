#pragma once

// Reads a cache file a block at a time and inflates it into the caller's blocks. The zlib
// header and trailer (cache_layout.h) are read and checked here and the deflate data is
// inflated raw: the Adler-32 of the body is left to the thread that parses it, which is the
// less busy of the two.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace bf::cache {

// The file is read, and inflated, in blocks of this size.
inline constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

class FileInflater {
public:
    // `fd` is open on the file, which holds `fileSize` bytes; both outlive the inflater, and so
    // does `name`, which names the file in messages.
    FileInflater(int fd, std::uint64_t fileSize, const std::string& name);
    ~FileInflater();
    FileInflater(const FileInflater&) = delete;
    FileInflater& operator=(const FileInflater&) = delete;

    // Compressed bytes not yet inflated.
    std::uint64_t inputLeft() const { return m_fileSize - m_read + m_stream.avail_in; }
    // The Adler-32 that the trailer gives for the body, once `next` has set `end`.
    uLong checksum() const { return m_checksum; }

    // Fills `out` with the next `capacity` bytes of the body, or fewer at its end, where `end`
    // is set. Every block but the last is filled, so blocks begin at even body offsets.
    Status next(unsigned char* out, std::size_t capacity, std::size_t& produced, bool& end);

private:
    Status readBlock();
    // The next `size` bytes of the file that inflate has not taken; the file must hold them.
    Status take(unsigned char* out, std::size_t size);
    Status readHeader();
    Status readTrailer();

    int m_fd;
    std::uint64_t m_fileSize;
    const std::string& m_name;
    std::unique_ptr<unsigned char[]> m_input{new unsigned char[kBlockBytes]};
    std::uint64_t m_read = 0;
    z_stream m_stream{};
    bool m_ok = false;
    bool m_headerRead = false;
    uLong m_checksum = 0;
};

}  // namespace bf::cache
