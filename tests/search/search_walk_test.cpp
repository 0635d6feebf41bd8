// The search walk: the hits and their order for every sort key and direction, the folder lists,
// the exclude text, the pattern syntax, progress and a newer search taking over. The walk's
// fast path (folded names scanned for a required text, folder answers shared per parent
// folder) is checked against a plain walk that tests every entry of the order in turn with the
// rules as they read.

#include "search/search_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "platform/text.h"
#include "search/folder_filter.h"
#include "search/pattern_matcher.h"
#include "search/query_expression.h"
#include "search_fixture.h"

namespace bf {
namespace {

using testing::SyntheticEntry;

std::string trimmedCopy(std::string text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.erase(0, 1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

// The walk as the rules read: every position of the order, every entry tested on its own.
std::vector<std::uint32_t> plainWalk(const FileIndex& index, const SearchRequest& request) {
    const std::string find = trimmedCopy(request.FindText);
    const std::string exclude = trimmedCopy(request.ExcludeText);
    const std::string pattern = PreparePattern(request.PatternText);
    const TCardinalArray& order = orderOf(index, request.Sort);
    bool ascending = request.Ascending;
    if (request.Sort == SortKey::Size) ascending = !ascending;
    std::vector<std::uint32_t> hits;
    for (std::size_t p = 0; p < order.size(); ++p) {
        const std::uint32_t entry = ascending ? order[p] : order[order.size() - 1 - p];
        const std::string name = platform::toUtf8(index.FileIDs.name(entry));
        const std::string path = index.Drive + platform::toUtf8(index.FileIDs.fullPath(entry));
        const bool named = request.UseRegex ? pattern == "*" || MatchPattern(name, pattern, false)
                                            : find == "*" || MatchExpression(name, find);
        if (named && FolderIncluded(request.IncludeFolders, path, name) &&
            (request.UseRegex || exclude.empty() || !MatchExpression(name, exclude)) &&
            !FolderExcluded(request.ExcludeFolders, path, name)) {
            hits.push_back(entry);
        }
    }
    return hits;
}

std::vector<std::uint32_t> entriesOf(const HitList& hits) {
    std::vector<std::uint32_t> entries;
    for (std::size_t row = 0; row < hits.size(); ++row) entries.push_back(hits.entry(row));
    return entries;
}

SearchOutcome search(const std::shared_ptr<const SearchIndex>& index,
                     const SearchRequest& request) {
    SearchObserver observer;
    return RunSearch(index, request, observer);
}

class SearchWalk : public ::testing::Test {
protected:
    void SetUp() override {
        index = testing::basicVolumeIndex();
        ASSERT_TRUE(index);
        drive = index->index().Drive;
    }
    std::shared_ptr<const SearchIndex> index;
    std::string drive;
};

TEST_F(SearchWalk, StarListsTheWholeOrderInEachDirection) {
    const FileIndex& fileIndex = index->index();
    const TFileIDs& table = fileIndex.FileIDs;
    for (SortKey key :
         {SortKey::Name, SortKey::Size, SortKey::Created, SortKey::Altered, SortKey::Read}) {
        for (bool ascending : {true, false}) {
            SearchRequest request;
            request.FindText = " * ";
            request.Sort = key;
            request.Ascending = ascending;
            const SearchOutcome outcome = search(index, request);
            ASSERT_EQ(outcome.end, SearchEnd::Finished);
            ASSERT_TRUE(outcome.hits->finished());
            const std::vector<std::uint32_t> hits = entriesOf(*outcome.hits);
            ASSERT_EQ(hits.size(), orderOf(fileIndex, key).size());
            // "Ascending" lists the smallest size, the earliest time, the first name first.
            for (std::size_t i = 1; i < hits.size(); ++i) {
                const TFileID& a = table.Items[hits[i - 1]];
                const TFileID& b = table.Items[hits[i]];
                auto inOrder = [&](auto x, auto y) { return ascending ? x <= y : x >= y; };
                switch (key) {
                    case SortKey::Size:
                        EXPECT_TRUE(inOrder(a.Size, b.Size)) << i;
                        break;
                    case SortKey::Created:
                        EXPECT_TRUE(inOrder(static_cast<std::int64_t>(a.Created),
                                            static_cast<std::int64_t>(b.Created)))
                            << i;
                        break;
                    case SortKey::Altered:
                        EXPECT_TRUE(inOrder(static_cast<std::int64_t>(a.Altered),
                                            static_cast<std::int64_t>(b.Altered)))
                            << i;
                        break;
                    case SortKey::Read:
                        EXPECT_TRUE(inOrder(static_cast<std::int64_t>(a.Read),
                                            static_cast<std::int64_t>(b.Read)))
                            << i;
                        break;
                    case SortKey::Name:
                        break;
                }
            }
            std::vector<std::uint32_t> expected = orderOf(fileIndex, key);
            if (!walksFromFront(key, ascending)) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(hits, expected);
        }
    }
    // The name order, read forwards, ignores case: "big.bin", "link to readme.txt",
    // "readme.txt"; backwards the other way round.
    SearchRequest request;
    request.FindText = "BIG.BIN|README.TXT";
    const SearchOutcome byName = search(index, request);
    ASSERT_EQ(byName.hits->size(), 3u);
    EXPECT_EQ(byName.hits->cell(0, 0), "big.bin");
    EXPECT_EQ(byName.hits->cell(1, 0), "link to readme.txt");
    EXPECT_EQ(byName.hits->cell(2, 0), "readme.txt");
    request.Ascending = false;
    EXPECT_EQ(search(index, request).hits->cell(0, 0), "readme.txt");
}

TEST_F(SearchWalk, AgreesWithThePlainWalk) {
    const std::vector<std::string> finds = {
        "txt", "TXT", "e",  "*.txt", "file0*", "*a*b*", "doc txt", "letter|todo", "file|", "a  b c",
        "*",   "***", "**", "ü",     "Привет", "😀",     "$",       "zzzz",        "n*s",   "|"};
    const std::vector<std::pair<FolderList, FolderList>> folders = {
        {{}, {}},
        {{drive + "\\Documents+"}, {}},
        {{drive + "\\documents\\projects+"}, {drive + "\\Documents\\Projects\\Archive+"}},
        {{drive + "\\Deleted-"}, {}},
        {{drive + "\\DELETED-"}, {}},
        {{drive + "\\Documents\\Projects\\Burrowfind\\notes\\2024\\jan+"}, {}},
        {{drive + "\\Documents\\Projects\\Burrowfind\\notes\\2024\\january.txt+"}, {}},
        {{"+"}, {drive + "\\Links+", drive + "\\Links+"}},
        {{drive + "\\+"}, {}},
        {{drive + "\\-"}, {}},
        {{"Q:\\+"}, {}},
        {{}, {drive + "\\D+"}},
        {{drive + "\\Links-", drive + "\\Deleted+"}, {drive + "\\Deleted\\file0-"}},
    };
    const std::vector<std::string> excludes = {"", "   ", "txt", "file02|file08"};
    std::size_t checked = 0;
    for (const std::string& find : finds) {
        for (const auto& [include, exclude] : folders) {
            for (const std::string& excludeText : excludes) {
                SearchRequest request;
                request.FindText = find;
                request.ExcludeText = excludeText;
                request.IncludeFolders = include;
                request.ExcludeFolders = exclude;
                request.Sort = static_cast<SortKey>(checked % 5);
                request.Ascending = checked % 2 == 0;
                ++checked;
                const SearchOutcome outcome = search(index, request);
                ASSERT_EQ(outcome.end, SearchEnd::Finished) << find;
                EXPECT_EQ(entriesOf(*outcome.hits), plainWalk(index->index(), request))
                    << "find '" << find << "' exclude '" << excludeText << "' include "
                    << (include.empty() ? "-" : include.front()) << " exclude "
                    << (exclude.empty() ? "-" : exclude.front());
            }
        }
    }
    // The cases above find something: old.txt, january.txt and todo.txt below Documents.
    SearchRequest request;
    request.FindText = "txt";
    request.IncludeFolders = {drive + "\\Documents+"};
    EXPECT_EQ(search(index, request).hits->size(), 3u);
}

TEST_F(SearchWalk, PatternSyntax) {
    for (const std::string pattern :
         {"*.txt", "file0?.txt", "[a-f]*", "*[0-9].txt", "README.TXT", "*", "?*", "", "[^a-z]*"}) {
        SearchRequest request;
        request.UseRegex = true;
        request.PatternText = pattern;
        request.FindText = "";  // the plain boxes play no part
        request.ExcludeText = "txt";
        const SearchOutcome outcome = search(index, request);
        ASSERT_EQ(outcome.end, SearchEnd::Finished) << pattern;
        EXPECT_EQ(entriesOf(*outcome.hits), plainWalk(index->index(), request)) << pattern;
    }
    SearchRequest empty;
    empty.UseRegex = true;
    EXPECT_EQ(search(index, empty).hits->size(), 0u) << "an empty pattern matches no name";
}

TEST_F(SearchWalk, EmptyFindTextEndsBeforeTheWalk) {
    for (const char* find : {"", "   ", "\t \n"}) {
        SearchRequest request;
        request.FindText = find;
        request.ExcludeText = "txt";
        const SearchOutcome outcome = search(index, request);
        EXPECT_EQ(outcome.end, SearchEnd::EmptyFind);
        EXPECT_EQ(outcome.hits, nullptr);
    }
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// A text longer than any search takes is refused before the walk, with a message that names
// the text; one at the limit (counted in characters, not bytes) is searched, and so is a text
// that the box in use does not read.
TEST_F(SearchWalk, TextsBeyondTheLongestAreRefused) {
    const std::string manyBars = repeated("a|", 65'000) + "a";
    const std::string manySpaces = repeated("a ", 65'000) + "a";
    const std::string atTheLimit = "txt|" + repeated("q|", kLongestSearchText / 2 - 3) + "qq";
    ASSERT_EQ(atTheLimit.size(), kLongestSearchText);
    const struct {
        const char* what;
        bool useRegex;
        std::string find;
        std::string exclude;
        std::string pattern;
        SearchEnd end;
        const char* named;  // Refused: the text the message names
    } cases[] = {
        {"OR of 65,001 terms", false, manyBars, "", "", SearchEnd::Refused, "the find text"},
        {"AND of 65,001 parts", false, manySpaces, "", "", SearchEnd::Refused, "the find text"},
        {"one character too many", false, atTheLimit + "q", "", "", SearchEnd::Refused,
         "the find text"},
        {"a long exclude text", false, "txt", manyBars, "", SearchEnd::Refused, "the exclude text"},
        {"a long pattern", true, "", "", repeated("?", kLongestSearchText + 1), SearchEnd::Refused,
         "the pattern"},
        {"at the limit", false, atTheLimit, "", "", SearchEnd::Finished, nullptr},
        {"at the limit in two-byte characters", false, repeated("\u00E4", kLongestSearchText), "",
         "", SearchEnd::Finished, nullptr},
        {"the pattern box in use", true, manyBars, manyBars, "*.txt", SearchEnd::Finished, nullptr},
        {"the find box in use", false, "txt", "", manyBars, SearchEnd::Finished, nullptr},
        {"nothing but spaces", false, repeated(" ", 100'000), manyBars, "", SearchEnd::EmptyFind,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchRequest request;
        request.UseRegex = c.useRegex;
        request.FindText = c.find;
        request.ExcludeText = c.exclude;
        request.PatternText = c.pattern;
        const SearchOutcome outcome = search(index, request);
        ASSERT_EQ(outcome.end, c.end);
        if (c.end == SearchEnd::Refused) {
            EXPECT_EQ(outcome.hits, nullptr);
            EXPECT_EQ(outcome.refusal.find(std::string(c.named) + " is too long"), 0u)
                << outcome.refusal;
        } else if (c.end == SearchEnd::Finished) {
            EXPECT_TRUE(outcome.refusal.empty());
            EXPECT_EQ(entriesOf(*outcome.hits), plainWalk(index->index(), request));
        }
    }
}

// A set whose range spans all of Unicode, followed by "*": nine bytes that the range makes a
// million plain characters after the "]" it holds, some of them upper-case, so no name matches.
TEST_F(SearchWalk, APatternWithARangeOverAllOfUnicodeFindsNothing) {
    SearchRequest request;
    request.UseRegex = true;
    request.PatternText = "[\x01-\U0010FFFF]*";
    ASSERT_EQ(request.PatternText.size(), 9u);
    const SearchOutcome outcome = search(index, request);
    ASSERT_EQ(outcome.end, SearchEnd::Finished);
    EXPECT_EQ(outcome.hits->size(), 0u);
}

// Reports the progress it is given and, after `stopAfter` reports, claims a newer search began.
struct ScriptedObserver final : SearchObserver {
    std::size_t stopAfter = SIZE_MAX;
    std::vector<double> reported;
    std::shared_ptr<const HitList> shown;
    mutable std::size_t asked = 0;
    bool superseded() const override { return ++asked > stopAfter; }
    void progress(double percent) override { reported.push_back(percent); }
    void started(const std::shared_ptr<const HitList>& hits) override { shown = hits; }
};

std::shared_ptr<const SearchIndex> flatIndex(std::size_t files) {
    std::vector<SyntheticEntry> entries;
    for (std::size_t i = 0; i < files; ++i)
        entries.push_back({u"\\f" + platform::toUtf16(std::to_string(i)) + u".txt"});
    return testing::syntheticIndex(entries);
}

TEST(SearchProgress, EveryThousandEntriesThenZero) {
    const auto index = flatIndex(2499);  // with the root, 2500 entries
    ScriptedObserver observer;
    SearchRequest request;
    request.FindText = "*";
    const SearchOutcome outcome = RunSearch(index, request, observer);
    ASSERT_EQ(outcome.end, SearchEnd::Finished);
    EXPECT_EQ(outcome.hits, observer.shown);
    EXPECT_EQ(outcome.hits->size(), 2500u);
    ASSERT_EQ(observer.reported.size(), 4u);
    EXPECT_DOUBLE_EQ(observer.reported[0], 0.0);
    EXPECT_DOUBLE_EQ(observer.reported[1], 1000 * 100.0 / 2499);
    EXPECT_DOUBLE_EQ(observer.reported[2], 2000 * 100.0 / 2499);
    EXPECT_DOUBLE_EQ(observer.reported[3], 0.0);

    // One entry: no division by zero.
    ScriptedObserver single;
    SearchRequest root;
    root.FindText = ".";
    EXPECT_EQ(RunSearch(testing::syntheticIndex({}), root, single).hits->size(), 1u);
    EXPECT_EQ(single.reported, (std::vector<double>{0.0, 0.0}));
}

TEST(SearchProgress, ASupersededWalkStopsAndReportsNothingMore) {
    const auto index = flatIndex(4999);
    // Before the walk the names are tested in one block, and asked about once more after it.
    constexpr std::size_t kAskedBeforeTheWalk = 2;
    for (std::size_t stopAfter : {0u, 1u, 2u, 4u, 7u}) {  // 7: after the walk, before it finishes
        ScriptedObserver observer;
        observer.stopAfter = stopAfter;
        SearchRequest request;
        request.FindText = "f";
        const SearchOutcome outcome = RunSearch(index, request, observer);
        EXPECT_EQ(outcome.end, SearchEnd::Superseded);
        EXPECT_FALSE(outcome.hits->finished());
        const std::size_t walked =
            stopAfter > kAskedBeforeTheWalk ? stopAfter - kAskedBeforeTheWalk : 0;
        EXPECT_EQ(observer.reported.size(), walked) << "no report after the newer search began";
        EXPECT_LE(outcome.hits->size(), walked * 1000);
    }
    // A text that is slow to test on every name (thousands of terms that every name passes)
    // stops at the next block of 65,536 names, not after the last one.
    const auto large = flatIndex(200'000);
    ScriptedObserver observer;
    observer.stopAfter = 1;
    SearchRequest request;
    request.FindText = "f f f f";
    EXPECT_EQ(RunSearch(large, request, observer).end, SearchEnd::Superseded);
    EXPECT_EQ(observer.asked, 3u) << "the first block, the second one refused, and after the test";
    EXPECT_TRUE(observer.reported.empty());
    SearchSequence sequence;
    const std::uint64_t first = sequence.begin();
    EXPECT_TRUE(sequence.isLatest(first));
    const std::uint64_t second = sequence.begin();
    EXPECT_FALSE(sequence.isLatest(first));
    EXPECT_TRUE(sequence.isLatest(second));
    sequence.supersedeAll();
    EXPECT_FALSE(sequence.isLatest(second));
}

// Large enough for the names to be tested on two threads, for the first screenful to be found
// ahead of the mark and for the order to be walked in two halves. Its size order is shuffled,
// so that the halves of the walk take their hits from all over the table.
std::shared_ptr<const SearchIndex> largeIndex() {
    static const std::shared_ptr<const SearchIndex> index = [] {
        std::vector<SyntheticEntry> entries;
        std::mt19937 random(11);
        const char16_t letters[] = u"abcdeÄäßı";
        for (std::size_t i = 0; i < 520'000; ++i) {
            std::u16string name;
            const std::size_t length = 1 + random() % 8;
            for (std::size_t c = 0; c < length; ++c) name += letters[random() % 9];
            if (i % 50'000 == 7) name += u"qz";  // a text of a few hits, far apart
            entries.push_back({u"\\d" + platform::toUtf16(std::to_string(i % 7)) + u"\\" + name});
        }
        auto shuffled = std::make_shared<FileIndex>(testing::syntheticIndex(entries)->index());
        std::shuffle(shuffled->SizeOrder.begin(), shuffled->SizeOrder.end(), random);
        return std::make_shared<const SearchIndex>(std::move(shuffled));
    }();
    return index;
}

// The halves of the mark and of the walk must give the same hits as the plain walk, also for
// names that straddle the middle, in every direction, for texts with hits everywhere, a few
// or none.
TEST(SearchLargeTable, TwoThreadsGiveThePlainWalksHits) {
    const auto index = largeIndex();
    struct Case {
        const char* find;
        const char* exclude;
        SortKey sort;
        bool ascending;
        bool inFolder;
    };
    const Case cases[] = {
        {"ab", "", SortKey::Name, true, true},      {"ä", "", SortKey::Name, true, true},
        {"SS", "", SortKey::Name, true, true},      {"a*e", "", SortKey::Name, true, true},
        {"bad|cab", "", SortKey::Name, true, true}, {"i", "", SortKey::Name, true, true},
        {"a", "", SortKey::Size, true, false},      {"a", "b", SortKey::Size, false, false},
        {"qz", "", SortKey::Size, false, false},    {"qz", "", SortKey::Name, true, true},
        {"zzz", "", SortKey::Size, true, false},    {"*", "e", SortKey::Name, false, false},
    };
    for (const Case& c : cases) {
        SearchRequest request;
        request.FindText = c.find;
        request.ExcludeText = c.exclude;
        request.Sort = c.sort;
        request.Ascending = c.ascending;
        if (c.inFolder) request.IncludeFolders = {"C:\\d3-"};
        const SearchOutcome outcome = search(index, request);
        ASSERT_EQ(outcome.end, SearchEnd::Finished) << c.find;
        EXPECT_EQ(entriesOf(*outcome.hits), plainWalk(index->index(), request))
            << c.find << " exclude " << c.exclude << " sort " << static_cast<int>(c.sort)
            << (c.ascending ? " ascending" : " descending");
    }
    SearchRequest pattern;
    pattern.UseRegex = true;
    pattern.PatternText = "*[b-c]?e";
    pattern.Sort = SortKey::Size;
    EXPECT_EQ(entriesOf(*search(index, pattern).hits), plainWalk(index->index(), pattern));
}

// Remembers how many hits were listed at each report, and supersedes after `stopAfter` asks.
struct ListingObserver final : SearchObserver {
    std::size_t stopAfter = SIZE_MAX;
    mutable std::atomic<std::size_t> asked{0};
    std::shared_ptr<const HitList> hits;
    std::vector<std::size_t> listed;
    bool superseded() const override { return ++asked > stopAfter; }
    void started(const std::shared_ptr<const HitList>& list) override { hits = list; }
    void progress(double) override { listed.push_back(hits->size()); }
};

// On a large table the first report already shows a screenful of hits (found by testing the
// front of the order before the whole table is marked), and what any report shows is the
// front of the final list; a text with fewer hits than a screenful lists them all the same.
TEST(SearchLargeTable, TheFirstScreenfulIsListedBeforeTheMark) {
    const auto index = largeIndex();
    for (const char* find : {"a", "ab", "e|d"}) {
        ListingObserver observer;
        SearchRequest request;
        request.FindText = find;
        const SearchOutcome outcome = RunSearch(index, request, observer);
        ASSERT_EQ(outcome.end, SearchEnd::Finished);
        ASSERT_FALSE(observer.listed.empty());
        EXPECT_GE(observer.listed.front(), 40u) << find;
        EXPECT_TRUE(std::is_sorted(observer.listed.begin(), observer.listed.end())) << find;
        EXPECT_EQ(entriesOf(*outcome.hits), plainWalk(index->index(), request)) << find;
    }
    // Superseded at each of the first asks: during the mark, between it and the walk, in the
    // walk. The rows listed by then are the front of the plain walk's.
    SearchRequest request;
    request.FindText = "ab";
    request.Sort = SortKey::Size;
    const std::vector<std::uint32_t> plain = plainWalk(index->index(), request);
    for (std::size_t stopAfter : {0u, 1u, 4u, 6u, 40u}) {
        ListingObserver observer;
        observer.stopAfter = stopAfter;
        const SearchOutcome outcome = RunSearch(index, request, observer);
        EXPECT_EQ(outcome.end, SearchEnd::Superseded) << stopAfter;
        const std::vector<std::uint32_t> listed = entriesOf(*outcome.hits);
        ASSERT_LE(listed.size(), plain.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), plain.begin())) << stopAfter;
    }
}

}  // namespace
}  // namespace bf
