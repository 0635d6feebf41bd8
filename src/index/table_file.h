#pragma once

// The table file: the file table as it lies in memory once read from its cache file, kept
// beside the cache file so that a warm start maps it instead of inflating and parsing the
// cache file again. The cache file itself never changes; this file is only a speed-up,
// checked against the cache file it was made from and in every length and reference, and
// made again whenever anything does not match.
//
// Its bytes, in the host's order (a file of another layout of the entry is refused):
//
//   0   8  "BFTABLE1"                   48  4  entries of the table
//   8   4  layout of an entry (below)   52  4  flags: 1 = paths resolved
//   12  4  bytes of an entry            56  8  units of the text pool
//   16  8  cache file bytes             64  4  Adler-32 of the entries
//   24  8  cache file modified, ns      68  4  Adler-32 of the text pool
//   32  8  cache file's inode number    72  4  Adler-32 of the 72 bytes before it
//   40  4  cache file's Adler-32
//   44  4  entries of the cache file's body (its first u32)
//
// then zeros up to 4096, the entries (TFileID as in memory, padding zero) from 4096, zeros up
// to the next multiple of 4096, and the text pool's UTF-16 units. Nothing follows the pool.

#include <cstdint>
#include <optional>
#include <string>

#include "index/cache_file_facts.h"
#include "index/file_table.h"
#include "platform/result.h"

namespace bf {

// What a table file is checked against: the cache file as it lies on disk, and the count its
// body begins with.
struct CacheFileIdentity {
    CacheFileFacts file;
    std::uint32_t count = 0;  // the body's first u32

    bool operator==(const CacheFileIdentity&) const = default;
};

// The identity of `cacheFileName`; nothing when it cannot be read or does not begin as a
// cache file does.
std::optional<CacheFileIdentity> identifyCacheFile(const std::string& cacheFileName);

// The table file of a cache file: its name with ".table" after it, in the same folder.
std::string tableFileName(const std::string& cacheFileName);

// Fills `table` (whose earlier contents are dropped) from `fileName` when that file was made
// for `identity` and holds a sound table: its sums match, and every Name and FullPath lies in
// its pool. The table's arrays then are views of a private mapping of the file. Answers false,
// leaving `table` empty, for anything else.
bool readTableFile(const std::string& fileName, const CacheFileIdentity& identity, TFileIDs& table);

// Writes `table` (read from the cache file of `identity`) to `fileName`: to a temporary file
// beside it, synced, then renamed into place, so that no reader sees half a file.
Status writeTableFile(const std::string& fileName, const CacheFileIdentity& identity,
                      const TFileIDs& table);

}  // namespace bf
