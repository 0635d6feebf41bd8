#pragma once

// The orders file: the five orders of a drive's index kept beside its cache file, so that a
// build that reads the cache file back need not sort again. The cache file itself never
// changes; this file is only a speed-up, checked against the cache file it was written for and
// against the collation of its name order, and rebuilt whenever anything does not match.
//
// Its bytes, little-endian like the cache file's body:
//
//   0   8  "BFORDERS"                 48  4  length of the collation identity (<= 1024)
//   8   4  layout version (1)         52  4  entries of the name order (one per file)
//   12  4  base records of the table  56 20  Adler-32 of each order's bytes: name, size,
//   16  8  cache file bytes                  created, altered, read
//   24  8  cache file modified, ns    76  4  Adler-32 of every other byte of the header
//   32  4  cache file's Adler-32      80  8  cache file's inode number
//   36  4  entries of the table       88     the collation identity, then zeros up to a
//   40  8  bytes of the inflated body        multiple of four bytes
//
// and then the name order, the size, created, altered and read orders, each a u32 table index
// per position. Nothing may follow the read order.

#include <cstdint>
#include <optional>
#include <string>

#include "index/cache_file_facts.h"
#include "index/file_index.h"
#include "index/file_table.h"
#include "index/index_orders.h"
#include "platform/result.h"

namespace bf {

// The cache file as it lies on disk with the table read from it (or saved to it): orders
// stored for one stamp belong to every table with that stamp.
struct CacheFileStamp {
    // Its inode among them: a rewritten cache file is a new file, whatever its time.
    CacheFileFacts file;
    std::uint32_t count = 0;
    std::uint32_t files = 0;      // base records: the length of the merged name order
    std::uint64_t bodyBytes = 0;  // what the table's entries take in the body

    bool operator==(const CacheFileStamp&) const = default;
};

// The stamp of `cacheFileName` with `table`; nothing when the file cannot be read.
std::optional<CacheFileStamp> stampCacheFile(const std::string& cacheFileName,
                                             const TFileIDs& table);

// The orders file of a cache file: its name with ".orders" after it, in the same folder.
std::string orderFileName(const std::string& cacheFileName);

// What a read took from an orders file.
struct OrdersRead {
    bool name = false;     // NameOrder: the stamp and the collation matched
    bool numeric = false;  // the other four: the stamp matched
};

// Fills the orders of `index` that `fileName` holds for `stamp` (and, for the name order,
// `collation`, a NameCollator::identity()). A file that is missing, damaged, cut short or
// written for another table gives nothing; every value is checked before it is used: each
// numeric order holds every table index once, and the name order one index below Count for
// each base record. An order that is not taken is left as it was. Only the `wanted` orders
// are read (the four numeric ones all four or none, as soon as one of them is wanted), so that
// a build of one order holds one order's memory.
OrdersRead readOrderFile(const std::string& fileName, const CacheFileStamp& stamp,
                         const std::string& collation, FileIndex& index,
                         IndexOrders wanted = IndexOrders::all());

// Writes the orders of `index` to `fileName` for `stamp` and `collation`: to a temporary file
// beside it, synced, then renamed into place, so that no reader sees half a file.
Status writeOrderFile(const std::string& fileName, const CacheFileStamp& stamp,
                      const std::string& collation, const FileIndex& index);

}  // namespace bf
