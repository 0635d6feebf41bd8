#pragma once

// How the search narrows the names it tests. Testing a query or a pattern on every name of a
// large volume on every keystroke is slow; most queries require a text that every hit holds,
// and a scan of the folded names for it (search/substring_scan.h) is far faster than the test.
// The request is compiled once into the cheapest of these strategies that gives the same hits;
// each strategy then hands the walk its candidates in table order, and the walk tests them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/entry_bits.h"
#include "search/name_scan.h"
#include "search/search_index.h"
#include "search/substring_scan.h"

namespace bf {

class PreparedPattern;
class QueryExpression;

enum class PrefilterKind : std::uint8_t {
    // The query can match no name (it needs all of a term that is empty, such as "**"):
    // nothing is tested.
    NoName,
    // Nothing is known that every hit holds ("*" with an exclude text or folder lists, a
    // top-level OR of which a term has no plain text, a pattern without a plain character):
    // every entry is tested.
    EveryName,
    // A single term without a star: a name whose folded form holds the term's folded text
    // matches it, so the scan answers the name test; only the exclude text and the folder lists
    // remain to be tested.
    LiteralDecides,
    // Every hit's folded name holds one text (the longest plain piece the query requires):
    // only the names that hold it are tested.
    Literal,
    // Every hit's folded name holds one of a few texts (a top-level OR of plain terms, such as
    // "photo|image"): the names that hold any of them are marked first, one scan per text,
    // then tested once each in table order.
    Alternatives,
    // A pattern with plain characters: only the names whose lower-cased form holds its longest
    // run of them are tested (against the lower-cased names, as the pattern compares).
    PatternLiteral,
};

class NamePrefilter {
public:
    // For a plain query (null for "*", which every name passes). The texts stay views into
    // `query`, which must outlive this object.
    static NamePrefilter forQuery(const QueryExpression* query, std::string_view find);
    static NamePrefilter forPattern(const PreparedPattern* pattern);

    PrefilterKind kind() const { return m_kind; }
    // The folded texts the scans of a plain query look for: none, one, or (Alternatives)
    // several.
    const std::vector<std::string_view>& texts() const { return m_texts; }
    // PatternLiteral: the lower-cased text the scan looks for.
    const std::string& patternText() const { return m_patternText; }

    // Makes the name buffers of `index` that the scans read; called before threads share them.
    void prepare(const SearchIndex& index) const;

    // Calls test(entry, nameMatched) in table order for each entry of [first, last) that may
    // pass the name test, and for no other; nameMatched tells that the name test is already
    // answered. Alternatives marks its candidates in `scratch` and clears each bit before its
    // test, so test may set the bit of the entry it is given.
    template <typename Test>
    void run(const SearchIndex& index, std::uint32_t first, std::uint32_t last, EntryBits& scratch,
             Test test) const;

private:
    explicit NamePrefilter(PrefilterKind kind) : m_kind(kind) {}

    PrefilterKind m_kind;
    std::vector<std::string_view> m_texts;
    std::string m_patternText;
};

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

// The same, through the wide scan where the processor has it (and the text holds no zero byte,
// which would let a match run across the end of a name).
template <typename Start, typename Found>
void forEachNameHoldingFast(std::string_view names, Start start, std::uint32_t first,
                            std::uint32_t last, std::string_view text, Found found) {
    if (!wideNameScanAvailable() || text.find('\0') != std::string_view::npos) {
        forEachNameHolding(names, start, first, last, text, found);
        return;
    }
    const std::size_t begin = start(first);
    std::vector<std::uint32_t>& hits = nameScanHits();
    if (hits.size() < last - first) hits.resize(last - first);
    const std::size_t count =
        listNamesHoldingWide(names.substr(begin, start(last) - begin), first, text, hits.data());
    for (std::size_t h = 0; h < count; ++h) found(hits[h]);
}

template <typename Test>
void NamePrefilter::run(const SearchIndex& index, std::uint32_t first, std::uint32_t last,
                        EntryBits& scratch, Test test) const {
    const auto folded = [&index](std::uint32_t e) { return index.foldedStart(e); };
    switch (m_kind) {
        case PrefilterKind::NoName:
            return;
        case PrefilterKind::EveryName:
            for (std::uint32_t e = first; e < last; ++e) test(e, false);
            return;
        case PrefilterKind::LiteralDecides:
            forEachNameHoldingFast(index.foldedNames(), folded, first, last, m_texts.front(),
                                   [&](std::uint32_t entry) { test(entry, true); });
            return;
        case PrefilterKind::Literal:
            forEachNameHoldingFast(index.foldedNames(), folded, first, last, m_texts.front(),
                                   [&](std::uint32_t entry) { test(entry, false); });
            return;
        case PrefilterKind::Alternatives:
            // The range is the caller's own, so are its words of the bits.
            for (const std::string_view text : m_texts) {
                forEachNameHoldingFast(index.foldedNames(), folded, first, last, text,
                                       [&](std::uint32_t entry) { scratch.set(entry); });
            }
            for (std::uint32_t e = first; e < last; ++e) {
                if (!scratch.test(e)) continue;
                scratch.clear(e);
                test(e, false);
            }
            return;
        case PrefilterKind::PatternLiteral: {
            const auto lower = [&index](std::uint32_t e) { return index.lowerStart(e); };
            forEachNameHoldingFast(index.lowerNames(), lower, first, last, m_patternText,
                                   [&](std::uint32_t entry) { test(entry, false); });
            return;
        }
    }
}

}  // namespace bf
