// Folder entries against a few paths. Input: fields separated by zero bytes, each tagged by
// its first byte: "I" an entry of the include list, "X" of the exclude list, anything else a
// path of a file (the rest of the field). The search walk, which compares the entries with
// each path where it lies in the table and keeps one answer per parent folder, must list
// exactly the entries that FolderIncluded and FolderExcluded accept on their full paths.

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "search/folder_filter.h"
#include "search_table.h"

namespace bf::fuzz {
namespace {
constexpr std::size_t kMaxPaths = 12;
constexpr std::size_t kMaxEntries = 8;  // per list
}  // namespace

std::size_t fuzzFolder(Bytes data) {
    SearchRequest request;
    request.FindText = "*";
    std::vector<std::string_view> paths;
    for (std::string_view f : splitFields(data)) {
        if (f.empty()) continue;
        const char tag = f.front();
        f.remove_prefix(1);
        if (tag == 'I' && request.IncludeFolders.size() < kMaxEntries) {
            request.IncludeFolders.emplace_back(f);
        } else if (tag == 'X' && request.ExcludeFolders.size() < kMaxEntries) {
            request.ExcludeFolders.emplace_back(f);
        } else if (tag != 'I' && tag != 'X' && paths.size() < kMaxPaths) {
            paths.push_back(f);
        }
    }
    const std::shared_ptr<const SearchIndex> index = indexOfPaths(paths);
    return checkSearch(index, request, [&](const std::string& name, const std::string& path) {
        return FolderIncluded(request.IncludeFolders, path, name) &&
               !FolderExcluded(request.ExcludeFolders, path, name);
    });
}

}  // namespace bf::fuzz
