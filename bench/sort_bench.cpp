// The five orders and the merged name order of a synthetic table, timed step by step.
//
//   sort_bench [--entries N] [--repeat K] [--locale ID] [--one-file]
//
// The table imitates a system volume: names from a vocabulary of stems, numbers and
// extensions with many exact and case-only duplicates (desktop.ini, index.js, ...), a few
// non-Latin names; one entry in ten a folder of size 0; sizes spread over twelve orders of
// magnitude; times clustered the way installers and updates leave them; one entry in a
// hundred an extension record of the file before it. With --one-file every entry is a base
// record of size 0 of one and the same BaseRef, as a crafted cache file may hold.
//
// Then the table is saved as a cache file under $TMPDIR (or /tmp), read back, and its orders
// written to the orders file beside it and read back (the stamp of the cache file, the read and
// its checks): what a warm build does instead of the sorts above. The orders read must be the
// orders sorted.
//
// The merge is timed beside the plain one it replaced (a binary search for the first record
// of the file, then a walk along its records, for every zero-size base record), and the two
// must agree.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "index/cache_file.h"
#include "index/file_index.h"
#include "index/file_table.h"
#include "index/name_collation.h"
#include "index/order_file.h"
#include "index/sort_orders.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bf::TFileIDs syntheticTable(std::uint32_t entries) {
    static const char16_t* const common[] = {
        u"desktop.ini", u"Thumbs.db",   u"index.js",  u"package.json", u"README.md",
        u"LICENSE",     u"__init__.py", u"Makefile",  u"setup.exe",    u"uninstall.exe",
        u"config.xml",  u"icon.png",    u"Resources", u"en-US",        u"amd64"};
    static const char16_t* const stems[] = {
        u"report",    u"Invoice",   u"photo",   u"IMG_",     u"DSC",    u"backup",
        u"Document",  u"notes",     u"project", u"Setup",    u"driver", u"kernel",
        u"résumé",    u"Übersicht", u"straße",  u"Änderung", u"日本語", u"ファイル",
        u"Microsoft", u"windows",   u"System",  u"update",   u"cache",  u"temp",
        u"log",       u"data",      u"library", u"font",     u"module", u"test"};
    static const char16_t* const extensions[] = {
        u".txt", u".dll", u".exe", u".jpg",  u".JPG", u".png", u".log", u".xml", u".json", u".mui",
        u".sys", u".cab", u".pdf", u".docx", u".js",  u".py",  u".h",   u".cpp", u""};

    std::mt19937_64 random(1);
    bf::TFileIDs table;
    table.reserve(entries, std::size_t{entries} * 16);
    // Times: 200,000 moments between 2015 and 2024, so that many entries share one.
    constexpr std::uint64_t k2015 = 130645440000000000ull;
    constexpr std::uint64_t kNineYears = 9ull * 365 * 24 * 3600 * 10000000ull;
    std::vector<bf::FileTime> moments(200000);
    for (auto& m : moments) m = k2015 + random() % kNineYears;

    std::u16string name;
    std::int64_t base = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::int64_t ref = 16 + i;
        bf::TFileRecordInfo info;
        info.Created = moments[random() % moments.size()];
        info.Altered = std::max(info.Created, moments[random() % moments.size()]);
        info.Read = std::max(info.Altered, moments[random() % moments.size()]);
        const bool extension = i > 0 && random() % 100 == 0;
        if (!extension) {
            base = ref;
            const auto kind = random() % 10;
            if (kind < 2) {
                name = common[random() % std::size(common)];
            } else {
                name = stems[random() % std::size(stems)];
                if (random() % 2) name += std::u16string(1, u"_- "[random() % 3]);
                if (random() % 3) {
                    for (char c : std::to_string(random() % 100000)) name += char16_t(c);
                }
                if (random() % 3 == 0) name += stems[random() % std::size(stems)];
                name += extensions[random() % std::size(extensions)];
            }
            if (random() % 20 == 0) {
                for (auto& c : name) c = c < 0x80 ? char16_t(std::toupper(c)) : c;
            }
        }
        // A folder in ten has size 0; files spread over 1 B to about 4 GB, log-uniformly.
        if (random() % 10 == 0) {
            info.Size = 0;
        } else {
            info.Size = static_cast<std::int64_t>(
                std::exp(std::uniform_real_distribution<double>(0, 22)(random)));
        }
        if (!extension && random() % 4 == 0) info.Size = 0;  // data may lie in an extension
        table.Add(name, bf::kKindFile, ref, extension ? base : ref, 0, info);
    }
    return table;
}

// Every entry a base record of size 0 of the same BaseRef.
bf::TFileIDs oneFileTable(std::uint32_t entries) {
    bf::TFileIDs table;
    table.reserve(entries, entries);
    const bf::TFileRecordInfo info;
    for (std::uint32_t i = 0; i < entries; ++i) table.Add(u"same", bf::kKindFile, 77, 77, 0, info);
    return table;
}

// The merge as it was first written: per zero-size base record, a binary search for some record
// of its file, a step back to the first one, then a walk to the first with a positive size.
void plainMerge(const bf::TFileIDs& table, const bf::TCardinalArray& nameOrder,
                bf::TCardinalArray& merged) {
    const std::uint32_t count = table.Count;
    bf::TCardinalArray B;
    bf::SortByBaseRef(table, B);
    const auto baseRefAt = [&](std::int64_t k) { return table.Items[B[std::size_t(k)]].BaseRef; };
    merged.clear();
    for (std::uint32_t e : nameOrder) {
        const bf::TFileID& entry = table.Items[e];
        if (entry.FileRef != entry.BaseRef) continue;
        std::uint32_t chosen = e;
        if (entry.Size == 0) {
            std::int64_t lo = 0, hi = std::int64_t{count} - 1, k = -1;
            while (lo <= hi && k < 0) {
                const std::int64_t mid = (lo + hi) / 2;
                const std::int64_t ref = baseRefAt(mid);
                if (ref == entry.BaseRef)
                    k = mid;
                else if (ref > entry.BaseRef)
                    hi = mid - 1;
                else
                    lo = mid + 1;
            }
            while (k > 0 && baseRefAt(k - 1) == entry.BaseRef) --k;
            while (k + 1 < count && baseRefAt(k + 1) == entry.BaseRef &&
                   table.Items[B[std::size_t(k)]].Size <= 0) {
                ++k;
            }
            chosen = B[std::size_t(k)];
        }
        merged.push_back(chosen);
    }
}

bool isPermutation(const bf::TCardinalArray& order, std::uint32_t count) {
    std::vector<bool> seen(count);
    for (std::uint32_t e : order) {
        if (e >= count || seen[e]) return false;
        seen[e] = true;
    }
    return order.size() == count;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t entries = 1000000;
    int repeat = 3;
    std::string locale = "en";
    bool oneFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--one-file") {
            oneFile = true;
            continue;
        }
        if (i + 1 == argc) break;
        if (option == "--entries") entries = static_cast<std::uint32_t>(std::atol(argv[i + 1]));
        if (option == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--locale") locale = argv[i + 1];
        ++i;
    }
    auto start = Clock::now();
    const bf::TFileIDs table = oneFile ? oneFileTable(entries) : syntheticTable(entries);
    std::printf("table: %u entries in %.3f s\n", table.Count, secondsSince(start));
    const bf::NameCollator collator = bf::NameCollator::forLocale(locale);
    std::printf("collation locale: %s; sort threads: %u\n", collator.localeName().c_str(),
                bf::sortThreads());

    struct Step {
        const char* what;
        double best = 1e9;
    };
    Step keys1{"name keys, 1 thread"}, keys{"name keys"}, name{"name sort"}, merge{"merge"},
        plain{"merge, plain"}, size{"size"}, created{"created"}, altered{"altered"}, read{"read"};
    std::size_t keyBytes = 0;
    std::size_t mergedLength = 0;
    bf::TCardinalArray nameOrder, merged, order;
    const auto time = [](Step& step, auto&& work) {
        const auto t = Clock::now();
        work();
        step.best = std::min(step.best, secondsSince(t));
    };
    for (int r = 0; r < repeat; ++r) {
        time(keys1, [&] { keyBytes = collator.sortKeys(table, 1).byteCount(); });
        bf::NameSortKeys nameKeys;
        time(keys, [&] { nameKeys = collator.sortKeys(table, bf::sortThreads()); });
        time(name, [&] { bf::SortByName(table, nameOrder, nameKeys); });
        if (!isPermutation(nameOrder, table.Count)) return std::puts("name: not a permutation"), 1;
        time(merge, [&] { bf::MergeNameOrder(table, nameOrder, merged); });
        mergedLength = merged.size();
        bf::TCardinalArray plainMerged;
        time(plain, [&] { plainMerge(table, nameOrder, plainMerged); });
        if (plainMerged != merged) return std::puts("merge: differs from the plain one"), 1;
        const std::pair<Step*, void (*)(const bf::TFileIDs&, bf::TCardinalArray&)> orders[] = {
            {&size, bf::SortBySize},
            {&created, bf::SortByCreated},
            {&altered, bf::SortByAltered},
            {&read, bf::SortByRead}};
        for (const auto& [step, sort] : orders) {
            time(*step, [&] { sort(table, order); });
            if (!isPermutation(order, table.Count)) return std::puts("not a permutation"), 1;
        }
    }
    // The orders of the last run as a build keeps them, through the orders file.
    bf::FileIndex index;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sort_bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string cacheFile = (folder / "cache.zbin").string();
    Step save{"cache file save"}, load{"cache file load"}, writeStep{"orders file write"},
        stampStep{"cache file stamp"}, readBack{"orders file read"};
    time(save, [&] { (void)bf::SaveFileIDs(table, cacheFile, nullptr); });
    time(load, [&] { (void)bf::LoadFileIDs(index.FileIDs, cacheFile, nullptr); });
    bf::SortByName(index.FileIDs, nameOrder, collator);
    bf::MergeNameOrder(index.FileIDs, nameOrder, index.NameOrder);
    bf::SortBySize(index.FileIDs, index.SizeOrder);
    bf::SortByCreated(index.FileIDs, index.CreatedOrder);
    bf::SortByAltered(index.FileIDs, index.AlteredOrder);
    bf::SortByRead(index.FileIDs, index.ReadOrder);
    const bf::FileIndex sortedOrders = [&] {
        bf::FileIndex copy;
        copy.NameOrder = index.NameOrder;
        copy.SizeOrder = index.SizeOrder;
        copy.CreatedOrder = index.CreatedOrder;
        copy.AlteredOrder = index.AlteredOrder;
        copy.ReadOrder = index.ReadOrder;
        return copy;
    }();
    const std::string orderFile = bf::orderFileName(cacheFile);
    const std::string collation = collator.identity();
    std::optional<bf::CacheFileStamp> stamp;
    time(stampStep, [&] { stamp = bf::stampCacheFile(cacheFile, index.FileIDs); });
    if (!stamp) return std::puts("the cache file cannot be stamped"), 1;
    for (int r = 0; r < repeat; ++r) {
        time(writeStep, [&] { (void)bf::writeOrderFile(orderFile, *stamp, collation, index); });
        for (bf::TCardinalArray* o : {&index.NameOrder, &index.SizeOrder, &index.CreatedOrder,
                                      &index.AlteredOrder, &index.ReadOrder}) {
            o->clear();
        }
        bf::OrdersRead got;
        time(readBack, [&] { got = bf::readOrderFile(orderFile, *stamp, collation, index); });
        if (!got.name || !got.numeric || index.NameOrder != sortedOrders.NameOrder ||
            index.SizeOrder != sortedOrders.SizeOrder ||
            index.CreatedOrder != sortedOrders.CreatedOrder ||
            index.AlteredOrder != sortedOrders.AlteredOrder ||
            index.ReadOrder != sortedOrders.ReadOrder) {
            return std::puts("orders file: the orders read back are not the orders sorted"), 1;
        }
    }
    std::filesystem::remove_all(folder);

    std::printf("best of %d runs:\n", repeat);
    double total = 0;
    for (const Step* s : {&keys1, &keys, &name, &merge, &plain, &size, &created, &altered, &read}) {
        std::printf("  %-22s %7.3f s\n", s->what, s->best);
        if (s != &keys1 && s != &plain) total += s->best;
    }
    std::printf("  %-22s %7.3f s  (keys on all threads, five orders and the merge)\n", "total",
                total);
    for (const Step* s : {&save, &load, &stampStep, &writeStep, &readBack})
        std::printf("  %-22s %7.3f s\n", s->what, s->best);
    std::printf("key bytes %.1f MiB (%.1f per name); merged name order %zu of %u entries\n",
                keyBytes / 1048576.0, double(keyBytes) / std::max(1u, table.Count), mergedLength,
                table.Count);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
