#pragma once

// The properties of a file table and its orders that hold for every input, however damaged:
// checked by the targets that build an index from outside bytes.

#include "index/index_build.h"

namespace bf::fuzz {

// Sorts the five orders of a table as the index build does (the name order merged to one
// entry per file).
void sortIndexOrders(FileIndex& index);

// Every name and path lies inside the text pool; a scanned table is in ascending record order
// and every name keeps the decoder's leading "\" (or has lost it to StripNamePrefix, when
// `stripped`); each numeric order holds every entry once, sorted by its rule; the name order
// holds one entry per base record, of that record's file.
void checkIndex(const FileIndex& index, bool scanned);

// The two tables hold the same entries, field by field, name by name and path by path.
void checkSameTable(const TFileIDs& a, const TFileIDs& b);

// The same tables and the same orders: an index read back from its cache file is the index
// that was saved.
void checkSameIndex(const FileIndex& a, const FileIndex& b);

// Saves the table to a cache file in the scratch folder and loads it back: the save must
// succeed and the load must give the same table.
void checkCacheRoundTrip(const TFileIDs& table);

}  // namespace bf::fuzz
