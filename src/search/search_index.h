#pragma once

// What the search derives once from an index: every name folded to upper case (the one
// folding of the program) and stored as UTF-8 in one contiguous buffer, each name followed by
// a zero byte. A query then scans that buffer front to back instead of jumping through the
// table in sort order, and no name is converted or folded again on a keystroke. The plain
// UTF-8 names, which the pattern search needs, are made the first time it asks for them.
//
// Built from an immutable index and immutable itself (the lazily made names aside, which are
// made once under a lock), so any number of searches on any threads may share one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_build.h"
#include "search/folder_filter.h"

namespace bf {

// What a pair of folder lists answers for each parent folder (0 while not known yet). The
// answers do not depend on the find text, so the searches of one keystroke after another share
// them as long as the lists stay the same; any thread may fill in an answer.
struct FolderVerdicts {
    FolderList include;
    FolderList exclude;
    std::unique_ptr<std::atomic<std::uint8_t>[]> byFolder;
};

// Where each name of a name buffer begins, and where the last one ends: 4 bytes an entry
// instead of 8. Each block of kBlock entries keeps the 64-bit start of its first name, and
// every entry its distance from there. The names of a volume's block (at most 255 UTF-16
// units each, at most 3 bytes of UTF-8 a unit) span some 50 MiB at most; a table read from a
// cache file may hold longer names, and a block that would span 4 GiB turns the whole array
// into 64-bit starts.
class NameStarts {
public:
    static constexpr unsigned kBlockBits = 16;
    static constexpr std::uint32_t kBlock = std::uint32_t{1} << kBlockBits;

    // Room for `entries` entries and the end.
    void reset(std::uint32_t entries) {
        m_entries = entries;
        m_wide.clear();
        m_offsets.assign(std::size_t{entries} + 1, 0);
        m_blocks.assign((std::size_t{entries} >> kBlockBits) + 1, 0);
    }
    // Entries are set in ascending order, each start at least the one before; the end (at
    // `entries`) last.
    void set(std::uint32_t entry, std::size_t start) {
        if (!m_wide.empty()) {
            m_wide[entry] = start;
            return;
        }
        if ((entry & (kBlock - 1)) == 0) m_blocks[entry >> kBlockBits] = start;
        const std::size_t offset = start - m_blocks[entry >> kBlockBits];
        if (offset > UINT32_MAX) {
            widen(entry);
            m_wide[entry] = start;
            return;
        }
        m_offsets[entry] = static_cast<std::uint32_t>(offset);
    }
    std::size_t at(std::uint32_t entry) const {
        if (!m_wide.empty()) [[unlikely]]
            return m_wide[entry];
        return m_blocks[entry >> kBlockBits] + m_offsets[entry];
    }
    std::uint32_t entries() const { return m_entries; }
    bool wide() const { return !m_wide.empty(); }
    // The bytes held.
    std::size_t bytes() const {
        return m_offsets.capacity() * sizeof(std::uint32_t) +
               (m_blocks.capacity() + m_wide.capacity()) * sizeof(std::size_t);
    }

private:
    // The starts set so far (those below `entry`) as 64-bit values, and the narrow ones gone.
    void widen(std::uint32_t entry) {
        std::vector<std::size_t> wide(std::size_t{m_entries} + 1, 0);
        for (std::uint32_t e = 0; e < entry; ++e) wide[e] = at(e);
        m_wide = std::move(wide);
        m_offsets = {};
        m_blocks = {};
    }

    std::uint32_t m_entries = 0;
    std::vector<std::uint32_t> m_offsets;  // one per entry, and the end
    std::vector<std::size_t> m_blocks;     // one per block
    std::vector<std::size_t> m_wide;       // instead of both, once a block spans 4 GiB
};

class SearchIndex {
public:
    explicit SearchIndex(std::shared_ptr<const FileIndex> index);

    const FileIndex& index() const { return *m_index; }
    const std::shared_ptr<const FileIndex>& sharedIndex() const { return m_index; }
    std::uint32_t entryCount() const { return m_folded.starts.entries(); }

    // All folded names, each ended by a zero byte (a name never holds one).
    std::string_view foldedNames() const { return m_folded.bytes; }
    std::string_view foldedName(std::uint32_t entry) const { return m_folded.name(entry); }
    // Where the folded name of `entry` begins in foldedNames(); entryCount() gives the end.
    std::size_t foldedStart(std::uint32_t entry) const { return m_folded.starts.at(entry); }

    // The name of `entry` in UTF-8, as the grid shows it.
    std::string_view utf8Name(std::uint32_t entry) const {
        preparePlainNames();
        return m_plain.name(entry);
    }
    // Makes the UTF-8 names now, if they are not made yet.
    void preparePlainNames() const;

    // The names lower-folded (appendLoweredUtf8), made the first time a pattern search asks;
    // laid out as the folded names are.
    void prepareLowerNames() const;
    std::string_view lowerNames() const { return m_lower.bytes; }
    // The bytes the folded names' starts take.
    std::size_t foldedStartBytes() const { return m_folded.starts.bytes(); }
    std::size_t lowerStart(std::uint32_t entry) const { return m_lower.starts.at(entry); }

    // Entries in the same folder share its path text; these number the distinct parent folder
    // parts densely, so that a search can keep one answer per folder in a small array. Made
    // the first time a search with folder lists asks (prepareParentFolders).
    void prepareParentFolders() const;
    std::uint32_t parentFolder(std::uint32_t entry) const { return m_parentFolder[entry]; }
    std::uint32_t parentFolderCount() const { return m_parentFolderCount; }
    // The answers for these lists: those of the previous search when it had the same lists.
    std::shared_ptr<FolderVerdicts> folderVerdicts(const FolderList& include,
                                                   const FolderList& exclude) const;

private:
    struct NameBuffer {
        std::string bytes;
        NameStarts starts;
        std::string_view name(std::uint32_t entry) const {
            const std::size_t start = starts.at(entry);
            return {bytes.data() + start, starts.at(entry + 1) - start - 1};
        }
    };

    std::shared_ptr<const FileIndex> m_index;
    NameBuffer m_folded;
    mutable std::once_flag m_plainOnce;
    mutable NameBuffer m_plain;
    mutable std::once_flag m_lowerOnce;
    mutable NameBuffer m_lower;
    mutable std::once_flag m_parentsOnce;
    mutable std::vector<std::uint32_t> m_parentFolder;
    mutable std::uint32_t m_parentFolderCount = 0;
    mutable std::mutex m_verdictsLock;
    mutable std::shared_ptr<FolderVerdicts> m_verdicts;
};

}  // namespace bf
