#include "search/path_lookup.h"

#include <string>

#include "search/case_fold.h"

namespace bf {

std::vector<std::uint32_t> findEntriesByPath(const TFileIDs& table, std::u16string_view path) {
    std::vector<std::uint32_t> exact;
    std::vector<std::uint32_t> folded;
    if (!table.pathsResolved()) return exact;
    const std::size_t cut = path.rfind(u'\\');
    const std::u16string_view wantedName =
        cut == std::u16string_view::npos ? path : path.substr(cut + 1);
    std::string wantedFoldedName;
    appendFoldedUtf8(wantedFoldedName, wantedName);
    std::string wantedFoldedPath;
    appendFoldedUtf8(wantedFoldedPath, path);

    // The name decides for nearly every entry, so the whole path is put together (and folded)
    // only for the few whose name matches.
    std::string name;
    std::string whole;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const std::u16string_view entryName = table.name(i);
        if (entryName == wantedName) {
            const std::u16string_view parent = table.parentPath(i);
            if (parent.size() + entryName.size() == path.size() &&
                path.substr(0, parent.size()) == parent) {
                exact.push_back(i);
                continue;
            }
        }
        if (!exact.empty()) continue;  // a case-insensitive match no longer counts
        name.clear();
        appendFoldedUtf8(name, entryName);
        if (name != wantedFoldedName) continue;
        whole.clear();
        appendFoldedUtf8(whole, table.parentPath(i));
        whole += name;
        if (whole == wantedFoldedPath) folded.push_back(i);
    }
    return exact.empty() ? folded : exact;
}

}  // namespace bf
