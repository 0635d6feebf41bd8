#include "index/index_orders.h"

#include <optional>

#include "index/name_collation.h"
#include "index/order_file.h"
#include "index/sort_orders.h"

namespace bf {

void fillIndexOrders(FileIndex& index, const std::string& cacheFileName, IndexOrders wanted,
                     const OrderStatus& status) {
    const TFileIDs& table = index.FileIDs;
    const NameCollator collator = NameCollator::forUserLocale();
    const std::string collation = collator.identity();
    // An empty table costs nothing to sort, and the cache file of a table that could not be
    // read back holds no table to stamp.
    std::optional<CacheFileStamp> stamp;
    if (!cacheFileName.empty() && table.Count > 0) stamp = stampCacheFile(cacheFileName, table);
    OrdersRead read;
    if (stamp) read = readOrderFile(orderFileName(cacheFileName), *stamp, collation, index, wanted);

    if (wanted.has(IndexOrder::Name)) {
        status("sorting files by name");
        if (!read.name) {
            TCardinalArray byName;
            SortByName(table, byName, collator);
            MergeNameOrder(table, byName, index.NameOrder);
        }
    }
    // Each numeric order, when wanted and not read: its status, then its sort.
    const auto numeric = [&](IndexOrder order, const char* text, auto sort, TCardinalArray& out) {
        if (!wanted.has(order)) return;
        status(text);
        if (!read.numeric) sort(table, out);
    };
    numeric(IndexOrder::Size, "sorting files by size", SortBySize, index.SizeOrder);
    numeric(IndexOrder::Created, "sorting files by time created", SortByCreated,
            index.CreatedOrder);
    numeric(IndexOrder::Altered, "sorting files by time altered", SortByAltered,
            index.AlteredOrder);
    numeric(IndexOrder::Read, "sorting files by time read", SortByRead, index.ReadOrder);

    if (stamp && wanted == IndexOrders::all() && !(read.name && read.numeric)) {
        // A failure only costs the next build a sort: nothing to tell the user.
        (void)writeOrderFile(orderFileName(cacheFileName), *stamp, collation, index);
    }
}

void writeIndexOrders(const FileIndex& index, const std::string& cacheFileName) {
    const std::optional<CacheFileStamp> stamp = stampCacheFile(cacheFileName, index.FileIDs);
    if (!stamp || index.FileIDs.Count == 0) return;
    (void)writeOrderFile(orderFileName(cacheFileName), *stamp,
                         NameCollator::forUserLocale().identity(), index);
}

}  // namespace bf
