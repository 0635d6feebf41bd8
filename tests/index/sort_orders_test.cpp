// The five orders, the merged name order and the name comparison behind them.
//
// Ties are the point of most of these tests: no rule has a second key, so where equal keys
// land is decided by the quicksort's steps alone, and the search shows them in that order.
// The reference below is the plain recursive quicksort written step by step over the
// positions of an order, with Compare and Swap on positions, as the orders were first defined.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/file_table.h"
#include "index/name_collation.h"
#include "index/sort_orders.h"

namespace bf {
namespace {

using EntryRule = std::function<int(std::uint32_t, std::uint32_t)>;  // on table indexes

void referenceQuickSort(TCardinalArray& order, std::int32_t L, std::int32_t R,
                        const EntryRule& rule) {
    const auto Compare = [&](std::int32_t x, std::int32_t y) { return rule(order[x], order[y]); };
    const auto Swap = [&](std::int32_t x, std::int32_t y) { std::swap(order[x], order[y]); };
    std::int32_t P = L + (R - L) / 2;
    std::int32_t I = L;
    std::int32_t J = R;
    bool Swapped;
    do {
        Swapped = false;
        while (I < P && Compare(I, P) <= 0) I = I + 1;
        while (J > P && Compare(J, P) >= 0) J = J - 1;
        if (I != J) {
            Swap(I, J);
            Swapped = true;
            if (P == I) {
                P = J;
                I = I + 1;
            } else if (P == J) {
                P = I;
                J = J - 1;
            }
        }
    } while (Swapped);
    if (L + 1 < P) referenceQuickSort(order, L, P - 1, rule);
    if (P + 1 < R) referenceQuickSort(order, P + 1, R, rule);
}

TCardinalArray referenceOrder(std::uint32_t count, const EntryRule& rule) {
    TCardinalArray order(count);
    std::iota(order.begin(), order.end(), 0u);
    if (count > 0) referenceQuickSort(order, 0, static_cast<std::int32_t>(count) - 1, rule);
    return order;
}

// One entry of a test table; every key field is given, the rest is filler.
struct Row {
    std::u16string name = u"x";
    std::int64_t size = 0;
    FileTime time = 0;          // Created, Altered and Read alike
    std::int64_t fileRef = -1;  // -1: the row's index
    std::int64_t baseRef = -1;  // -1: the row's FileRef
};

TFileIDs tableOf(const std::vector<Row>& rows) {
    TFileIDs table;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const std::int64_t fileRef = r.fileRef < 0 ? static_cast<std::int64_t>(i) : r.fileRef;
        TFileRecordInfo info;
        info.Size = r.size;
        info.Created = r.time;
        info.Altered = r.time;
        info.Read = r.time;
        table.Add(r.name, kKindFile, fileRef, r.baseRef < 0 ? fileRef : r.baseRef, 0, info);
    }
    return table;
}

const NameCollator& englishNames() {
    static const NameCollator collator = NameCollator::forLocale("en");
    return collator;
}

// The orders under test, with the rule each must follow.
struct Order {
    const char* name;
    void (*sort)(const TFileIDs&, TCardinalArray&);
    int (*rule)(const TFileID&, const TFileID&);
};

void sortNamesInEnglish(const TFileIDs& t, TCardinalArray& o) {
    SortByName(t, o, englishNames());
}

const Order kNumericOrders[] = {
    {"size", SortBySize, compareSize},           {"created", SortByCreated, compareCreated},
    {"altered", SortByAltered, compareAltered},  {"read", SortByRead, compareRead},
    {"base ref", SortByBaseRef, compareBaseRef},
};

EntryRule ruleOn(const TFileIDs& table, int (*rule)(const TFileID&, const TFileID&)) {
    return [&table, rule](std::uint32_t a, std::uint32_t b) {
        return rule(table.Items[a], table.Items[b]);
    };
}

EntryRule nameRuleOn(const TFileIDs& table) {
    return [&table](std::uint32_t a, std::uint32_t b) {
        return englishNames().compare(table.name(a), table.name(b));
    };
}

TCardinalArray sorted(void (*sort)(const TFileIDs&, TCardinalArray&), const TFileIDs& table) {
    TCardinalArray order{99, 98};  // whatever the order held is discarded
    sort(table, order);
    return order;
}

// --- ties ------------------------------------------------------------------------------------

// The keys 3, 1, 3, 2, 1, 3, 2 at the indexes 0 to 6, as every key of the table.
TFileIDs tableOfTiedKeys() {
    const std::int64_t keys[] = {3, 1, 3, 2, 1, 3, 2};
    const std::u16string names[] = {u"Readme.txt", u"a",          u"README.TXT", u"B",
                                    u"A",          u"readme.TXT", u"b"};
    std::vector<Row> rows;
    for (int i = 0; i < 7; ++i) {
        rows.push_back({names[i], keys[i], static_cast<FileTime>(keys[i]), 100 + i, keys[i]});
    }
    return tableOf(rows);
}

TEST(SortOrderTies, LandWhereTheQuicksortPutsThem) {
    const TFileIDs table = tableOfTiedKeys();
    const TCardinalArray ascendingTies{4, 1, 3, 6, 2, 5, 0};
    const TCardinalArray largestFirstTies{0, 5, 2, 3, 6, 4, 1};
    const struct {
        const char* order;
        void (*sort)(const TFileIDs&, TCardinalArray&);
        TCardinalArray expected;
    } cases[] = {
        {"name (case ignored)", sortNamesInEnglish, ascendingTies},
        {"created", SortByCreated, ascendingTies},
        {"altered", SortByAltered, ascendingTies},
        {"read", SortByRead, ascendingTies},
        {"base ref", SortByBaseRef, ascendingTies},
        {"size", SortBySize, largestFirstTies},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(c.sort, table), c.expected) << c.order;
    }
}

TEST(SortOrderTies, TwoEqualNamesKeepTheirPlaces) {
    // Readme.txt and README.TXT compare equal; the pivot is the first, and neither moves.
    for (const auto& names : {std::vector<std::u16string>{u"Readme.txt", u"README.TXT"},
                              std::vector<std::u16string>{u"README.TXT", u"Readme.txt"}}) {
        const TFileIDs table = tableOf({{names[0]}, {names[1]}});
        EXPECT_EQ(englishNames().compare(table.name(0), table.name(1)), 0);
        EXPECT_EQ(sorted(sortNamesInEnglish, table), (TCardinalArray{0, 1}));
    }
}

// --- the numeric rules -----------------------------------------------------------------------

TEST(SortOrderRules, CompareKeysAsSigned64BitNumbers) {
    constexpr auto kAllOnes = std::numeric_limits<FileTime>::max();  // -1 when signed
    const struct {
        const char* what;
        std::int64_t sizes[2];
        FileTime times[2];
        TCardinalArray bySize;  // largest first
        TCardinalArray byTime;  // smallest first
    } cases[] = {
        {"-1 against 0", {-1, 0}, {kAllOnes, 0}, {1, 0}, {0, 1}},
        {"upper half", {4294967296, 4294967295}, {4294967296, 4294967295}, {0, 1}, {1, 0}},
        {"extremes",
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()},
         {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1},
         {0, 1},
         {0, 1}},
    };
    for (const auto& c : cases) {
        TFileIDs table = tableOf({{u"a", c.sizes[0], c.times[0]}, {u"b", c.sizes[1], c.times[1]}});
        table.Items[0].BaseRef = c.sizes[0];
        table.Items[1].BaseRef = c.sizes[1];
        EXPECT_EQ(sorted(SortBySize, table), c.bySize) << c.what;
        for (void (*sort)(const TFileIDs&, TCardinalArray&) :
             {SortByCreated, SortByAltered, SortByRead}) {
            EXPECT_EQ(sorted(sort, table), c.byTime) << c.what;
        }
        // The base ref rule is ascending over the same signed values as the sizes.
        TCardinalArray reversedSizeOrder = c.bySize;
        std::reverse(reversedSizeOrder.begin(), reversedSizeOrder.end());
        EXPECT_EQ(sorted(SortByBaseRef, table), reversedSizeOrder) << c.what;
    }
}

// --- sizes of tables -------------------------------------------------------------------------

TEST(SortOrderSizes, EmptyAndOneEntryTables) {
    const std::vector<void (*)(const TFileIDs&, TCardinalArray&)> sorts = {
        sortNamesInEnglish, SortBySize, SortByCreated, SortByAltered, SortByRead, SortByBaseRef};
    for (auto sort : sorts) {
        EXPECT_EQ(sorted(sort, TFileIDs{}), TCardinalArray{});
        EXPECT_EQ(sorted(sort, tableOf({{u"only", 5, 5}})), TCardinalArray{0});
    }
    TCardinalArray merged{7};
    MergeNameOrder(TFileIDs{}, {}, merged);
    EXPECT_EQ(merged, TCardinalArray{});
    MergeNameOrder(tableOf({{u"base", 0, 0, 4, 4}}), {0}, merged);
    EXPECT_EQ(merged, TCardinalArray{0});
    MergeNameOrder(tableOf({{u"extension", 9, 0, 5, 4}}), {0}, merged);
    EXPECT_EQ(merged, TCardinalArray{});
}

// An input on which the middle pivot is always the largest key left: every partition peels
// off one element, so a quicksort that recursed into both parts would nest once per entry.
// The keys come from running the sort with keys fixed only when an entry first serves as
// pivot (each pivot gets a key below every earlier one); entries never chosen as pivot get
// the smallest keys.
std::vector<std::int64_t> deepestInput(std::uint32_t count, std::uint64_t& comparisons) {
    constexpr std::int64_t kUnfixed = -1;
    std::vector<std::int64_t> key(count, kUnfixed);
    std::int64_t next = 2 * static_cast<std::int64_t>(count);
    comparisons = 0;
    std::vector<std::uint32_t> labels(count);
    std::iota(labels.begin(), labels.end(), 0u);
    const auto compare = [&](std::uint32_t a, std::uint32_t pivot) {
        ++comparisons;
        if (key[pivot] == kUnfixed) key[pivot] = next--;
        return key[a] == kUnfixed ? -1 : (key[a] > key[pivot]) - (key[a] < key[pivot]);
    };
    QuickSortOrder(std::span<std::uint32_t>(labels), 0, std::int64_t{count} - 1, compare);
    std::int64_t low = 0;
    for (auto& k : key) {
        if (k == kUnfixed) k = low++;
    }
    return key;
}

// Runs `work` on a thread whose stack holds a few hundred frames at most: a sort that nested
// once per entry on sorted or equal keys would overflow it with the inputs below.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(SortOrderSizes, LargeInputsNeedNoDeepStack) {
    constexpr std::uint32_t kCount = 20000;
    std::uint64_t comparisons = 0;
    const std::vector<std::int64_t> deepest = deepestInput(20000, comparisons);
    // The input really is the worst case: about n^2/2 comparisons, not n log n.
    EXPECT_GT(comparisons, std::uint64_t{20000} * 20000 / 4);

    const struct {
        const char* what;
        std::function<std::int64_t(std::uint32_t)> key;
        std::uint32_t count;
    } inputs[] = {
        {"ascending", [](std::uint32_t i) { return std::int64_t{i}; }, kCount},
        {"descending", [](std::uint32_t i) { return -std::int64_t{i}; }, kCount},
        {"all equal", [](std::uint32_t) { return std::int64_t{42}; }, kCount},
        {"worst case", [&](std::uint32_t i) { return deepest[i]; }, 20000},
    };
    for (const auto& input : inputs) {
        std::vector<Row> rows(input.count);
        for (std::uint32_t i = 0; i < input.count; ++i) {
            const std::int64_t k = input.key(i);
            rows[i] = {u"n", k, static_cast<FileTime>(k), i, k};
        }
        const TFileIDs table = tableOf(rows);
        for (const Order& order : kNumericOrders) {
            TCardinalArray result;
            onSmallStack([&] { result = sorted(order.sort, table); });
            ASSERT_EQ(result.size(), input.count);
            TCardinalArray indexes = result;
            std::sort(indexes.begin(), indexes.end());
            for (std::uint32_t i = 0; i < input.count; ++i) ASSERT_EQ(indexes[i], i);
            EXPECT_TRUE(std::is_sorted(result.begin(), result.end(),
                                       [&](std::uint32_t a, std::uint32_t b) {
                                           return order.rule(table.Items[a], table.Items[b]) < 0;
                                       }))
                << input.what << ", " << order.name;
        }
    }
}

// --- against the reference -------------------------------------------------------------------

TEST(SortOrderReference, NumericOrdersOnRandomKeysWithManyTies) {
    std::mt19937_64 random(2024);
    // Few distinct keys make this quicksort quadratic (a range of two values loses only a few
    // entries per partition), so the large tables get many distinct keys.
    const struct {
        std::uint32_t count;
        std::int64_t distinct;
    } sizes[] = {{2, 2},    {3, 2},     {7, 2},       {50, 2},   {50, 10},
                 {3000, 2}, {3000, 10}, {3000, 1000}, {5000, 3}, {30000, 15000}};
    for (const auto [count, distinct] : sizes) {
        {
            std::uniform_int_distribution<std::int64_t> key(-distinct / 2, distinct / 2);
            std::vector<Row> rows(count);
            for (auto& r : rows) {
                r.size = key(random);
                r.time = static_cast<FileTime>(key(random));
                r.baseRef = key(random) + distinct;  // not below 0: -1 means "the FileRef"
            }
            const TFileIDs table = tableOf(rows);
            for (const Order& order : kNumericOrders) {
                EXPECT_EQ(sorted(order.sort, table),
                          referenceOrder(count, ruleOn(table, order.rule)))
                    << order.name << ", " << count << " entries, " << distinct << " keys";
            }
        }
    }
}

TEST(SortOrderReference, QuickSortOrderGivesTheSameOnAnyNumberOfThreads) {
    std::mt19937_64 random(99);
    std::vector<std::int64_t> keys(200000);
    for (auto& k : keys) k = static_cast<std::int64_t>(random() % 100000);
    const auto compare = [&](std::uint32_t a, std::uint32_t b) {
        return (keys[a] > keys[b]) - (keys[a] < keys[b]);
    };
    std::vector<std::uint32_t> alone(keys.size());
    std::iota(alone.begin(), alone.end(), 0u);
    std::vector<std::uint32_t> shared = alone;
    QuickSortOrder(std::span<std::uint32_t>(alone), 0, std::int64_t(keys.size()) - 1, compare, 1);
    QuickSortOrder(std::span<std::uint32_t>(shared), 0, std::int64_t(keys.size()) - 1, compare, 4);
    EXPECT_EQ(alone, shared);
    EXPECT_EQ(TCardinalArray(alone.begin(), alone.end()),
              referenceOrder(static_cast<std::uint32_t>(keys.size()),
                             [&](std::uint32_t a, std::uint32_t b) { return compare(a, b); }));
}

std::u16string randomName(std::mt19937_64& random) {
    // Few stems, so that many names tie or differ only in case or accents.
    static const std::u16string stems[] = {
        u"readme", u"Readme", u"README", u"résumé", u"resume", u"RÉSUMÉ", u"straße", u"STRASSE",
        u"ärger",  u"zebra",  u"Zebra",  u"日本",   u"a",      u"",       u"10",     u"9"};
    static const std::u16string tails[] = {u"",       u".txt", u".TXT",         u"~1", u" (2)",
                                           u"\xD800", u"?",    u"\xD83D\xDE00", u"-"};
    std::u16string name = stems[random() % std::size(stems)];
    name += tails[random() % std::size(tails)];
    if (random() % 4 == 0) name += stems[random() % std::size(stems)];
    return name;
}

TEST(SortOrderReference, NameOrderOnRandomNamesWithManyTies) {
    std::mt19937_64 random(5);
    for (std::uint32_t count : {2u, 10u, 300u, 20000u}) {
        std::vector<Row> rows(count);
        for (auto& r : rows) r.name = randomName(random);
        const TFileIDs table = tableOf(rows);
        EXPECT_EQ(sorted(sortNamesInEnglish, table), referenceOrder(count, nameRuleOn(table)))
            << count << " entries";
    }
}

// --- the name comparison ------------------------------------------------------------------------

TEST(NameCollation, SortKeysAnswerAsTheCollator) {
    std::mt19937_64 random(11);
    std::vector<Row> rows(3000);
    for (auto& r : rows) r.name = randomName(random);
    const TFileIDs table = tableOf(rows);
    for (const char* locale : {"", "en", "de", "sv", "ja"}) {
        const NameCollator collator = NameCollator::forLocale(locale);
        const NameSortKeys keys = collator.sortKeys(table, 2);
        ASSERT_EQ(keys.size(), table.Count);
        for (std::uint32_t i = 0; i + 1 < table.Count; ++i) {
            for (std::uint32_t j : {i + 1, static_cast<std::uint32_t>(random() % table.Count)}) {
                ASSERT_EQ(NameSortKeys::compare(keys.key(i), keys.key(j)),
                          collator.compare(table.name(i), table.name(j)))
                    << locale << ": entries " << i << " and " << j;
            }
        }
    }
}

TEST(NameCollation, CaseIgnoredAccentsAndLocaleCount) {
    const struct {
        const char* locale;
        std::u16string a, b;
        int expected;
    } cases[] = {
        {"en", u"Readme.txt", u"README.TXT", 0},
        {"en", u"ÄRGER", u"ärger", 0},
        {"en", u"resume", u"résumé", -1},  // secondary strength: accents count
        {"en", u"a.txt", u"B.txt", -1},
        {"en", u"ärger", u"b", -1},
        {"sv", u"ärger", u"zebra", 1},  // Swedish puts ä after z
        {"de", u"ärger", u"zebra", -1},
        {"en", u"a\xD800", u"a?", 0},  // an unpaired surrogate is "?" in the 8-bit form
        {"en", u"\xDC00x", u"?X", 0},
        {"en", u"\xD83D\xDE00", u"?", 1},  // a proper pair is one character, not "?"
        {"", u"Readme", u"README", 0},
    };
    for (const auto& c : cases) {
        const NameCollator collator = NameCollator::forLocale(c.locale);
        EXPECT_EQ(collator.compare(c.a, c.b), c.expected) << c.locale;
        EXPECT_EQ(collator.compare(c.b, c.a), -c.expected) << c.locale;
        const NameSortKeys keys = collator.sortKeys(tableOf({{c.a}, {c.b}}));
        EXPECT_EQ(NameSortKeys::compare(keys.key(0), keys.key(1)), c.expected) << c.locale;
    }
}

TEST(NameCollation, LocaleFromThePosixValue) {
    const struct {
        const char* value;
        const char* id;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"sv_SE.UTF-8@euro", "sv_SE"},
        {"sv_SE@euro", "sv_SE"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
        {"ja", "ja"},
    };
    for (const auto& c : cases) EXPECT_EQ(collationLocaleFromPosix(c.value), c.id) << c.value;
}

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(NameCollation, UserLocaleComesFromLcAllThenLcCollateThenLang) {
    // ä sorts before z in German and in the root locale, after z in Swedish.
    const TFileIDs table = tableOf({{u"zebra"}, {u"ärger"}});
    const TCardinalArray swedish{0, 1};
    const TCardinalArray german{1, 0};
    const struct {
        const char* lcAll;
        const char* lcCollate;
        const char* lang;
        TCardinalArray expected;
    } cases[] = {
        {"sv_SE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", swedish},
        {"", "sv_SE.UTF-8", "de_DE.UTF-8", swedish},
        {nullptr, "de_DE.UTF-8", "sv_SE.UTF-8", german},
        {nullptr, nullptr, "sv_SE.UTF-8", swedish},
        {nullptr, nullptr, nullptr, german},
        {"C", nullptr, "sv_SE.UTF-8", german},
        {"xx_YY.UTF-8", nullptr, nullptr, german},  // no such locale: root
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment(
            {{"LC_ALL", c.lcAll}, {"LC_COLLATE", c.lcCollate}, {"LANG", c.lang}});
        TCardinalArray order;
        SortByName(table, order);
        EXPECT_EQ(order, c.expected)
            << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcCollate ? c.lcCollate : "-") << " / "
            << (c.lang ? c.lang : "-");
    }
}

// --- the merged name order ---------------------------------------------------------------------

TEST(MergeNameOrder, ListsEveryFileOnce) {
    const struct {
        const char* what;
        std::vector<Row> rows;  // name, size, time, FileRef, BaseRef
        TCardinalArray nameOrder;
        TCardinalArray merged;
    } cases[] = {
        {"an extension record stands in for its zero-size base",
         {{u"b", 0, 0, 10, 10}, {u"b", 500, 0, 11, 10}, {u"a", 7, 0, 12, 12}},
         {2, 0, 1},
         {2, 1}},
        {"a zero-size base without extension records stays",
         {{u"a", 0, 0, 3, 3}, {u"b", 0, 0, 4, 4}},
         {0, 1},
         {0, 1}},
        {"the first record with a positive size, in base-record order",
         {{u"f", 0, 0, 20, 20}, {u"f", 0, 0, 21, 20}, {u"f", 5, 0, 22, 20}, {u"f", 9, 0, 23, 20}},
         {0, 1, 2, 3},
         {2}},
        {"no record with a positive size: the last of the file",
         {{u"g", 0, 0, 30, 30}, {u"g", 0, 0, 31, 30}, {u"g", -4, 0, 32, 30}, {u"h", 1, 0, 33, 33}},
         {0, 1, 2, 3},
         {2, 3}},
        {"a base record with a size keeps it",
         {{u"k", 8, 0, 40, 40}, {u"k", 99, 0, 41, 40}},
         {0, 1},
         {0}},
    };
    for (const auto& c : cases) {
        const TFileIDs table = tableOf(c.rows);
        const TCardinalArray nameOrder = sorted(sortNamesInEnglish, table);
        EXPECT_EQ(nameOrder, c.nameOrder) << c.what;
        TCardinalArray merged{5, 5, 5, 5, 5, 5};
        MergeNameOrder(table, nameOrder, merged);
        EXPECT_EQ(merged, c.merged) << c.what;
    }
}

TEST(MergeNameOrder, ExtensionRecordsStayInTheOtherOrders) {
    const TFileIDs table =
        tableOf({{u"b", 0, 3, 10, 10}, {u"b", 500, 1, 11, 10}, {u"a", 7, 2, 12, 12}});
    EXPECT_EQ(sorted(SortBySize, table), (TCardinalArray{1, 2, 0}));
    for (auto sort : {SortByCreated, SortByAltered, SortByRead}) {
        EXPECT_EQ(sorted(sort, table), (TCardinalArray{1, 2, 0}));
    }
}

TEST(MergeNameOrder, FindFirstBaseRefAnswersTheFirstOfARun) {
    const TFileIDs table = tableOf({{u"a", 0, 0, 1, 1},
                                    {u"a", 0, 0, 2, 5},
                                    {u"a", 0, 0, 3, 5},
                                    {u"a", 0, 0, 4, 5},
                                    {u"a", 0, 0, 5, 5},
                                    {u"a", 0, 0, 6, 9}});
    TCardinalArray B;
    SortByBaseRef(table, B);
    const struct {
        std::int64_t target;
        std::int64_t position;
    } cases[] = {{1, 0}, {5, 1}, {9, 5}, {4, -1}, {0, -1}, {10, -1}};
    for (const auto& c : cases) {
        const std::int64_t position = FindFirstBaseRef(table, B, c.target);
        EXPECT_EQ(position, c.position) << c.target;
        if (position > 0) {
            EXPECT_NE(table.Items[B[position - 1]].BaseRef, c.target);
        }
    }
}

// The merge written out with a linear search for the first record of a file.
TCardinalArray referenceMerge(const TFileIDs& table, const TCardinalArray& nameOrder) {
    const TCardinalArray B = referenceOrder(table.Count, ruleOn(table, compareBaseRef));
    TCardinalArray merged;
    for (std::uint32_t e : nameOrder) {
        const TFileID& entry = table.Items[e];
        if (entry.FileRef != entry.BaseRef) continue;
        std::uint32_t chosen = e;
        if (entry.Size == 0) {
            std::size_t k = 0;
            while (table.Items[B[k]].BaseRef != entry.BaseRef) ++k;
            while (k + 1 < B.size() && table.Items[B[k + 1]].BaseRef == entry.BaseRef &&
                   table.Items[B[k]].Size <= 0) {
                ++k;
            }
            chosen = B[k];
        }
        merged.push_back(chosen);
    }
    return merged;
}

TEST(MergeNameOrder, MatchesTheReferenceOnRandomTables) {
    std::mt19937_64 random(3);
    for (std::uint32_t files : {1u, 5u, 100u, 5000u}) {
        std::vector<Row> rows;
        std::int64_t nextRef = 16;
        for (std::uint32_t f = 0; f < files; ++f) {
            const std::int64_t base = nextRef++;
            const std::u16string name = randomName(random);
            const auto sizeOf = [&] {
                const auto r = random() % 4;
                return r < 2 ? std::int64_t{0} : r == 2 ? -1 : std::int64_t(random() % 1000);
            };
            rows.push_back({name, sizeOf(), 0, base, base});
            for (auto extensions = random() % 4; extensions > 0; --extensions) {
                rows.push_back({name, sizeOf(), 0, nextRef++, base});
            }
        }
        std::shuffle(rows.begin(), rows.end(), random);
        const TFileIDs table = tableOf(rows);
        const TCardinalArray nameOrder = sorted(sortNamesInEnglish, table);
        TCardinalArray merged;
        MergeNameOrder(table, nameOrder, merged);
        EXPECT_EQ(merged, referenceMerge(table, nameOrder)) << files << " files";
        EXPECT_EQ(merged.size(), files);
    }
}

// A table as a scan leaves it: one entry per record number, in ascending order with gaps, the
// records of a file (its base record and its extension records) anywhere in that order, some
// files without their base record, some extension records naming an extension record as their
// base. Sizes at random (the zero-size base records of many files then have none or several
// records with a size, and the choice is the base-record order's), or exactly one record with
// a size in every file of several records.
TEST(MergeNameOrder, MatchesTheReferenceOnTablesInRecordOrder) {
    std::mt19937_64 random(29);
    for (const bool oneSizePerFile : {false, true}) {
        for (const std::uint32_t files : {1u, 40u, 3000u}) {
            SCOPED_TRACE(std::to_string(files) + (oneSizePerFile ? " files, one size each" : ""));
            std::vector<Row> rows;
            std::vector<std::size_t> firstOfFile;
            for (std::uint32_t f = 0; f < files; ++f) {
                const std::u16string name = randomName(random);
                const auto records = static_cast<std::size_t>(1 + random() % 4);
                const std::size_t sized = random() % records;
                firstOfFile.push_back(rows.size());
                for (std::size_t r = 0; r < records; ++r) {
                    std::int64_t size = 0;
                    if (!oneSizePerFile) {
                        const auto kind = random() % 4;
                        size = kind < 2 ? 0 : kind == 2 ? -1 : std::int64_t(random() % 1000);
                    } else if (r == sized && (records > 1 || random() % 2 == 0)) {
                        size = 1 + std::int64_t(random() % 1000);
                    } else if (r != sized) {
                        size = random() % 3 == 0 ? -1 : 0;
                    }
                    rows.push_back({name, size, 0, 0, 0});
                }
            }
            std::vector<std::size_t> shuffled(rows.size());
            std::iota(shuffled.begin(), shuffled.end(), std::size_t{0});
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            std::int64_t number = 16;
            for (std::size_t i : shuffled) rows[i].fileRef = number += 1 + random() % 3;
            for (std::uint32_t f = 0; f < files; ++f) {
                const std::size_t end = f + 1 < files ? firstOfFile[f + 1] : rows.size();
                for (std::size_t i = firstOfFile[f]; i < end; ++i)
                    rows[i].baseRef = rows[firstOfFile[f]].fileRef;
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].fileRef != rows[i].baseRef && rows[i].size <= 0 && random() % 30 == 0)
                    rows[i].baseRef = rows[random() % rows.size()].fileRef;
            }
            std::vector<Row> kept;
            for (const Row& r : rows) {
                if (r.fileRef != r.baseRef || random() % 20 != 0) kept.push_back(r);
            }
            std::sort(kept.begin(), kept.end(),
                      [](const Row& a, const Row& b) { return a.fileRef < b.fileRef; });
            const TFileIDs table = tableOf(kept);
            TCardinalArray anyOrder(table.Count);
            std::iota(anyOrder.begin(), anyOrder.end(), 0u);
            std::shuffle(anyOrder.begin(), anyOrder.end(), random);
            for (const TCardinalArray& order : {sorted(sortNamesInEnglish, table), anyOrder}) {
                TCardinalArray merged;
                MergeNameOrder(table, order, merged);
                ASSERT_EQ(merged, referenceMerge(table, order));
            }
        }
    }
}

// Records of one file need not look like a volume's: a cache file may give any FileRef and
// BaseRef, so many base records (FileRef = BaseRef) may share one BaseRef, with extension
// records between them, sizes of zero, below zero or above. The merge must still choose as the
// plain one does, from the name order or from any other order of the indexes.
TEST(MergeNameOrder, MatchesTheReferenceWhenManyRecordsShareABaseRef) {
    std::mt19937_64 random(17);
    const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(), -1, 0,
                                     std::numeric_limits<std::int64_t>::max()};
    for (std::uint32_t count : {2u, 7u, 60u, 600u, 3000u}) {
        for (std::int64_t refs : {std::int64_t{1}, std::int64_t{3}, std::int64_t{40}}) {
            std::vector<Row> rows(count);
            for (Row& r : rows) {
                const auto refOf = [&] {
                    const std::int64_t pick = static_cast<std::int64_t>(random() % (refs + 1));
                    return pick == refs ? extremes[random() % std::size(extremes)] : 100 + pick;
                };
                r.name = randomName(random);
                const auto sizeKind = random() % 8;
                r.size = sizeKind < 5 ? 0 : sizeKind == 5 ? -7 : std::int64_t(random() % 50);
                r.fileRef = refOf();
                // Mostly base records, so that runs hold many of them.
                r.baseRef = random() % 4 != 0 ? r.fileRef : refOf();
            }
            // tableOf takes a negative FileRef or BaseRef for "the row's own": set them here.
            TFileIDs table = tableOf(rows);
            for (std::uint32_t i = 0; i < count; ++i) {
                table.Items[i].FileRef = rows[i].fileRef;
                table.Items[i].BaseRef = rows[i].baseRef;
            }
            TCardinalArray shuffled(count);
            std::iota(shuffled.begin(), shuffled.end(), 0u);
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            for (const TCardinalArray& order : {sorted(sortNamesInEnglish, table), shuffled}) {
                TCardinalArray merged;
                MergeNameOrder(table, order, merged);
                ASSERT_EQ(merged, referenceMerge(table, order))
                    << count << " entries over " << refs << " references";
            }
        }
    }
}

// One file of 100,000 base records of size zero: a search over the whole run for each of them
// made this quadratic. Each is replaced by the last record of the file in base-record order,
// or by the one record with a size once there is one.
TEST(MergeNameOrder, OneHugeFileOfZeroSizes) {
    constexpr std::uint32_t kCount = 100000;
    TFileIDs table;
    const TFileRecordInfo info;
    for (std::uint32_t i = 0; i < kCount; ++i) table.Add(u"same", kKindFile, 77, 77, 0, info);
    TCardinalArray nameOrder(kCount);
    std::iota(nameOrder.begin(), nameOrder.end(), 0u);
    TCardinalArray B;
    SortByBaseRef(table, B);
    TCardinalArray merged;
    MergeNameOrder(table, nameOrder, merged);
    EXPECT_EQ(merged, TCardinalArray(kCount, B.back()));

    constexpr std::uint32_t kSized = 31337;
    table.Items[kSized].Size = 12;
    MergeNameOrder(table, nameOrder, merged);
    TCardinalArray expected(kCount, kSized);
    expected[kSized] = kSized;  // it has a size: it stays itself
    EXPECT_EQ(merged, expected);
}

}  // namespace
}  // namespace bf
