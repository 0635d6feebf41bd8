/*
 * Supplies the indexes that the search tests run on, by two routes. One adds a disk image to a
 * drive table and lets the index builder read it, once per process; the other fills a file table
 * row by row, resolves the paths and gives every sort key the same order. Both hand out shared,
 * const indexes, so tests can hold one together without changing it. The locale, zone and cache
 * folder are set in the process environment and stay set after the call.
 */
#include "search_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include "index/path_resolution.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"

namespace bf::testing {

namespace {

// Lets a build run to its end without output: status texts are dropped and every poll answers
// Continue.
struct QuietObserver final : IndexBuildObserver {
    void showStatus(std::string_view) override {}
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

// Only names the folder and removes it with its contents when destroyed; it does not create it.
struct CacheFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("burrowfind-search-" + std::to_string(::getpid()));
    ~CacheFolder() { std::filesystem::remove_all(path); }
};

}  // namespace

void useEnglishUtc() {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    tzset();
}

std::shared_ptr<const SearchIndex> basicVolumeIndex() {
    // Declared before `built`, so it is destroyed after it: the index is released before its cache
    // folder is removed.
    static CacheFolder cache;
    // The lambda runs on the first call only. A null result is kept as well, so a failed build is
    // not tried again and every later caller gets null.
    static std::shared_ptr<const SearchIndex> built = [] {
        setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
        useEnglishUtc();
        platform::DriveTable drives;
        auto letters = drives.addSource(std::string(BURROWFIND_UNPACKED_DIR) + "/basic.img");
        if (!letters.ok()) return std::shared_ptr<const SearchIndex>();
        const std::string drive = std::string(1, letters->front()) + ":";
        platform::LinuxVolumeServices services(std::move(drives));
        TSpecialFolder folders;
        IndexBuilder builder(services, nullptr, folders);
        QuietObserver observer;
        std::shared_ptr<const FileIndex> index = builder.BuildIndex(drive, observer);
        return index ? std::make_shared<const SearchIndex>(index) : nullptr;
    }();
    return built;
}

std::shared_ptr<const SearchIndex> syntheticIndex(const std::vector<SyntheticEntry>& files) {
    auto index = std::make_shared<FileIndex>();
    index->Drive = "C:";
    TFileIDs& table = index->FileIDs;
    std::map<std::u16string, std::int64_t> folderRecord;  // folder path -> record number
    std::int64_t next = 16;
    struct Pending {
        std::u16string name;
        std::int64_t parent;
        std::uint8_t kind;
        TFileRecordInfo info;
    };
    // The root is its own parent and takes row 0. Names carry a leading backslash until
    // StripNamePrefix runs below.
    std::vector<Pending> rows = {{u"\\.", kRootRecord, kKindDirectory, {}}};
    rows.front().info.ParentRef = kRootRecord;
    for (const SyntheticEntry& file : files) {
        std::int64_t parent = kRootRecord;
        std::size_t start = 1;
        // Each backslash after the first closes a folder. For "\x\b.txt" the cut at 2 gives folder
        // "\x", start moves to 3, and the rest becomes the name "\b.txt".
        for (std::size_t cut = file.path.find(u'\\', start); cut != std::u16string::npos;
             start = cut + 1, cut = file.path.find(u'\\', start)) {
            const std::u16string folder = file.path.substr(0, cut);
            // Keyed by the whole path, compared with case, so files in one folder share its record
            // and "\a\x" and "\b\x" stay apart.
            auto [slot, added] = folderRecord.try_emplace(folder, next);
            if (added) {
                TFileRecordInfo info;
                info.ParentRef = parent;
                info.Attributes = 0x10;
                rows.push_back({u"\\" + folder.substr(start), parent, kKindDirectory, info});
                ++next;
            }
            parent = slot->second;
        }
        TFileRecordInfo info;
        info.ParentRef = parent;
        info.Size = file.size;
        info.Attributes = file.attributes;
        info.Created = info.Altered = info.Read = file.created;
        rows.push_back({u"\\" + file.path.substr(start), parent, kKindFile, info});
        ++next;
    }
    // Record numbers: the root is 5, the rest from 16 on in the order made.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Must agree with the numbers `next` gave out as parents: it starts at 16 and grows by one
        // per row, so row 1 is 16 and row 2 is 17. A row added without raising `next` would shift
        // every later parent.
        const std::int64_t record = i == 0 ? kRootRecord : 15 + static_cast<std::int64_t>(i);
        table.Add(rows[i].name, rows[i].kind, record, record, 0, rows[i].info);
    }
    ResolvePaths(table);
    StripNamePrefix(table);
    // Counts the root and the folders as well as the files.
    index->FileCount = table.Count;
    TCardinalArray order(table.Count);
    std::iota(order.begin(), order.end(), 0u);
    index->NameOrder = index->SizeOrder = index->CreatedOrder = index->AlteredOrder =
        index->ReadOrder = order;
    return std::make_shared<const SearchIndex>(std::move(index));
}

}  // namespace bf::testing
