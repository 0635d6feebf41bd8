// Path resolution, the cache file and the reload of a volume from it, on a synthetic table:
// names of realistic length in a folder tree of realistic depth. Prints the memory the table
// takes per entry and how long each step takes.
//
//   index_bench [entries] [cache file] [options]
//
// Options: "long" builds the older, deeper tree (paths of about 185 units) instead of the
// realistic one; "keep" leaves the cache file in place; "load" builds nothing and only reloads
// an existing cache file (orders included), so that the peak memory is that of the reload, and
// prints the bytes per entry of each structure that a warm index keeps (the table's entries,
// its text pool, each order, the search's folded names) as `find` and `index` hold them;
// "resave" loads an existing cache file (of a real volume, say) and times its save to FILE.new
// and the reload of that, with the size of each.

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "index/cache_file.h"
#include "index/file_index.h"
#include "index/file_table.h"
#include "index/path_resolution.h"
#include "index/sort_orders.h"
#include "search/search_index.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

std::size_t tableBytes(const bf::TFileIDs& table) {
    return table.Items.capacity() * sizeof(bf::TFileID) + table.textSize() * sizeof(char16_t);
}

// The shape of the synthetic volume.
struct TreeShape {
    int maxFolderDepth;  // folders lie at most this deep
    std::size_t folderNameMin, folderNameSpread;
    std::size_t fileNameMin, fileNameSpread;
    bool plain;  // as first written: every entry a ".txt" file with only a size, no times
};

// Realistic: a system volume averages roughly 100-130 units per full path at a depth of 6-8.
constexpr TreeShape kRealistic{8, 6, 18, 4, 20, false};
// The table this benchmark used first: every folder below a random one less than 10 levels
// deep, folder names as long as file names, no times; paths average about 185 units.
constexpr TreeShape kLong{10, 6, 24, 6, 24, true};

// One folder in eight, each below a random folder that is not yet at the deepest level.
bf::TFileIDs makeTable(std::uint32_t entries, const TreeShape& shape) {
    std::mt19937 random(7);
    std::vector<std::int64_t> parentOf(entries + 16, 5);
    std::vector<std::int64_t> folders = {5};
    std::vector<int> depthOf(entries + 16, 0);
    std::vector<bool> isFolder(entries + 16, false);
    for (std::uint32_t r = 16; r < entries + 16; ++r) {
        std::int64_t parent = 5;
        do {
            parent = folders[random() % folders.size()];
        } while (depthOf[static_cast<std::size_t>(parent)] >= shape.maxFolderDepth);
        parentOf[r] = parent;
        depthOf[r] = depthOf[static_cast<std::size_t>(parent)] + 1;
        if (random() % 8 == 0) {
            folders.push_back(r);
            isFolder[r] = true;
        }
    }
    const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz_0123456789";
    bf::TFileIDs table;
    bf::TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\.", bf::kKindSystem, 5, 5, 0, info);
    std::u16string name;
    const std::uint64_t epoch = 132000000000000000ull;  // early 2019 in FILETIME
    for (std::uint32_t r = 16; r < entries + 16; ++r) {
        const bool folder = isFolder[r] && !shape.plain;
        name.assign(1, u'\\');
        const std::size_t length = folder ? shape.folderNameMin + random() % shape.folderNameSpread
                                          : shape.fileNameMin + random() % shape.fileNameSpread;
        for (std::size_t i = 0; i < length; ++i) name += letters[random() % 37];
        if (!folder) name += u".txt";
        info.ParentRef = parentOf[r];
        info.Size = folder ? 0 : static_cast<std::int64_t>(random() % 100000);
        if (shape.plain) {
            table.Add(name, bf::kKindFile, r, r, 0, info);
            continue;
        }
        info.AllocatedSize = (info.Size + 4095) / 4096 * 4096;
        info.Attributes = folder ? 0x10 : 0x20;
        info.Created = epoch + (std::uint64_t{random()} << 20);
        info.Altered = info.Created + (std::uint64_t{random()} << 12);
        info.Read = info.Altered;
        table.Add(name, folder ? bf::kKindDirectory : bf::kKindFile, r, r, 0, info);
    }
    return table;
}

// The orders a reload builds after the table, as the index build does.
double buildOrders(bf::FileIndex& index) {
    const auto start = std::chrono::steady_clock::now();
    const bf::TFileIDs& table = index.FileIDs;
    bf::TCardinalArray byName;
    bf::SortByName(table, byName);
    bf::MergeNameOrder(table, byName, index.NameOrder);
    bf::SortBySize(table, index.SizeOrder);
    bf::SortByCreated(table, index.CreatedOrder);
    bf::SortByAltered(table, index.AlteredOrder);
    bf::SortByRead(table, index.ReadOrder);
    return seconds(start);
}

double perEntry(std::size_t bytes, double entries) {
    return static_cast<double>(bytes) / entries;
}

// What each structure of a warm index takes: in use (size) and held (capacity) where they
// differ. The text pool's reserve is address space only: pages past its size are never touched.
void printStructures(const bf::FileIndex& index, const bf::SearchIndex& search) {
    const bf::TFileIDs& table = index.FileIDs;
    const double n = table.Count;
    std::printf("bytes per entry of a warm index (size / capacity):\n");
    std::printf("  table Items          %6.1f / %6.1f  (sizeof(TFileID) %zu)\n",
                perEntry(table.Items.size() * sizeof(bf::TFileID), n),
                perEntry(table.Items.capacity() * sizeof(bf::TFileID), n), sizeof(bf::TFileID));
    std::printf("  text pool            %6.1f           (names and one path per folder)\n",
                perEntry(table.textSize() * sizeof(char16_t), n));
    const std::pair<const char*, const bf::TCardinalArray*> orders[] = {
        {"NameOrder", &index.NameOrder},       {"SizeOrder", &index.SizeOrder},
        {"CreatedOrder", &index.CreatedOrder}, {"AlteredOrder", &index.AlteredOrder},
        {"ReadOrder", &index.ReadOrder},
    };
    for (const auto& [name, order] : orders) {
        std::printf("  %-20s %6.1f / %6.1f\n", name, perEntry(order->size() * 4, n),
                    perEntry(order->capacity() * 4, n));
    }
    std::printf("  folded names         %6.1f           (search: UTF-8, one zero byte each)\n",
                perEntry(search.foldedNames().size(), n));
    std::printf("  folded name starts   %6.1f\n", perEntry(search.foldedStartBytes(), n));
}

int reloadOnly(const std::string& file) {
    auto index = std::make_shared<bf::FileIndex>();
    bf::TFileIDs& loaded = index->FileIDs;
    auto start = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds();
    if (!bf::LoadFileIDs(loaded, file, nullptr)) return 1;
    const double load = seconds(start);
    const double loadCpu = cpuSeconds() - cpu;
    const double loadPeak = peakRssMiB();
    const double orders = buildOrders(*index);
    const double ordersPeak = peakRssMiB();
    start = std::chrono::steady_clock::now();
    const bf::SearchIndex search(index);
    const double fold = seconds(start);
    const double n = loaded.Count;
    std::printf(
        "entries %u: LoadFileIDs %.3f s (cpu %.3f s), orders %.3f s, reload %.3f s, "
        "folded names %.3f s\n",
        loaded.Count, load, loadCpu, orders, load + orders, fold);
    std::printf(
        "loaded table %.1f B/entry; peak RSS after load %.1f MiB (%.1f B/entry), "
        "after orders %.1f MiB, after folded names %.1f MiB (%.1f B/entry)\n",
        tableBytes(loaded) / n, loadPeak, loadPeak * 1048576 / n, ordersPeak, peakRssMiB(),
        peakRssMiB() * 1048576 / n);
    printStructures(*index, search);
    return 0;
}

// The save and reload of a table read from an existing cache file: the figures of a real
// volume's names rather than synthetic ones.
int resave(const std::string& file) {
    bf::TFileIDs table;
    if (!bf::LoadFileIDs(table, file, nullptr)) return 1;
    const std::string again = file + ".new";
    auto start = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    if (!bf::SaveFileIDs(table, again, nullptr)) return 1;
    const double save = seconds(start);
    const double saveCpu = cpuSeconds() - cpu;
    bf::TFileIDs loaded;
    start = std::chrono::steady_clock::now();
    cpu = cpuSeconds();
    if (!bf::LoadFileIDs(loaded, again, nullptr)) return 1;
    const double load = seconds(start);
    const double loadCpu = cpuSeconds() - cpu;
    struct stat before {};
    struct stat after {};
    ::stat(file.c_str(), &before);
    ::stat(again.c_str(), &after);
    std::printf("entries %u: file %.2f MiB, saved again %.2f MiB\n", table.Count,
                before.st_size / 1048576.0, after.st_size / 1048576.0);
    std::printf("SaveFileIDs %.3f s (cpu %.3f s), LoadFileIDs %.3f s (cpu %.3f s)\n", save, saveCpu,
                load, loadCpu);
    std::remove(again.c_str());
    return loaded.Count == table.Count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t entries =
        argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 1000000;
    const std::string file = argc > 2 ? argv[2] : "/tmp/index_bench.zbin";
    bool longPaths = false;
    bool keep = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "load") return reloadOnly(file);
        if (option == "resave") return resave(file);
        longPaths = longPaths || option == "long";
        keep = keep || option == "keep";
    }

    auto start = std::chrono::steady_clock::now();
    bf::TFileIDs table = makeTable(entries, longPaths ? kLong : kRealistic);
    const double make = seconds(start);
    const std::size_t before = tableBytes(table);

    start = std::chrono::steady_clock::now();
    bf::ResolvePaths(table);
    bf::StripNamePrefix(table);
    const double resolve = seconds(start);
    const std::size_t after = tableBytes(table);
    std::uint64_t pathUnits = 0;
    std::uint64_t separators = 0;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        pathUnits += table.fullPathLength(i);
        for (char16_t c : table.parentPath(i)) separators += c == u'\\';
    }

    start = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    if (!bf::SaveFileIDs(table, file, nullptr)) return 1;
    const double save = seconds(start);
    const double saveCpu = cpuSeconds() - cpu;
    const double savePeak = peakRssMiB();
    struct stat info {};
    ::stat(file.c_str(), &info);

    bf::TFileIDs loaded;
    start = std::chrono::steady_clock::now();
    cpu = cpuSeconds();
    if (!bf::LoadFileIDs(loaded, file, nullptr)) return 1;
    const double load = seconds(start);
    const double loadCpu = cpuSeconds() - cpu;

    const double n = table.Count;
    std::uint64_t nameUnits = 0;
    for (std::uint32_t i = 0; i < table.Count; ++i) nameUnits += table.name(i).size();
    const double bodyBytes = 4 + n * 86 + 2.0 * (double(pathUnits) + double(nameUnits));
    std::printf("entries %u, sizeof(TFileID) %zu, mean path %.1f units, mean depth %.2f%s\n",
                table.Count, sizeof(bf::TFileID), pathUnits / n, separators / n,
                longPaths ? " (long paths)" : "");
    std::printf(
        "table before paths: %.1f B/entry; after ResolvePaths+StripNamePrefix: %.1f B/entry\n",
        before / n, after / n);
    std::printf("loaded table: %.1f B/entry (Items exactly Count)\n", tableBytes(loaded) / n);
    std::printf("body %.1f MiB, file %.1f MiB (%.1f:1)\n", bodyBytes / 1048576.0,
                info.st_size / 1048576.0, bodyBytes / static_cast<double>(info.st_size));
    std::printf("make table %.3f s, ResolvePaths+StripNamePrefix %.3f s\n", make, resolve);
    std::printf("SaveFileIDs %.3f s (cpu %.3f s), LoadFileIDs %.3f s (cpu %.3f s)\n", save, saveCpu,
                load, loadCpu);
    std::printf("peak RSS after save %.1f MiB, after load %.1f MiB (%.1f B/entry)\n", savePeak,
                peakRssMiB(), peakRssMiB() * 1048576 / n);
    if (!keep) std::remove(file.c_str());
    return 0;
}
