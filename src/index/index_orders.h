#pragma once

// The five orders of a drive's index, as a build fills them: read back from the orders file
// beside the cache file when that file holds them for this very table and the user's
// collation, sorted otherwise (and the orders file then written afresh for the next build).
// Either way the orders are the same, ties included: the file holds what the sort gave.

#include <functional>
#include <string>
#include <string_view>

#include "index/file_index.h"

namespace bf {

// What the build shows as each order's step begins ("sorting files by name", ...).
using OrderStatus = std::function<void(std::string_view)>;

// Fills the five orders of `index`, whose table is the one read from or saved to
// `cacheFileName` (empty: no cache file, so always sorted and nothing written). The orders
// file is only a speed-up: one that cannot be written is left for the next build to try.
void fillIndexOrders(FileIndex& index, const std::string& cacheFileName, const OrderStatus& status);

}  // namespace bf
