#pragma once

// The search: walks one sort order of an index from one end, tests every entry's name with
// the query (plain expressions with an exclude text, or a pattern) and its drive-prefixed path
// with the folder lists, and lists the hits in walk order.
//
// The walk is a core routine with no window: the program runs it on a worker thread and the
// command-line tool on its main thread. Hits are listed in a HitList that can be read while
// the walk fills it (the first screenful appears before the walk ends). A newer search
// supersedes an older one: the older walk notices at its next check, stops, and reports
// nothing more; its list is then left as it stood.
//
// How it is fast: the names were folded once into one buffer (SearchIndex). A plain query
// first scans that buffer for a text that every hit must contain, sixteen bytes at a time, and
// tests the whole expression only on the names that contain it; the test results are one bit
// per entry, and the walk over the order only reads those bits. The results are exactly those
// of testing every entry in walk order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/folder_filter.h"
#include "search/result_rows.h"
#include "search/search_index.h"

namespace bf {

// The items of the sort box, in its order.
enum class SortKey : int { Name = 0, Size = 1, Created = 2, Altered = 3, Read = 4 };

// The longest find, exclude or pattern text that a search takes, in characters. A name has
// at most 255 UTF-16 units; a find text joins several terms, and a pattern may spell a name
// with a set for each character ("[a-z]" is five characters for one), so real texts stay far
// below this. A longer one is refused rather than compiled, which keeps the work of one
// search in bounds.
inline constexpr std::size_t kLongestSearchText = 4096;

struct SearchRequest {
    bool UseRegex = false;
    std::string FindText;     // plain syntax
    std::string ExcludeText;  // plain syntax: hits whose name matches it are dropped
    std::string PatternText;  // pattern syntax
    SortKey Sort = SortKey::Name;
    bool Ascending = true;  // "Ascending" chosen in the direction box
    FolderList IncludeFolders;
    FolderList ExcludeFolders;
};

// The hits of one search, in walk order. Rows are added only by the walk; any thread may read
// rows [0, size()) while it runs. Each row's texts are made when they are read.
class HitList {
public:
    HitList(std::shared_ptr<const SearchIndex> index, std::size_t capacity);

    std::size_t size() const { return m_published.load(std::memory_order_acquire); }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    std::uint32_t entry(std::size_t row) const { return m_entries[row]; }
    std::string cell(std::size_t row, int column) const {
        return resultCell(m_index->index(), m_entries[row], column);
    }
    ResultRow row(std::size_t row) const { return resultRow(m_index->index(), m_entries[row]); }
    // The table the entries belong to (the file commands read a hit's record through it).
    const std::shared_ptr<const FileIndex>& index() const { return m_index->sharedIndex(); }

private:
    friend class SearchWalk;
    void add(std::uint32_t entry) { m_entries[m_count++] = entry; }
    void publish() { m_published.store(m_count, std::memory_order_release); }
    void finish() {
        publish();
        m_finished.store(true, std::memory_order_release);
    }

    std::shared_ptr<const SearchIndex> m_index;
    std::unique_ptr<std::uint32_t[]> m_entries;  // room for every entry of the order
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_published{0};
    std::atomic<bool> m_finished{false};
};

// What a search reports while it runs. Every 1000 positions of the order (position 0 included)
// the walk asks superseded() and, when it is still wanted, reports the progress in percent of
// the order and publishes the hits found so far. Before the walk, while the names are tested,
// it asks superseded() too, after every block of 65,536 entries, possibly from two threads at
// once. When superseded() answers true the walk stops at once and calls nothing more.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual bool superseded() const { return false; }
    virtual void progress(double /*percent*/) {}
    // The list exists and may be shown; called once, before the walk starts.
    virtual void started(const std::shared_ptr<const HitList>& /*hits*/) {}
};

enum class SearchEnd {
    Finished,    // the walk went to the end; hits holds the result
    EmptyFind,   // the trimmed find text is empty: no search, the file count stays shown
    Superseded,  // a newer search took over
    Refused,     // a text of the request is longer than kLongestSearchText: no search
};

struct SearchOutcome {
    SearchEnd end = SearchEnd::Finished;
    std::shared_ptr<const HitList> hits;  // null for EmptyFind and Refused
    std::string refusal;                  // Refused: the message for the user, which text and why
};

// Runs one search to its end (or until it is superseded) on the calling thread.
SearchOutcome RunSearch(const std::shared_ptr<const SearchIndex>& index,
                        const SearchRequest& request, SearchObserver& observer);

// The order of a sort key and whether it is walked from its front: the size order is kept
// largest first, so "Ascending" walks it from its back.
const TCardinalArray& orderOf(const FileIndex& index, SortKey key);
bool walksFromFront(SortKey key, bool ascending);

// Hands out search numbers; a search is superseded as soon as a newer one has begun or
// supersedeAll() was called. Safe on any thread.
class SearchSequence {
public:
    std::uint64_t begin() { return m_latest.fetch_add(1, std::memory_order_acq_rel) + 1; }
    bool isLatest(std::uint64_t search) const {
        return m_latest.load(std::memory_order_acquire) == search;
    }
    void supersedeAll() { m_latest.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint64_t> m_latest{0};
};

}  // namespace bf
