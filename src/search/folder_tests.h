#pragma once

// The folder lists as the search walk applies them: compared with each entry's drive-prefixed
// path character by character where it lies (the drive, then the parent folder part and the
// name in the table's UTF-16), without building the path. Most folders differ from an entry's
// path within a few characters, and the walk may test millions of entries. The answers are
// exactly FolderIncluded's and FolderExcluded's (search/folder_filter.h) on the path and the
// name in UTF-8.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/folder_filter.h"
#include "search/search_index.h"

namespace bf {

class FolderTests {
public:
    FolderTests(const SearchIndex& index, const FolderList& include, const FolderList& exclude);

    // False when both lists are empty: then every entry passes.
    bool active() const { return !m_include.empty() || !m_exclude.empty(); }

    // Whether `entry` passes both lists. `verdicts` holds the answers per parent folder for
    // these lists (SearchIndex::folderVerdicts); filled in as they are worked out (two threads
    // may work out the same answer; both store the same value).
    bool passes(const SearchIndex& index, std::uint32_t entry, FolderVerdicts& verdicts) const {
        std::atomic<std::uint8_t>& known = verdicts.byFolder[index.parentFolder(entry)];
        std::uint8_t verdict = known.load(std::memory_order_relaxed);
        if (verdict == kUnknown) {
            verdict = parentVerdict(entry);
            known.store(verdict, std::memory_order_relaxed);
        }
        if (verdict != kNeedsName) return verdict == kPass;
        return passesWithName(entry);
    }

private:
    enum : std::uint8_t { kUnknown, kPass, kFail, kNeedsName };

    // One entry of a list, read once.
    struct Prepared {
        bool subfolders = false;
        bool never = false;         // an empty entry
        std::u32string folded;      // "+": the folder, folded
        std::string withSeparator;  // otherwise: the folder followed by "\"

        bool matches(std::string_view drive, std::u16string_view parent,
                     std::u16string_view name) const;
    };

    static Prepared prepare(std::string_view entry);
    std::uint8_t parentVerdict(std::uint32_t entry) const;
    bool passesWithName(std::uint32_t entry) const;

    const TFileIDs& m_table;
    std::string_view m_drive;
    std::vector<Prepared> m_include;
    std::vector<Prepared> m_exclude;
    std::size_t m_longestSubfolderEntry = 0;  // in characters
};

}  // namespace bf
