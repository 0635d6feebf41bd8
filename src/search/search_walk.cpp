#include "search/search_walk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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
// A screenful of hits, found ahead of the mark on a large table.
constexpr std::size_t kScreenful = 40;
// Positions tested one by one for the first screenful: a text with a hit in a few hundred
// names finds it within them, also where the front of an order is a run of thousands of
// entries that lack the text (folders of one name, "Assembly", side by side in the name
// order), and testing them all costs a millisecond or two.
constexpr std::size_t kAheadPositions = 16384;
// Positions the second thread of the walk goes between two looks at whether it is wanted.
constexpr std::size_t kBackCheckEvery = 65536;

// Runs fill(first, last) over [0, entries), on two threads when the table is large, and
// answers the sum of what the calls answer. The halves meet at a multiple of 64, so the threads
// never write the same word of an EntryBits.
template <typename Fill>
std::uint64_t forEntryRanges(std::uint32_t entries, Fill fill) {
    if (entries >= kParallelEntries) {
        const std::uint32_t middle = (entries / 2) & ~std::uint32_t{63};
        try {
            std::uint64_t secondSum = 0;
            std::thread second([&] { secondSum = fill(middle, entries); });
            const std::uint64_t firstSum = fill(0, middle);
            second.join();
            return firstSum + secondSum;
        } catch (const std::system_error&) {
            // No second thread to be had: do it all here.
        }
    }
    return fill(0, entries);
}

// Lists, from out[count] on, the entries at positions [from, to) of `order` (counted from its
// back unless fromFront) whose bit is set, and answers the new count. Every position's entry
// is written and kept only when it passes, so that the loop does not branch on the bits (a
// hit every few positions would be mispredicted half the time): out[count] must be free room
// at every position walked, which holds where the list gains at most one entry per position.
std::size_t listPassing(const TCardinalArray& order, bool fromFront, std::size_t from,
                        std::size_t to, const EntryBits& bits, std::uint32_t* out,
                        std::size_t count) {
    if (fromFront) {
        const std::uint32_t* entries = order.data();
        for (std::size_t q = from; q < to; ++q) {
            const std::uint32_t entry = entries[q];
            out[count] = entry;
            count += bits.test(entry) ? 1 : 0;
        }
    } else {
        const std::uint32_t* back = order.data() + (order.size() - 1);
        for (std::size_t q = from; q < to; ++q) {
            const std::uint32_t entry = *(back - q);
            out[count] = entry;
            count += bits.test(entry) ? 1 : 0;
        }
    }
    return count;
}

// The same where every entry passes.
std::size_t listAll(const TCardinalArray& order, bool fromFront, std::size_t from, std::size_t to,
                    std::uint32_t* out, std::size_t count) {
    for (std::size_t q = from; q < to; ++q) {
        out[count++] = fromFront ? order[q] : order[order.size() - 1 - q];
    }
    return count;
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

    // Makes what the tests read before threads share it: the plain or lower-cased names, the
    // folder answers. Called once, before passes() or mark().
    void prepare() {
        if (m_pattern) m_index.preparePlainNames();
        m_prefilter.prepare(m_index);
        if (m_folders.active()) {
            m_verdicts = m_index.folderVerdicts(m_request.IncludeFolders, m_request.ExcludeFolders);
        }
    }

    // Whether `entry` passes, tested on its own: the same answer as its bit after mark().
    bool passes(std::uint32_t entry) const {
        if (m_prefilter.kind() == PrefilterKind::NoName) return false;
        return passesRest(entry, false);
    }

    // Sets the bit of every entry that passes and answers how many passed; stops early,
    // leaving the bits unfinished, when `observer` tells that the search is superseded.
    std::uint64_t mark(EntryBits& bits, const SearchObserver& observer) const {
        // A text of thousands of terms that every name passes costs seconds on a large
        // volume: a newer search must not wait for it, so it is asked after every block.
        return forEntryRanges(m_index.entryCount(), [&](std::uint32_t first, std::uint32_t last) {
            std::uint64_t passed = 0;
            const auto test = [&](std::uint32_t entry, bool nameMatched) {
                if (!passesRest(entry, nameMatched)) return;
                bits.set(entry);
                ++passed;
            };
            for (std::uint32_t block = first; block < last;) {
                if (observer.superseded()) break;
                const std::uint32_t end = last - block > kMarkBlock ? block + kMarkBlock : last;
                m_prefilter.run(m_index, block, end, bits, test);
                block = end;
            }
            return passed;
        });
    }

private:
    const SearchIndex& m_index;
    const SearchRequest& m_request;
    std::optional<QueryExpression> m_query;
    std::optional<PreparedPattern> m_pattern;
    std::optional<QueryExpression> m_exclude;
    // The tests after the prefilter; nameMatched tells that the name test is answered.
    bool passesRest(std::uint32_t entry, bool nameMatched) const {
        if (!nameMatched) {
            if (m_query && !m_query->matchesFolded(m_index.foldedName(entry))) return false;
            if (m_pattern && !m_pattern->matches(m_index.utf8Name(entry))) return false;
        }
        if (m_exclude && m_exclude->matchesFolded(m_index.foldedName(entry))) return false;
        return !m_folders.active() || m_folders.passes(m_index, entry, *m_verdicts);
    }

    NamePrefilter m_prefilter = NamePrefilter::forQuery(nullptr, {});
    FolderTests m_folders{m_index, m_request.IncludeFolders, m_request.ExcludeFolders};
    std::shared_ptr<FolderVerdicts> m_verdicts;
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

        EntryFilter filter(*m_index, m_request, find, exclude);
        const std::size_t n = order.size();
        const bool fromFront = walksFromFront(m_request.Sort, m_request.Ascending);
        const auto entryAt = [&](std::size_t p) { return order[fromFront ? p : n - 1 - p]; };
        std::size_t p = 0;
        std::optional<EntryBits> bits;
        std::uint64_t passed = n;
        if (!filter.passesAll()) {
            filter.prepare();
            if (n >= kParallelEntries) {
                p = screenfulAhead(filter, *hits, entryAt, n);
                if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
                hits->publish();
                m_observer.progress(percentOf(p, n));
            }
            bits.emplace(m_index->entryCount());
            passed = filter.mark(*bits, m_observer);
            if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
        }

        const auto walk = [&](std::size_t from, std::size_t to) {
            std::uint32_t* out = hits->m_entries.get();
            for (std::size_t q = from; q < to;) {
                if (q % kCheckEvery == 0) {
                    if (m_observer.superseded()) return false;
                    hits->publish();
                    m_observer.progress(percentOf(q, n));
                    // The rest of the order holds no hit once all that passed are listed.
                    if (hits->m_count == passed) return true;
                }
                const std::size_t end = std::min(to, (q / kCheckEvery + 1) * kCheckEvery);
                hits->m_count =
                    bits ? listPassing(order, fromFront, q, end, *bits, out, hits->m_count)
                         : listAll(order, fromFront, q, end, out, hits->m_count);
                q = end;
            }
            return true;
        };
        if (bits && n - p >= kParallelEntries && hits->m_count < passed) {
            if (!walkInHalves(*hits, p, n, passed, order, fromFront, *bits, walk)) {
                return {SearchEnd::Superseded, hits, {}};
            }
        } else if (!walk(p, n)) {
            return {SearchEnd::Superseded, hits, {}};
        }
        if (m_observer.superseded()) return {SearchEnd::Superseded, hits, {}};
        hits->finish();
        m_observer.progress(0);
        return {SearchEnd::Finished, hits, {}};
    }

private:
    static double percentOf(std::size_t p, std::size_t n) {
        return n > 1 ? static_cast<double>(p) * 100.0 / static_cast<double>(n - 1) : 0.0;
    }

    // The first screenful straight from the order, before the table is marked: each entry
    // from the front is tested on its own until a screenful of hits is listed or a budget of
    // positions is spent (on a rare text the mark finds the first hits sooner). Answers the
    // position the walk goes on from; the hits before it are listed.
    template <typename EntryAt>
    static std::size_t screenfulAhead(const EntryFilter& filter, HitList& hits, EntryAt entryAt,
                                      std::size_t n) {
        const std::size_t budget = std::min(n, kAheadPositions);
        std::size_t p = 0;
        while (p < budget && hits.m_count < kScreenful) {
            const std::uint32_t entry = entryAt(p++);
            if (filter.passes(entry)) hits.add(entry);
        }
        return p;
    }

    // Walks positions [from, n) of the order on two threads: this one lists the hits of the
    // front half as it goes, the second one keeps those of the back half in the list's room
    // from the middle position on (the front half lists at most one hit per position, so it
    // never reaches them); they are then moved up behind the front half's. Answers false when
    // the search was superseded.
    template <typename Walk>
    bool walkInHalves(HitList& hits, std::size_t from, std::size_t n, std::uint64_t passed,
                      const TCardinalArray& order, bool fromFront, const EntryBits& bits,
                      Walk walk) {
        const std::size_t middle = from + (n - from) / 2;
        std::size_t backHits = 0;
        std::atomic<bool> stop{false};
        const auto back = [&] {
            std::uint32_t* room = hits.m_entries.get() + middle;
            for (std::size_t q = middle; q < n; q += kBackCheckEvery) {
                if (stop.load(std::memory_order_relaxed) || m_observer.superseded()) return;
                const std::size_t end = std::min(n, q + kBackCheckEvery);
                // At most one entry per position from the middle on: room[backHits] is free.
                backHits = listPassing(order, fromFront, q, end, bits, room, backHits);
            }
        };
        std::optional<std::thread> second;
        try {
            second.emplace(back);
        } catch (const std::system_error&) {
            // No second thread to be had: the back half is walked here, after the front.
        }
        const bool front = walk(from, middle);
        // All that passed are listed: the back half holds none.
        if (front && hits.m_count == passed) stop.store(true, std::memory_order_relaxed);
        if (!second) {
            if (!front) return false;
            back();
        } else {
            if (!front) stop.store(true, std::memory_order_relaxed);
            second->join();
            if (!front) return false;
        }
        if (m_observer.superseded()) return false;
        std::memmove(hits.m_entries.get() + hits.m_count, hits.m_entries.get() + middle,
                     backHits * sizeof(std::uint32_t));
        hits.m_count += backHits;
        return true;
    }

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
