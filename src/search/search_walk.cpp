#include "search/search_walk.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/locale_format.h"
#include "search/pattern_matcher.h"
#include "search/query_expression.h"
#include "search/case_fold.h"
#include "search/substring_scan.h"
#include "search/utf8.h"

namespace bf {

namespace {

constexpr std::size_t kCheckEvery = 1000;
// Entries the filter marks between two looks at whether the search is still wanted; a multiple
// of 64, so that blocks never share a word of the bits.
constexpr std::uint32_t kMarkBlock = 65536;
// Below this many entries a second thread costs more than it saves.
constexpr std::uint32_t kParallelEntries = 500'000;

// One bit per table entry: whether its name passed the query.
class EntryBits {
public:
    explicit EntryBits(std::uint32_t entries) : m_words((std::size_t{entries} + 63) / 64, 0) {}
    void set(std::uint32_t entry) { m_words[entry / 64] |= std::uint64_t{1} << (entry % 64); }
    void clear(std::uint32_t entry) { m_words[entry / 64] &= ~(std::uint64_t{1} << (entry % 64)); }
    bool test(std::uint32_t entry) const { return (m_words[entry / 64] >> (entry % 64)) & 1u; }

private:
    std::vector<std::uint64_t> m_words;
};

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

// Calls found(entry), in table order, once for each entry of [first, last) whose name holds
// `text`: the names lie back to back in `names`, the name of entry e from start(e) on.
template <typename Start, typename Found>
void forEachNameHolding(std::string_view names, Start start, std::uint32_t first,
                        std::uint32_t last, std::string_view text, Found found) {
    const std::size_t begin = start(first);
    const std::string_view range = names.substr(begin, start(last) - begin);
    std::uint32_t entry = first;
    forEachOccurrence(range, text, [&](std::size_t position) {
        while (start(entry + 1) <= begin + position) ++entry;
        found(entry);
        return start(entry + 1) - begin;  // on with the next name
    });
}

// The folder lists, compared with each entry's drive-prefixed path character by character
// where it lies (the drive, then the parent folder part and the name in the table's UTF-16),
// without building the path: most folders differ from an entry's path within a few
// characters, and the walk may test millions of entries. The answers are FolderIncluded's and
// FolderExcluded's.
class FolderTests {
public:
    FolderTests(const SearchIndex& index, const FolderList& include, const FolderList& exclude)
        : m_table(index.index().FileIDs), m_drive(index.index().Drive) {
        for (const std::string& entry : include) m_include.push_back(prepare(entry));
        for (const std::string& entry : exclude) m_exclude.push_back(prepare(entry));
        for (const auto* list : {&m_include, &m_exclude}) {
            for (const Prepared& folder : *list) {
                m_longestSubfolderEntry = std::max(m_longestSubfolderEntry, folder.folded.size());
            }
        }
    }

    bool active() const { return !m_include.empty() || !m_exclude.empty(); }

    // `verdicts` holds the answers per parent folder for these lists; filled in as they are
    // worked out (two threads may work out the same answer; both store the same value).
    bool passes(const SearchIndex& index, std::uint32_t entry, FolderVerdicts& verdicts) const {
        std::atomic<std::uint8_t>& known = verdicts.byFolder[index.parentFolder(entry)];
        std::uint8_t verdict = known.load(std::memory_order_relaxed);
        if (verdict == kUnknown) {
            verdict = parentVerdict(entry);
            known.store(verdict, std::memory_order_relaxed);
        }
        if (verdict != kNeedsName) return verdict == kPass;
        const std::u16string_view parent = m_table.parentPath(entry);
        const std::u16string_view name = m_table.name(entry);
        auto matches = [&](const Prepared& folder) {
            return folder.matches(m_drive, parent, name);
        };
        if (!m_include.empty() && std::none_of(m_include.begin(), m_include.end(), matches)) {
            return false;
        }
        return std::none_of(m_exclude.begin(), m_exclude.end(), matches);
    }

private:
    enum : std::uint8_t { kUnknown, kPass, kFail, kNeedsName };
    enum class ListVerdict { kMatch, kNoMatch, kUnknown };

    // Most answers depend on the parent folder part alone: a "-" entry never looks at the
    // name, and a "+" entry only when its folder is longer than the drive and parent part.
    std::uint8_t parentVerdict(std::uint32_t entry) const {
        const std::u16string_view parent = m_table.parentPath(entry);
        // Characters of the drive and parent part, counted as far as the longest "+" folder.
        std::size_t characters = 0;
        forEachPathCharacter(m_drive, parent, {},
                             [&](char32_t) { return ++characters <= m_longestSubfolderEntry; });
        auto listVerdict = [&](const std::vector<Prepared>& list) {
            bool unknown = false;
            for (const Prepared& folder : list) {
                if (folder.subfolders && folder.folded.size() > characters) {
                    unknown = true;
                } else if (folder.matches(m_drive, parent, {})) {
                    return ListVerdict::kMatch;
                }
            }
            return unknown ? ListVerdict::kUnknown : ListVerdict::kNoMatch;
        };
        const ListVerdict included =
            m_include.empty() ? ListVerdict::kMatch : listVerdict(m_include);
        if (included == ListVerdict::kNoMatch) return kFail;
        const ListVerdict excluded = listVerdict(m_exclude);
        if (excluded == ListVerdict::kMatch) return kFail;
        return included == ListVerdict::kMatch && excluded == ListVerdict::kNoMatch ? kPass
                                                                                    : kNeedsName;
    }

    // Calls visit(code point) for the characters of the drive, the parent part and the name,
    // in that order, until visit answers false. An unpaired surrogate is "?", as in UTF-8.
    template <typename Visit>
    static void forEachPathCharacter(std::string_view drive, std::u16string_view parent,
                                     std::u16string_view name, Visit visit) {
        for (std::size_t pos = 0; pos < drive.size();) {
            if (!visit(utf8::decode(drive, pos))) return;
        }
        for (std::u16string_view part : {parent, name}) {
            for (std::size_t i = 0; i < part.size(); ++i) {
                char32_t c = part[i];
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < part.size() && part[i + 1] >= 0xDC00 &&
                    part[i + 1] <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (part[i + 1] - 0xDC00);
                    ++i;
                } else if (c >= 0xD800 && c <= 0xDFFF) {
                    c = '?';
                }
                if (!visit(c)) return;
            }
        }
    }

    struct Prepared {
        bool subfolders = false;
        bool never = false;         // an empty entry
        std::u32string folded;      // "+": the folder, folded
        std::string withSeparator;  // otherwise: the folder followed by "\"

        bool matches(std::string_view drive, std::u16string_view parent,
                     std::u16string_view name) const {
            if (never) return false;
            std::size_t matched = 0;
            if (subfolders) {
                // The path starts with the folder, case ignored.
                if (folded.empty()) return true;
                forEachPathCharacter(drive, parent, name, [&](char32_t c) {
                    if (foldUpper(c) != folded[matched]) return false;
                    return ++matched < folded.size();
                });
                return matched == folded.size();
            }
            // The drive and the parent part are the folder and "\", case ignored for A to Z.
            bool equal = true;
            char bytes[4];
            forEachPathCharacter(drive, parent, {}, [&](char32_t c) {
                const std::size_t length = encode(c, bytes);
                for (std::size_t k = 0; k < length; ++k, ++matched) {
                    if (matched >= withSeparator.size() ||
                        asciiUpper(bytes[k]) != asciiUpper(withSeparator[matched])) {
                        equal = false;
                        return false;
                    }
                }
                return true;
            });
            return equal && matched == withSeparator.size();
        }
    };

    static char asciiUpper(char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }

    static std::size_t encode(char32_t c, char* out) {
        if (c < 0x80) {
            out[0] = static_cast<char>(c);
            return 1;
        }
        if (c < 0x800) {
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            return 3;
        }
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }

    // The flag is the entry's last character; "+" covers subfolders, anything else does not.
    static Prepared prepare(std::string_view entry) {
        Prepared prepared;
        if (entry.empty()) {
            prepared.never = true;
            return prepared;
        }
        std::size_t flagAt = 0;
        for (std::size_t pos = 0; pos < entry.size();) {
            flagAt = pos;
            utf8::decode(entry, pos);
        }
        const std::string_view folder = entry.substr(0, flagAt);
        prepared.subfolders = entry.substr(flagAt) == "+";
        if (prepared.subfolders) {
            for (std::size_t pos = 0; pos < folder.size();) {
                prepared.folded.push_back(foldUpper(utf8::decode(folder, pos)));
            }
        } else {
            prepared.withSeparator = std::string(folder) + "\\";
        }
        return prepared;
    }

    const TFileIDs& m_table;
    std::string_view m_drive;
    std::vector<Prepared> m_include;
    std::vector<Prepared> m_exclude;
    std::size_t m_longestSubfolderEntry = 0;  // in characters
};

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
        } else if (find != "*") {
            m_query.emplace(find);
            // A single term without a star: holding its folded text is matching it.
            m_literalDecides = find.find_first_of(" |*") == std::string_view::npos;
        }
        if (!request.UseRegex && !exclude.empty()) m_exclude.emplace(exclude);
    }

    // True when every entry passes: then no bits are needed.
    bool passesAll() const {
        return !m_query && !m_pattern && !m_exclude && m_request.IncludeFolders.empty() &&
               m_request.ExcludeFolders.empty();
    }

    // Sets the bit of every entry that passes; stops early, leaving the bits unfinished, when
    // `observer` tells that the search is superseded.
    void mark(EntryBits& bits, const SearchObserver& observer) const {
        // Made before the threads share them.
        const std::string patternText = m_pattern ? m_pattern->requiredLowerText() : std::string();
        if (m_pattern) m_index.preparePlainNames();
        if (!patternText.empty()) m_index.prepareLowerNames();
        std::shared_ptr<FolderVerdicts> verdicts;
        if (m_folders.active()) {
            verdicts = m_index.folderVerdicts(m_request.IncludeFolders, m_request.ExcludeFolders);
        }
        const auto markRange = [&](std::uint32_t first, std::uint32_t last) {
            auto test = [&](std::uint32_t entry, bool nameMatched) {
                if (!nameMatched) {
                    if (m_query && !m_query->matchesFolded(m_index.foldedName(entry))) return;
                    if (m_pattern && !m_pattern->matches(m_index.utf8Name(entry))) return;
                }
                if (m_exclude && m_exclude->matchesFolded(m_index.foldedName(entry))) return;
                if (m_folders.active() && !m_folders.passes(m_index, entry, *verdicts)) return;
                bits.set(entry);
            };
            if (m_query && m_query->matchesNothing()) return;
            const auto folded = [this](std::uint32_t e) { return m_index.foldedStart(e); };
            const auto lower = [this](std::uint32_t e) { return m_index.lowerStart(e); };
            if (!patternText.empty()) {
                // Only names whose lower-cased form holds the pattern's plain characters can
                // match it.
                forEachNameHolding(m_index.lowerNames(), lower, first, last, patternText,
                                   [&](std::uint32_t entry) { test(entry, false); });
                return;
            }
            const std::vector<std::string_view> texts =
                m_query ? m_query->requiredAlternatives() : std::vector<std::string_view>{};
            if (texts.empty()) {
                for (std::uint32_t e = first; e < last; ++e) test(e, false);
                return;
            }
            // Only names that hold one of the texts can match; find them in one pass over the
            // folded names per text.
            if (texts.size() == 1) {
                forEachNameHolding(m_index.foldedNames(), folded, first, last, texts.front(),
                                   [&](std::uint32_t entry) { test(entry, m_literalDecides); });
                return;
            }
            // Several texts: mark the candidates in the bits first, then test each once, in
            // table order. The range is this thread's own, so are its words of the bits.
            for (const std::string_view text : texts) {
                forEachNameHolding(m_index.foldedNames(), folded, first, last, text,
                                   [&](std::uint32_t entry) { bits.set(entry); });
            }
            for (std::uint32_t e = first; e < last; ++e) {
                if (!bits.test(e)) continue;
                bits.clear(e);
                test(e, false);
            }
        };
        // A text of thousands of terms that every name passes costs seconds on a large
        // volume: a newer search must not wait for it, so it is asked after every block.
        forEntryRanges(m_index.entryCount(), [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t block = first; block < last;) {
                if (observer.superseded()) return;
                const std::uint32_t end = last - block > kMarkBlock ? block + kMarkBlock : last;
                markRange(block, end);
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
    bool m_literalDecides = false;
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
        const std::size_t characters = utf8::countChars(text);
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
