#pragma once

// What fuzz_orders reads its input against, shared with the seed maker: a small table of many
// ties, and the stamp and collation that its orders files are written for.

#include <cstdint>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "index/order_file.h"

namespace bf::fuzz {

// The table, with its five orders sorted as a build sorts them.
const FileIndex& ordersFuzzIndex();
// The cache file the orders file is taken to belong to; no file is read for it.
CacheFileStamp ordersFuzzStamp();
inline const std::string kOrdersFuzzCollation = "fuzz-collation";

// The seeds: the orders file of the table as written (first byte 0), and the orders themselves
// as values to be written (first byte 1).
std::vector<std::uint8_t> ordersFileSeed();
std::vector<std::uint8_t> ordersValuesSeed();

}  // namespace bf::fuzz
