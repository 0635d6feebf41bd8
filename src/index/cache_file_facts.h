#pragma once

// What tells one saved cache file from another without inflating it: its size, modification
// time and inode, and the Adler-32 of its body that zlib's trailer holds. The files kept beside
// a cache file (its orders, its table) carry these and are trusted only while they still match.

#include <cstdint>
#include <optional>
#include <string>

namespace bf {

struct CacheFileFacts {
    std::uint64_t fileBytes = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    std::uint32_t adler = 0;  // the zlib trailer: the Adler-32 of the body

    bool operator==(const CacheFileFacts&) const = default;
};

// The facts of the regular file open as `fd`; nothing when it is too short to be a zlib stream
// or cannot be read. `fileName` names it in errors.
std::optional<CacheFileFacts> readCacheFileFacts(int fd, const std::string& fileName);

}  // namespace bf
