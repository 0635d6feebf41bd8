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

// The five orders of an index.
enum class IndexOrder { Name, Size, Created, Altered, Read };

// Which orders a build sorts; the others are left empty. A search walks one order, so a caller
// that knows its sort key (the CLI's find) need not pay for the other four; the window lets the
// user switch keys and wants all five. Every order that is sorted is exactly the one a build of
// all five gives.
class IndexOrders {
public:
    static constexpr IndexOrders all() { return IndexOrders(kAll); }
    static constexpr IndexOrders none() { return IndexOrders(0); }
    static constexpr IndexOrders only(IndexOrder order) { return IndexOrders(bit(order)); }
    constexpr bool has(IndexOrder order) const { return (m_bits & bit(order)) != 0; }
    constexpr bool operator==(const IndexOrders&) const = default;

private:
    static constexpr unsigned kAll = 0x1F;
    constexpr explicit IndexOrders(unsigned bits) : m_bits(bits) {}
    static constexpr unsigned bit(IndexOrder order) { return 1u << static_cast<unsigned>(order); }
    unsigned m_bits;
};

// What the build shows as each order's step begins ("sorting files by name", ...).
using OrderStatus = std::function<void(std::string_view)>;

// Fills the `wanted` orders of `index`, whose table is the one read from or saved to
// `cacheFileName` (empty: no cache file, so always sorted and nothing written); the orders file
// may fill others too. The orders file is only a speed-up: one that cannot be written is left
// for the next build to try, and it is written only when all five orders have been sorted.
void fillIndexOrders(FileIndex& index, const std::string& cacheFileName, IndexOrders wanted,
                     const OrderStatus& status);

// Writes the orders file of `index` (all five orders sorted) beside `cacheFileName`, which has
// just been written from its table: a scan's orders are sorted while its cache file is saved, so
// the orders file can only follow once the save is done. Nothing is told of a failure.
void writeIndexOrders(const FileIndex& index, const std::string& cacheFileName);

}  // namespace bf
