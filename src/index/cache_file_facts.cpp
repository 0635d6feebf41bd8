/*
 * Builds a cache file's identity from one fstat and its last four bytes, so the cost stays the
 * same however large the file is.
 */
#include "index/cache_file_facts.h"

#include <sys/stat.h>

#include <span>

#include "index/cache_layout.h"
#include "platform/file_io.h"

namespace bf {

std::optional<CacheFileFacts> readCacheFileFacts(int fd, const std::string& fileName) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
    unsigned char trailer[cache::kTrailerBytes];
    // Tested before the read because the unsigned subtraction would wrap on a file under 4 bytes;
    // 6 bytes is the least that passes.
    if (fileBytes < sizeof cache::kZlibHeader + sizeof trailer ||
        !platform::completePread(fd, std::as_writable_bytes(std::span(trailer)),
                                 fileBytes - sizeof trailer, fileName)) {
        return std::nullopt;
    }
    CacheFileFacts facts;
    facts.fileBytes = fileBytes;
    facts.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    facts.inode = st.st_ino;
    // Big-endian: 01 02 03 04 gives 0x01020304. Widening first keeps a high top byte out of int's
    // sign bit.
    facts.adler = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                  std::uint32_t{trailer[2]} << 8 | std::uint32_t{trailer[3]};
    return facts;
}

}  // namespace bf
