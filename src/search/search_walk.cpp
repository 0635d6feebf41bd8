#include "search/search_walk.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/locale_format.h"
#include "platform/text.h"
#include "search/entry_bits.h"
#include "search/folder_tests.h"
#include "search/name_prefilter.h"
#include "search/pattern_matcher.h"
#include "search/query_expression.h"

namespace bf {

namespace {

constexpr std::size_t kCheckEvery = 1000;
// Entries the filter marks between two looks at whether the search is still wanted; a multiple
// of 64, so that blocks never share a word of the bits.
constexpr std::uint32_t kMarkBlock = 65536;
// Below this many entries a second thread costs more than it saves.
constexpr std::uint32_t kParallelEntries = 500'000;

// Runs fill(first, last) over [0, entries), on two threads when the table is large. The
// halves meet at a multiple of 64, so the threads never write the same word of an EntryBits.
template <typename Fill>
void forEntryRanges(std::uint32_t entries, Fill fill) {
    if (entries >= kParallelEntries) {
        const std::uint32_t middle = (entries / 2) & ~std::uint32_t{63};
        try {
            std::thread second([&] { fill(middle, entries); });
            fill(0, middle);
            second.join();
            return;
        } catch (const std::system_error&) {
            // No second thread to be had: do it all here.
        }
    }
    fill(0, entries);
}

// All that the walk asks of one entry except its place in the order: the name against the
// query (or the pattern) and the exclude text, the path against the folder lists. Worked out
// for the whole table in table order, where names, entries and parent folders lie side by
// side in memory, on two threads for a large table; the walk then only reads the bits.
class EntryFilter {
public:
    EntryFilter(const SearchIndex& index, const SearchRequest& request, std::string_view find,
                std::string_view exclude)
        : m_index(index), m_request(request) {
        if (request.UseRegex) {
            if (request.PatternText != "*") m_pattern.emplace(request.PatternText);
            m_prefilter = NamePrefilter::forPattern(m_pattern ? &*m_pattern : nullptr);
        } else {
            if (find != "*") m_query.emplace(find);
            m_prefilter = NamePrefilter::forQuery(m_query ? &*m_query : nullptr, find);
        }
        if (!request.UseRegex && !exclude.empty()) m_exclude.emplace(exclude);
    }
    // The prefilter holds views into the query.
    EntryFilter(const EntryFilter&) = delete;
    EntryFilter& operator=(const EntryFilter&) = delete;

    // True when every entry passes: then no bits are needed.
    bool passesAll() const {
        return !m_query && !m_pattern && !m_exclude && m_request.IncludeFolders.empty() &&
               m_request.ExcludeFolders.empty();
    }

    // Sets the bit of every entry that passes; stops early, leaving the bits unfinished, when
    // `observer` tells that the search is superseded.
    void mark(EntryBits& bits, const SearchObserver& observer) const {
        // Made before the threads share them.
        if (m_pattern) m_index.preparePlainNames();
        m_prefilter.prepare(m_index);
        std::shared_ptr<FolderVerdicts> verdicts;
        if (m_folders.active()) {
            verdicts = m_index.folderVerdicts(m_request.IncludeFolders, m_request.ExcludeFolders);
        }
        const auto test = [&](std::uint32_t entry, bool nameMatched) {
            if (!nameMatched) {
                if (m_query && !m_query->matchesFolded(m_index.foldedName(entry))) return;
                if (m_pattern && !m_pattern->matches(m_index.utf8Name(entry))) return;
            }
            if (m_exclude && m_exclude->matchesFolded(m_index.foldedName(entry))) return;
            if (m_folders.active() && !m_folders.passes(m_index, entry, *verdicts)) return;
            bits.set(entry);
        };
        // A text of thousands of terms that every name passes costs seconds on a large
        // volume: a newer search must not wait for it, so it is asked after every block.
        forEntryRanges(m_index.entryCount(), [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t block = first; block < last;) {
                if (observer.superseded()) return;
                const std::uint32_t end = last - block > kMarkBlock ? block + kMarkBlock : last;
                m_prefilter.run(m_index, block, end, bits, test);
                block = end;
            }
        });
    }

private:
    const SearchIndex& m_index;
    const SearchRequest& m_request;
    std::optional<QueryExpression> m_query;
    std::optional<PreparedPattern> m_pattern;
    std::optional<QueryExpression> m_exclude;
    NamePrefilter m_prefilter = NamePrefilter::forQuery(nullptr, {});
    FolderTests m_folders{m_index, m_request.IncludeFolders, m_request.ExcludeFolders};
};

}  // namespace

const TCardinalArray& orderOf(const FileIndex& index, SortKey key) {
    switch (key) {
        case SortKey::Size:
            return index.SizeOrder;
        case SortKey::Created:
            return index.CreatedOrder;
        case SortKey::Altered:
            return index.AlteredOrder;
        case SortKey::Read:
            return index.ReadOrder;
        case SortKey::Name:
            break;
    }
    return index.NameOrder;
}

bool walksFromFront(SortKey key, bool ascending) {
    return key == SortKey::Size ? !ascending : ascending;
}

HitList::HitList(std::shared_ptr<const SearchIndex> index, std::size_t capacity)
    // Left uninitialised: only the rows of hits are ever written or read.
    : m_index(std::move(index)), m_entries(new std::uint32_t[std::max<std::size_t>(capacity, 1)]) {}

class SearchWalk {
public:
    SearchWalk(const std::shared_ptr<const SearchIndex>& index, const SearchRequest& request,
               SearchObserver& observer)
        : m_index(index), m_request(request), m_observer(observer) {}

    SearchOutcome run() {
        const std::string_view find = TrimmedText(m_request.FindText);
        const std::string_view exclude = TrimmedText(m_request.ExcludeText);
        if (!m_request.UseRegex && find.empty()) return {SearchEnd::EmptyFind, nullptr, {}};
        if (m_request.UseRegex) {
            if (std::string refusal = tooLong("pattern", m_request.PatternText); !refusal.empty())
                return {SearchEnd::Refused, nullptr, std::move(refusal)};
        } else {
            for (const auto& [what, text] :
                 {std::pair{"find text", find}, {"exclude text", exclude}}) {
                if (std::string refusal = tooLong(what, text); !refusal.empty())
                    return {SearchEnd::Refused, nullptr, std::move(refusal)};
            }
        }

        const FileIndex& index = m_index->index();
        const TCardinalArray& order = orderOf(index, m_request.Sort);
        auto hits = std::make_shared<HitList>(m_index, order.size());
        m_observer.started(hits);

        const EntryFilter filter(*m_index, m_request, find, exclude);
        std::optional<EntryBits> bits;
        if (!filter.passesAll()) {
            bits.emplace(m_index->entryCount());
            filter.mark(*bits, m_observer);
            if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
        }

        const std::size_t n = order.size();
        const bool fromFront = walksFromFront(m_request.Sort, m_request.Ascending);
        for (std::size_t p = 0; p < n; ++p) {
            if (p % kCheckEvery == 0) {
                if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
                hits->publish();
                m_observer.progress(
                    n > 1 ? static_cast<double>(p) * 100.0 / static_cast<double>(n - 1) : 0.0);
            }
            const std::uint32_t entry = order[fromFront ? p : n - 1 - p];
            if (!bits || bits->test(entry)) hits->add(entry);
        }
        if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
        hits->finish();
        m_observer.progress(0);
        return {SearchEnd::Finished, hits, {}};
    }

private:
    // The message that refuses `text`, or empty when it is short enough.
    static std::string tooLong(std::string_view what, std::string_view text) {
        // No character takes less than a byte: most texts are answered without counting.
        if (text.size() <= kLongestSearchText) return {};
        const std::size_t characters = platform::countUtf8Chars(text);
        if (characters <= kLongestSearchText) return {};
        return "the " + std::string(what) +
               " is too long: " + platform::formatGroupedNumber(static_cast<double>(characters)) +
               " characters, at most " +
               platform::formatGroupedNumber(static_cast<double>(kLongestSearchText));
    }

    const std::shared_ptr<const SearchIndex>& m_index;
    const SearchRequest& m_request;
    SearchObserver& m_observer;
};

SearchOutcome RunSearch(const std::shared_ptr<const SearchIndex>& index,
                        const SearchRequest& request, SearchObserver& observer) {
    return SearchWalk(index, request, observer).run();
}

}  // namespace bf
