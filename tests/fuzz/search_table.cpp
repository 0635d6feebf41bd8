/*
 * Turns a list of path texts into a searchable index and compares search results with a reference
 * predicate. indexOfPaths builds the table record by record, adding each folder before what lies
 * in it, then resolves paths and sorts the orders. checkSearch runs a request on such an index and
 * works out the expected hits by testing every entry of the name order.
 */
#include "search_table.h"

#include <map>

#include "fuzz_check.h"
#include "index/path_resolution.h"
#include "index_checks.h"
#include "platform/text.h"

namespace bf::fuzz {

std::shared_ptr<const SearchIndex> indexOfPaths(const std::vector<std::string_view>& paths) {
    auto index = std::make_shared<FileIndex>();
    index->Drive = "C:";
    TFileIDs& table = index->FileIDs;
    std::map<std::u16string, std::int64_t> records;  // folder or file path -> record number
    std::int64_t next = 16;
    auto add = [&](std::u16string_view name, std::int64_t parent, std::uint8_t kind) {
        TFileRecordInfo info;
        info.ParentRef = parent;
        info.Attributes = kind == kKindDirectory ? 0x10 : 0x20;
        table.Add(u"\\" + std::u16string(name), kind, next, next, 0, info);
        return next++;
    };
    TFileRecordInfo root;
    // The root is its own parent, and top-level names hang from it.
    root.ParentRef = kRootRecord;
    table.Add(u"\\.", kKindDirectory, kRootRecord, kRootRecord, 0, root);
    for (std::string_view path : paths) {
        const std::u16string text = platform::toUtf16(path);
        std::int64_t parent = kRootRecord;
        std::u16string sofar;
        std::size_t start = 0;
        // For "a\b" the cuts fall at 1 and 3, giving folder a and file b. A trailing backslash, as
        // in "a\", leaves a as a folder and one empty name, which is skipped.
        while (start <= text.size()) {
            std::size_t cut = text.find(u'\\', start);
            const bool last = cut == std::u16string::npos;
            if (last) cut = text.size();
            const std::u16string_view name = std::u16string_view(text).substr(start, cut - start);
            start = cut + 1;
            if (name.empty()) continue;
            sofar += u'\\';
            sofar += name;
            // A path met before keeps its record and its first kind: after "a", the path "a\b"
            // puts b under the file a.
            auto [slot, added] = records.try_emplace(sofar, 0);
            if (added) slot->second = add(name, parent, last ? kKindFile : kKindDirectory);
            parent = slot->second;
        }
    }
    ResolvePaths(table);
    StripNamePrefix(table);
    // Sorting comes last, so the orders are made from names that have already lost their leading
    // backslash.
    sortIndexOrders(*index);
    return std::make_shared<const SearchIndex>(std::move(index));
}

std::size_t checkSearch(
    const std::shared_ptr<const SearchIndex>& index, const SearchRequest& request,
    const std::function<bool(const std::string&, const std::string&)>& expected) {
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(index, request, observer);
    // A search that ends in another way counts as 0 hits and is not compared.
    if (outcome.end != SearchEnd::Finished) return 0;
    FUZZ_CHECK(outcome.hits != nullptr && outcome.hits->finished(),
               "a finished search lists its hits");
    const FileIndex& files = index->index();
    std::vector<std::uint32_t> want;
    // Walking the name order makes the comparison below check the order of the hits as well as
    // their presence.
    for (const std::uint32_t entry : files.NameOrder) {
        const std::string name = platform::toUtf8(files.FileIDs.name(entry));
        const std::string path = files.Drive + platform::toUtf8(files.FileIDs.fullPath(entry));
        if (expected(name, path)) want.push_back(entry);
    }
    std::vector<std::uint32_t> got;
    for (std::size_t row = 0; row < outcome.hits->size(); ++row)
        got.push_back(outcome.hits->entry(row));
    FUZZ_CHECK(got == want, "the search lists exactly the entries the reference rules accept");
    return got.size();
}

}  // namespace bf::fuzz
