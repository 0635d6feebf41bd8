/*
 * Builds the name buffers and folder numbers that searches read, all from one shared index. The
 * folded names are made in the constructor; the plain names, lowered names and folder numbers each
 * wait for their first request, behind a once_flag of their own, so concurrent callers block until
 * the data is complete. folderVerdicts needs the folder numbers first, because their count sizes
 * its array, and it remembers the latest pair of lists under a mutex.
 */
#include "search/search_index.h"

#include <unordered_map>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {

namespace {

// Names "AB" and "C" give the bytes AB, zero, C, zero and the starts 0, 3, 5. A name's length is
// the next start minus its own minus one, here 3 - 0 - 1 = 2, so the last name needs the extra end
// start.
template <typename Append>
void fillNames(const TFileIDs& table, std::string& bytes, NameStarts& starts, Append append) {
    starts.reset(table.Count);
    // Most names are short and ASCII: two bytes per UTF-16 unit leaves room for the rest.
    bytes.reserve(table.textSize() / 4 + table.Count * 16);
    for (std::uint32_t entry = 0; entry < table.Count; ++entry) {
        starts.set(entry, bytes.size());
        append(bytes, table.name(entry));
        bytes.push_back('\0');
    }
    starts.set(table.Count, bytes.size());
}

}  // namespace

// The body must read m_index, since the parameter has been moved from by then.
SearchIndex::SearchIndex(std::shared_ptr<const FileIndex> index) : m_index(std::move(index)) {
    fillNames(m_index->FileIDs, m_folded.bytes, m_folded.starts,
              [](std::string& out, std::u16string_view name) { appendFoldedUtf8(out, name); });
}

void SearchIndex::preparePlainNames() const {
    std::call_once(m_plainOnce, [this] {
        fillNames(
            m_index->FileIDs, m_plain.bytes, m_plain.starts,
            [](std::string& out, std::u16string_view name) { platform::appendUtf8(out, name); });
    });
}

// Must be called before lowerNames() or lowerStart(), which do not trigger it themselves as
// utf8Name() does for the plain names.
void SearchIndex::prepareLowerNames() const {
    std::call_once(m_lowerOnce, [this] {
        fillNames(m_index->FileIDs, m_lower.bytes, m_lower.starts,
                  [](std::string& out, std::u16string_view name) { appendLoweredUtf8(out, name); });
    });
}

void SearchIndex::prepareParentFolders() const {
    std::call_once(m_parentsOnce, [this] {
        const TFileIDs& table = m_index->FileIDs;
        m_parentFolder.resize(table.Count);
        std::unordered_map<std::uint64_t, std::uint32_t> numbers;
        numbers.reserve(table.Count / 4 + 16);
        std::uint64_t lastKey = ~std::uint64_t{0};
        std::uint32_t lastNumber = 0;
        for (std::uint32_t entry = 0; entry < table.Count; ++entry) {
            const TextRef parent = table.Items[entry].FullPath;
            // Folders are told apart by where their text lies, not by comparing characters: offset
            // and length share one 64-bit key.
            const std::uint64_t key = (std::uint64_t{parent.offset} << 32) | parent.length;
            if (key != lastKey) {  // neighbours in the table are often siblings
                // The map's size is read before the insertion, so new keys get 0, 1, 2 and so on,
                // while a known key keeps its number. Keys A, A, B, A give 0, 0, 1, 0 and a count
                // of 2.
                lastNumber = numbers.try_emplace(key, static_cast<std::uint32_t>(numbers.size()))
                                 .first->second;
                lastKey = key;
            }
            m_parentFolder[entry] = lastNumber;
        }
        m_parentFolderCount = static_cast<std::uint32_t>(numbers.size());
    });
}

std::shared_ptr<FolderVerdicts> SearchIndex::folderVerdicts(const FolderList& include,
                                                            const FolderList& exclude) const {
    prepareParentFolders();
    const std::lock_guard<std::mutex> lock(m_verdictsLock);
    if (m_verdicts && m_verdicts->include == include && m_verdicts->exclude == exclude) {
        return m_verdicts;
    }
    auto verdicts = std::make_shared<FolderVerdicts>();
    verdicts->include = include;
    verdicts->exclude = exclude;
    // make_unique value-initialises the array, so every answer starts at 0, not known yet.
    verdicts->byFolder = std::make_unique<std::atomic<std::uint8_t>[]>(m_parentFolderCount + 1);
    // Only the cache's reference is replaced; a search still holding the previous verdicts keeps
    // them alive.
    m_verdicts = verdicts;
    return verdicts;
}

}  // namespace bf
