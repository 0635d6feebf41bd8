// Path resolution and the cache file on a synthetic table of a million entries: names of
// realistic length in a folder tree of realistic depth. Prints the memory the table takes per
// entry and how long each step takes.
//
//   index_bench [entries] [cache file]

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "index/cache_file.h"
#include "index/file_table.h"
#include "index/path_resolution.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::size_t tableBytes(const bf::TFileIDs& table) {
    return table.Items.capacity() * sizeof(bf::TFileID) + table.textSize() * sizeof(char16_t);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t entries =
        argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 1000000;
    const std::string file = argc > 2 ? argv[2] : "/tmp/index_bench.zbin";

    // One folder in eight, below a random folder that lies less than 10 levels deep: paths
    // of about 90 units on average, as on a system volume.
    std::mt19937 random(7);
    std::vector<std::int64_t> parentOf(entries + 16, 5);
    std::vector<std::int64_t> folders = {5};
    std::vector<int> depthOf(entries + 16, 0);
    for (std::uint32_t r = 16; r < entries + 16; ++r) {
        std::int64_t parent = 5;
        do {
            parent = folders[random() % folders.size()];
        } while (depthOf[static_cast<std::size_t>(parent)] >= 10);
        parentOf[r] = parent;
        depthOf[r] = depthOf[static_cast<std::size_t>(parent)] + 1;
        if (random() % 8 == 0) folders.push_back(r);
    }
    const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz_0123456789";
    bf::TFileIDs table;
    bf::TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\.", bf::kKindSystem, 5, 5, 0, info);
    std::u16string name;
    for (std::uint32_t r = 16; r < entries + 16; ++r) {
        name.assign(1, u'\\');
        const std::size_t length = 6 + random() % 24;
        for (std::size_t i = 0; i < length; ++i) name += letters[random() % 37];
        name += u".txt";
        info.ParentRef = parentOf[r];
        info.Size = static_cast<std::int64_t>(random() % 100000);
        table.Add(name, bf::kKindFile, r, r, 0, info);
    }
    const std::size_t before = tableBytes(table);

    auto start = std::chrono::steady_clock::now();
    bf::ResolvePaths(table);
    bf::StripNamePrefix(table);
    const double resolve = seconds(start);
    const std::size_t after = tableBytes(table);
    std::uint64_t pathUnits = 0;
    for (std::uint32_t i = 0; i < table.Count; ++i) pathUnits += table.fullPathLength(i);

    start = std::chrono::steady_clock::now();
    if (!bf::SaveFileIDs(table, file, nullptr)) return 1;
    const double save = seconds(start);

    bf::TFileIDs loaded;
    start = std::chrono::steady_clock::now();
    if (!bf::LoadFileIDs(loaded, file, nullptr)) return 1;
    const double load = seconds(start);

    const double n = table.Count;
    std::printf("entries %u, folders %zu, sizeof(TFileID) %zu, mean path %.1f units\n", table.Count,
                folders.size(), sizeof(bf::TFileID), pathUnits / n);
    std::printf(
        "table before paths: %.1f B/entry; after ResolvePaths+StripNamePrefix: %.1f B/entry\n",
        before / n, after / n);
    std::printf("loaded table: %.1f B/entry (Items exactly Count)\n", tableBytes(loaded) / n);
    std::printf("full paths stored one per entry would add %.1f B/entry\n", pathUnits * 2 / n);
    std::printf("ResolvePaths+StripNamePrefix %.3f s, SaveFileIDs %.3f s, LoadFileIDs %.3f s\n",
                resolve, save, load);
    std::printf("peak RSS %.1f MiB (%.1f B/entry, including the load's inflated body)\n",
                peakRssKiB() / 1024.0, peakRssKiB() * 1024.0 / n);
    std::remove(file.c_str());
    return 0;
}
