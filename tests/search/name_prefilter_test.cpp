// The prefilter strategies of the search: which one a query or a pattern compiles to, and that
// each hands on, in table order, every entry whose name can match (the name test decides the
// rest), answering the name test itself only where the answer is yes.

#include "search/name_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "search/name_scan.h"
#include "search/pattern_matcher.h"
#include "search/query_expression.h"
#include "search_fixture.h"

namespace bf {
namespace {

using testing::SyntheticEntry;

// One call of the prefilter's callback. nameMatched set to true claims that the name test is
// already answered with yes; false only leaves the question open and does not mean that the name
// fails.
struct Candidate {
    std::uint32_t entry;
    bool nameMatched;
};

// Runs prepare before run, and sizes the scratch bits for the whole index even when only a part is
// scanned. The range is half open: last itself is not scanned, so 0 to 64 and 64 to the end meet
// without overlap.
std::vector<Candidate> candidates(const NamePrefilter& prefilter, const SearchIndex& index,
                                  std::uint32_t first, std::uint32_t last) {
    prefilter.prepare(index);
    EntryBits scratch(index.entryCount());
    std::vector<Candidate> out;
    prefilter.run(index, first, last, scratch, [&](std::uint32_t entry, bool nameMatched) {
        out.push_back({entry, nameMatched});
    });
    return out;
}

// Eight stems and five endings share no common factor, so each pairing turns up within 40
// consecutive files. The number keeps the names distinct: file 0 is \d0\report0.txt and file 7 is
// \d1\x7.TXT.
std::shared_ptr<const SearchIndex> namesIndex() {
    const std::vector<std::u16string> stems = {u"report",     u"Photo",       u"IMAGE", u"notes",
                                               u"\u00C4rger", u"stra\u00DFe", u"win32", u"x"};
    const std::vector<std::u16string> ends = {u".txt", u".dll", u".TXT", u"", u"_2.jpg"};
    std::vector<SyntheticEntry> entries;
    for (std::size_t i = 0; i < 300; ++i) {
        entries.push_back({u"\\d" + platform::toUtf16(std::to_string(i % 3)) + u"\\" +
                           stems[i % stems.size()] + platform::toUtf16(std::to_string(i)) +
                           ends[i % ends.size()]});
    }
    return testing::syntheticIndex(entries);
}

// Walks the table and the candidate list side by side, with nameMatches as the reference answer. A
// needless candidate is allowed, a missed match is not.
void expectCandidates(const NamePrefilter& prefilter, const SearchIndex& index,
                      const std::function<bool(const std::string&)>& nameMatches) {
    const TFileIDs& table = index.index().FileIDs;
    const std::vector<Candidate> all = candidates(prefilter, index, 0, index.entryCount());
    std::size_t next = 0;
    std::size_t matched = 0;
    for (std::uint32_t entry = 0; entry < table.Count; ++entry) {
        const std::string name = platform::toUtf8(table.name(entry));
        // next moves on only when its candidate is the current entry, so a candidate that comes
        // too late blocks the list. With candidates 5 and 3, entry 5 raises next to 1, entry 3 has
        // already gone by, and next ends at 1 against a size of 2.
        const bool handedOn = next < all.size() && all[next].entry == entry;
        if (nameMatches(name)) {
            ++matched;
            EXPECT_TRUE(handedOn) << name << " can match but was not handed on";
        }
        if (handedOn) {
            // Only a yes is checked, since a matching name may also be handed on undecided.
            if (all[next].nameMatched) {
                EXPECT_TRUE(nameMatches(name)) << name;
            }
            ++next;
        }
    }
    EXPECT_EQ(next, all.size()) << "candidates out of table order or handed on twice";
    // Two ranges that meet at a multiple of 64, as two threads split the table, hand on the
    // same entries.
    std::vector<Candidate> split = candidates(prefilter, index, 0, 64);
    const std::vector<Candidate> rest = candidates(prefilter, index, 64, index.entryCount());
    split.insert(split.end(), rest.begin(), rest.end());
    // The loop below indexes split by the positions of all, so unequal sizes must stop here. The
    // assertion leaves only this helper; the caller goes on with its next case.
    ASSERT_EQ(split.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(split[i].entry, all[i].entry);
        EXPECT_EQ(split[i].nameMatched, all[i].nameMatched);
    }
    // Only the strategies that scan hand on fewer names than there are.
    if (prefilter.kind() == PrefilterKind::EveryName) {
        EXPECT_EQ(all.size(), table.Count);
    }
    // When every name matches, all of them have to be handed on, so fewer candidates can be
    // demanded only if some name fails the test.
    if (prefilter.kind() != PrefilterKind::EveryName && matched < table.Count) {
        EXPECT_LT(all.size(), table.Count);
    }
}

TEST(NamePrefilter, QueriesCompileToTheCheapestStrategy) {
    const auto index = namesIndex();
    // A plain word decides the match by itself, while a wildcard or a space leaves one text to
    // scan for and the name test still to run. The texts column counts what is scanned for, 0 when
    // there is no scan.
    const struct {
        const char* find;
        PrefilterKind kind;
        std::size_t texts;
    } cases[] = {
        {"*", PrefilterKind::EveryName, 0},
        {"**", PrefilterKind::NoName, 0},
        {"txt", PrefilterKind::LiteralDecides, 1},
        {"\u00E4rger", PrefilterKind::LiteralDecides, 1},
        {"*.txt", PrefilterKind::Literal, 1},
        {"report 2", PrefilterKind::Literal, 1},
        {"win*.dll", PrefilterKind::Literal, 1},
        {"photo|image", PrefilterKind::Alternatives, 2},
        {"x|*", PrefilterKind::EveryName, 0},
        {"STRASSE|ss", PrefilterKind::Alternatives, 2},
        {"a|b|c|d|e|f|g|h|i", PrefilterKind::EveryName, 0},  // too many texts to scan for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.find);
        const std::string_view find = c.find;
        std::optional<QueryExpression> query;
        // "*" has no compiled query and is passed as a null pointer. query is declared before
        // prefilter, so it outlives it and the pointer stays valid throughout.
        if (find != "*") query.emplace(find);
        const NamePrefilter prefilter = NamePrefilter::forQuery(query ? &*query : nullptr, find);
        EXPECT_EQ(prefilter.kind(), c.kind);
        EXPECT_EQ(prefilter.texts().size(), c.texts);
        expectCandidates(prefilter, *index, [&](const std::string& name) {
            return find == "*" || MatchExpression(name, find);
        });
    }
}

TEST(NamePrefilter, PatternsScanTheLowerCasedNames) {
    const auto index = namesIndex();
    // The expected text is a literal run of the pattern in lower case, free of sets and wildcards:
    // "*.d?l" offers ".d" and "l", and the longer one is used. "?*" has no literal, so every name
    // is handed on.
    const struct {
        const char* pattern;
        PrefilterKind kind;
        const char* text;
    } cases[] = {
        {"*.d?l", PrefilterKind::PatternLiteral, ".d"},
        {"[p-r]*_2.JPG", PrefilterKind::PatternLiteral, "_2.jpg"},
        {"*\u00C4*", PrefilterKind::PatternLiteral, "\u00E4"},
        {"?*", PrefilterKind::EveryName, ""},
        {"*", PrefilterKind::EveryName, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string_view text = c.pattern;
        std::optional<PreparedPattern> pattern;
        if (text != "*") pattern.emplace(text);
        const NamePrefilter prefilter = NamePrefilter::forPattern(pattern ? &*pattern : nullptr);
        EXPECT_EQ(prefilter.kind(), c.kind);
        EXPECT_EQ(prefilter.patternText(), c.text);
        // Prepared once here, so MatchPattern is called with false and does not prepare the
        // pattern again for each name.
        const std::string prepared = PreparePattern(text);
        expectCandidates(prefilter, *index, [&](const std::string& name) {
            return prepared == "*" || MatchPattern(name, prepared, false);
        });
    }
}

// The starts of a name buffer, 32 bits an entry within blocks of 64 Ki entries: every start
// read back as set, across block boundaries, and across jumps of 4 GiB and more, which turn
// the array into 64-bit starts wherever in a block they fall.
TEST(NameStarts, EveryStartReadsBackAsSet) {
    constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
    struct Case {
        const char* what;
        std::uint32_t entries;
        std::uint32_t jumpAt;  // the entry whose start lies 4 GiB past the one before; 0: none
        bool wide;
    };
    const Case cases[] = {
        {"no entry", 0, 0, false},
        {"one block", 1000, 0, false},
        {"three blocks and a bit", 3 * NameStarts::kBlock + 17, 0, false},
        {"a jump at a block's start", 3 * NameStarts::kBlock, NameStarts::kBlock, false},
        {"a jump inside a block", 3 * NameStarts::kBlock, NameStarts::kBlock + 5, true},
        {"a jump at the end", 2 * NameStarts::kBlock + 3, 2 * NameStarts::kBlock + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(c.entries);
        std::vector<std::size_t> expected(std::size_t{c.entries} + 1);
        std::size_t start = 0;
        NameStarts starts;
        starts.reset(c.entries);
        for (std::uint32_t e = 0; e <= c.entries; ++e) {
            start += (e == c.jumpAt && e != 0) ? kFourGiB + 3 : random() % 700;
            expected[e] = start;
            starts.set(e, start);
        }
        EXPECT_EQ(starts.entries(), c.entries);
        EXPECT_EQ(starts.wide(), c.wide);
        for (std::uint32_t e = 0; e <= c.entries; ++e) {
            ASSERT_EQ(starts.at(e), expected[e]) << "entry " << e;
        }
    }
}

// The wide scan lists exactly the entries that the scan sixteen bytes at a time hands on, in
// the same order: over names of every length (empty ones and ones longer than a block among
// them), texts of one byte to longer than a block, a text several times in one name, names
// and matches across the ends of the 32-byte blocks, bytes above 0x7F, ranges that begin at
// any entry and ranges shorter than one block.
TEST(NameScan, WideScanListsTheEntriesThePlainScanFinds) {
    if (!wideNameScanAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        const char* what;
        std::string alphabet;  // the bytes names are made of
        std::size_t longestName;
        std::vector<std::string> texts;
    };
    const std::string high = "\xC3\x84\xC3\x96\xE2\x80\x8B";
    const Case cases[] = {
        {"few letters, many hits", "ABR", 12, {"A", "R", "AB", "BA", "ABR", "RRR", "BARBA"}},
        {"long names",
         "ABCDE.",
         90,
         {"E", "DE", "ABC", "A.B", "ABCDEABCDEABCDEABCDEABCDEABCDEABCDE"}},
        {"texts longer than a block",
         "AB",
         70,
         {std::string(33, 'A'), std::string(40, 'A'), "ABABABABABABABABABABABABABABABABABAB"}},
        {"bytes above 0x7F",
         "A" + high,
         20,
         {"\xC3", "\x84", "\xC3\x84", "\x80\x8B\xC3", "A\xC3\x96", high}},
        {"a text that no name holds", "ABCDEFGH", 30, {"XYZQ", "Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(static_cast<unsigned>(c.longestName));
        std::string names;
        std::vector<std::size_t> starts;
        for (int e = 0; e < 3000; ++e) {
            starts.push_back(names.size());
            const std::size_t length = random() % (c.longestName + 1);  // 0: an empty name
            for (std::size_t j = 0; j < length; ++j)
                names.push_back(c.alphabet[random() % c.alphabet.size()]);
            names.push_back('\0');
        }
        starts.push_back(names.size());
        const auto start = [&](std::uint32_t e) { return starts[e]; };
        const auto count = static_cast<std::uint32_t>(starts.size() - 1);
        // The whole buffer, ranges from odd entries, and ranges of one to a few names.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
            {0, count}, {1, count}, {count - 1, count}};
        for (int r = 0; r < 60; ++r) {
            const auto first = static_cast<std::uint32_t>(random() % count);
            const auto span =
                static_cast<std::uint32_t>(r < 30 ? random() % 4 + 1 : random() % 400);
            ranges.push_back({first, std::min(count, first + span)});
        }
        for (const std::string& text : c.texts) {
            SCOPED_TRACE(text);
            for (const auto& [first, last] : ranges) {
                std::vector<std::uint32_t> expected;
                forEachNameHolding(names, start, first, last, text,
                                   [&](std::uint32_t e) { expected.push_back(e); });
                std::vector<std::uint32_t> listed(last - first + 1, ~std::uint32_t{0});
                const std::string_view range =
                    std::string_view(names).substr(starts[first], starts[last] - starts[first]);
                const std::size_t n = listNamesHoldingWide(range, first, text, listed.data());
                listed.resize(n);
                ASSERT_EQ(listed, expected) << "entries " << first << " to " << last;
            }
        }
    }
}

}  // namespace
}  // namespace bf
