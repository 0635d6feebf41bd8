#pragma once

// Indexes for the search tests: the real "basic" fixture volume built as the program builds
// it, and small tables made in memory.

#include <memory>
#include <string>
#include <vector>

#include "index/index_build.h"
#include "search/search_index.h"

namespace bf::testing {

// Fixes the locale and the zone that the row texts are checked against.
void useEnglishUtc();

// The index of the basic fixture volume, built once per test program (its cache file goes to
// a temporary folder that is removed at exit).
std::shared_ptr<const SearchIndex> basicVolumeIndex();

struct SyntheticEntry {
    std::u16string path;  // from the root, "\" separated: u"\\Windows\\notepad.exe"
    std::int64_t size = 0;
    std::uint32_t attributes = 0;
    FileTime created = 0;
};

// A table of the given files (folders on their paths are made as needed), paths resolved, on
// drive "C:". Every order lists the entries in table order.
std::shared_ptr<const SearchIndex> syntheticIndex(const std::vector<SyntheticEntry>& files);

}  // namespace bf::testing
