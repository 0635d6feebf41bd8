#include "volume_index.h"

#include <filesystem>
#include <vector>

#include "dropped_messages.h"
#include "fuzz_check.h"
#include "index/index_build.h"
#include "index/order_file.h"
#include "index_checks.h"
#include "memory_volume.h"
#include "scratch_folder.h"

namespace bf::fuzz {
namespace {

struct QuietBuild final : IndexBuildObserver {
    void showStatus(std::string_view) override {}
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

}  // namespace

std::shared_ptr<const platform::ByteSource> memorySource(std::span<const std::uint8_t> data) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data.data());
    return platform::makeMemorySource(std::vector<std::byte>(bytes, bytes + data.size()));
}

std::size_t indexVolume(std::shared_ptr<const platform::ByteSource> source,
                        platform::NtfsSourceKind kind) {
    MemoryVolumeServices services(std::move(source), kind);
    DroppedMessages messages;
    ScratchCacheFolder folders;
    IndexBuilder builder(services, &messages, folders);
    QuietBuild observer;
    const BuildIndexResult first = builder.build("C:", observer);
    const std::shared_ptr<const FileIndex>& scanned = first.index;
    FUZZ_CHECK(scanned != nullptr, "a build on a drive gives an index");
    FUZZ_CHECK(scanned->scanned, "the first build scans");
    checkIndex(*scanned, true);

    // The save runs on after the build; the file is looked at once it has ended.
    if (first.save) (void)first.save->wait();
    const std::string cacheFile = builder.CacheFileName();
    std::error_code ec;
    if (cacheFile.empty() || !std::filesystem::exists(cacheFile, ec)) return scanned->FileIDs.Count;
    const std::shared_ptr<const FileIndex> loaded = builder.BuildIndex("C:", observer);
    FUZZ_CHECK(loaded != nullptr && !loaded->scanned, "the second build reads the cache file");
    checkSameIndex(*scanned, *loaded);
    // That build took the orders from the orders file the first one wrote; without it, the
    // orders are sorted from the table read back, and must come out the same.
    std::filesystem::remove(orderFileName(cacheFile), ec);
    const std::shared_ptr<const FileIndex> sorted = builder.BuildIndex("C:", observer);
    FUZZ_CHECK(sorted != nullptr && !sorted->scanned, "the third build reads the cache file");
    checkSameIndex(*scanned, *sorted);
    std::filesystem::remove(cacheFile, ec);
    std::filesystem::remove(orderFileName(cacheFile), ec);
    return scanned->FileIDs.Count;
}

}  // namespace bf::fuzz
