#include "index/index_orders.h"

#include <optional>

#include "index/name_collation.h"
#include "index/order_file.h"
#include "index/sort_orders.h"

namespace bf {

void fillIndexOrders(FileIndex& index, const std::string& cacheFileName,
                     const OrderStatus& status) {
    const TFileIDs& table = index.FileIDs;
    const NameCollator collator = NameCollator::forUserLocale();
    const std::string collation = collator.identity();
    // An empty table costs nothing to sort, and the cache file of a table that could not be
    // read back holds no table to stamp.
    std::optional<CacheFileStamp> stamp;
    if (!cacheFileName.empty() && table.Count > 0) stamp = stampCacheFile(cacheFileName, table);
    OrdersRead read;
    if (stamp) read = readOrderFile(orderFileName(cacheFileName), *stamp, collation, index);

    status("sorting files by name");
    if (!read.name) {
        TCardinalArray byName;
        SortByName(table, byName, collator);
        MergeNameOrder(table, byName, index.NameOrder);
    }
    status("sorting files by size");
    if (!read.numeric) SortBySize(table, index.SizeOrder);
    status("sorting files by time created");
    if (!read.numeric) SortByCreated(table, index.CreatedOrder);
    status("sorting files by time altered");
    if (!read.numeric) SortByAltered(table, index.AlteredOrder);
    status("sorting files by time read");
    if (!read.numeric) SortByRead(table, index.ReadOrder);

    if (stamp && !(read.name && read.numeric)) {
        // A failure only costs the next build a sort: nothing to tell the user.
        (void)writeOrderFile(orderFileName(cacheFileName), *stamp, collation, index);
    }
}

}  // namespace bf
