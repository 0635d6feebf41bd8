#pragma once

// The finished index of one drive: its file table and the five sort orders over it. A build
// hands it over whole as a std::shared_ptr<const FileIndex>; nothing changes it afterwards.

#include <string>

#include "index/file_table.h"

namespace bf {

struct FileIndex {
    std::string Drive;
    TFileIDs FileIDs;
    TCardinalArray NameOrder;  // each file once
    TCardinalArray SizeOrder;  // largest first
    TCardinalArray CreatedOrder;
    TCardinalArray AlteredOrder;
    TCardinalArray ReadOrder;
    double FileCount = 0;  // entries of the table, extension records included
    bool scanned = false;  // true: scanned from the volume; false: read from the cache file
};

}  // namespace bf
