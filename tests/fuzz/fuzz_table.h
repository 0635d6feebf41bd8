#pragma once

// What fuzz_table reads its input against, shared with the seed maker: the cache file its
// table files are taken to belong to, and the seeds.

#include <cstdint>
#include <vector>

#include "index/table_file.h"

namespace bf::fuzz {

// No file is read for it; `count` is the table's.
CacheFileIdentity tableFuzzIdentity(std::uint32_t count);

// The seeds: the table file of a small table with paths as written (first byte 0), and the
// same table as the values to be written (first byte 1).
std::vector<std::uint8_t> tableFileSeed();
std::vector<std::uint8_t> tableValuesSeed();

}  // namespace bf::fuzz
