#pragma once

// An index of a few entries named by the fuzzer, for the search targets: each path
// ("\"-separated, UTF-8, invalid bytes as U+FFFD) becomes a file with the folders above it, on
// drive C:, built as a scanned table is (paths resolved, the names' "\" dropped, the orders
// sorted). The search walk over it is compared with the reference rules entry by entry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_index.h"
#include "search/search_walk.h"

namespace bf::fuzz {

std::shared_ptr<const SearchIndex> indexOfPaths(const std::vector<std::string_view>& paths);

// Runs the search and checks its hits: exactly the entries of the name order, in that order,
// for which `expected(name, path)` holds (the entry's name and its full path with drive, in
// UTF-8). A search the walk refuses or finds empty (an empty find text) is not compared.
// Answers the number of hits.
std::size_t checkSearch(
    const std::shared_ptr<const SearchIndex>& index, const SearchRequest& request,
    const std::function<bool(const std::string& name, const std::string& path)>& expected);

}  // namespace bf::fuzz
