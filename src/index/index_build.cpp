#include "index/index_build.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "index/cache_file.h"
#include "index/path_resolution.h"
#include "index/index_orders.h"
#include "index/order_file.h"
#include "index/table_file.h"
#include "platform/locale_format.h"
#include "volume/ntfs_volume.h"

namespace bf {

namespace {

// Forwards the scan's yield to the observer and keeps the shared progress current.
class ScanYield final : public platform::MessageLoop {
public:
    ScanYield(const TNTFSVolume& volume, std::atomic<double>& progress,
              IndexBuildObserver& observer)
        : m_volume(volume), m_progress(progress), m_observer(observer) {}
    platform::LoopControl processMessages() override {
        m_progress.store(m_volume.ScanProgress.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        return m_observer.processMessages();
    }

private:
    const TNTFSVolume& m_volume;
    std::atomic<double>& m_progress;
    IndexBuildObserver& m_observer;
};

}  // namespace

std::string fileCountText(double FileCount, std::string_view Drive) {
    return platform::formatGroupedNumber(FileCount) + " files on drive " + std::string(Drive);
}

std::string readingCacheText(const std::string& cacheFileName) {
    struct stat st {};
    std::int64_t seconds = 0;
    if (::stat(cacheFileName.c_str(), &st) == 0) seconds = st.st_mtim.tv_sec;
    // The time is shown to two seconds, as file times of the cache have always been.
    seconds -= ((seconds % 2) + 2) % 2;
    return "reading cache file of " + platform::formatLocalDateTime(seconds);
}

IndexBuilder::IndexBuilder(platform::VolumeServices& services, platform::MessageSink* messages,
                           TSpecialFolder& folders)
    : m_services(services), m_messages(messages), m_folders(folders) {}

IndexBuilder::~IndexBuilder() {
    waitForSave();
}

// A save tells the message sink of its failure when it is waited for, so the sink hears of it
// before the builder, and with it the sink's owner, goes.
void IndexBuilder::waitForSave() {
    if (m_save && m_save->wait() && m_savedIndex && m_wantedOrders == IndexOrders::all())
        writeIndexOrders(*m_savedIndex, m_save->fileName());
    m_save.reset();
    m_savedIndex.reset();
}

std::shared_ptr<const FileIndex> IndexBuilder::BuildIndex(std::string_view Drive,
                                                          IndexBuildObserver& observer) {
    return build(Drive, observer).index;
}

Status IndexBuilder::deleteCacheFile(std::string_view Drive) {
    UpdateCacheFileName(m_cacheFileName, GetVolumeDevicePath(m_services, std::string(Drive) + "\\"),
                        m_folders);
    // A file that is not there is what a reindex wants. One that stays would be read back
    // by the build as if nothing had been asked.
    if (!m_cacheFileName.empty() && std::remove(m_cacheFileName.c_str()) != 0 && errno != ENOENT)
        return systemError(errno, "cannot delete " + m_cacheFileName);
    // The orders file would be taken for stale anyway (it names the cache file it belongs
    // to); it goes with its cache file so that nothing is left behind.
    if (!m_cacheFileName.empty()) std::remove(orderFileName(m_cacheFileName).c_str());
    if (!m_cacheFileName.empty()) std::remove(tableFileName(m_cacheFileName).c_str());
    return {};
}

// The table of the cache file: mapped from its table file when that was made from this very
// cache file, else read from the cache file itself, and the table file made for the next
// build. The table file is only a speed-up: failing to make it tells nobody.
Status IndexBuilder::loadTable(TFileIDs& table) {
    const std::string tableFile = tableFileName(m_cacheFileName);
    const std::optional<CacheFileIdentity> before = identifyCacheFile(m_cacheFileName);
    if (before && readTableFile(tableFile, *before, table)) return {};
    Status loaded = LoadFileIDs(table, m_cacheFileName, nullptr);
    // The file read must be the one identified: a save in between makes another table file.
    if (loaded && before && identifyCacheFile(m_cacheFileName) == before)
        (void)writeTableFile(tableFile, *before, table);
    return loaded;
}

BuildIndexResult IndexBuilder::build(std::string_view Drive, IndexBuildObserver& observer,
                                     BuildMode mode) {
    BuildIndexResult result;
    // The file of the build before is complete or given up before this one deletes or reads it.
    waitForSave();
    m_ready = false;
    m_cacheLoadFailure.reset();
    if (Drive.empty()) return result;
    if (mode == BuildMode::Reindex) {
        if (Status deleted = deleteCacheFile(Drive); !deleted) {
            m_volume.reset();
            result.end = BuildEnd::CacheDeleteFailed;
            result.error = deleted.error();
            return result;
        }
    }
    m_volume = std::make_unique<TNTFSVolume>(Drive, m_services, m_messages);
    auto index = std::make_shared<FileIndex>();
    index->Drive = m_volume->Drive;
    UpdateCacheFileName(m_cacheFileName, m_volume->DevicePath, m_folders);
    m_progress = 0;

    struct stat st {};
    if (!m_cacheFileName.empty() && ::stat(m_cacheFileName.c_str(), &st) == 0) {
        observer.showStatus(readingCacheText(m_cacheFileName));
        observer.processMessages();
        result.end = BuildEnd::Loaded;
        if (Status loaded = loadTable(index->FileIDs); !loaded) {
            result.end = BuildEnd::CacheLoadFailed;
            result.error = loaded.error();
            m_cacheLoadFailure = loaded.error();
            if (m_messages != nullptr)
                m_messages->showMessage(loaded.error().message, kCacheErrorCaption);
        }
    } else {
        result.end = scanVolume(index, observer, result.error);
        result.save = m_save;
    }
    // A scanned table's orders go beside its cache file once the save has put it there.
    sortOrders(*index, observer, result.end == BuildEnd::Loaded ? m_cacheFileName : "");
    if (m_save) m_savedIndex = index;
    m_progress = 0;
    index->FileCount = static_cast<double>(index->FileIDs.Count);
    observer.showStatus(fileCountText(index->FileCount, index->Drive));
    m_ready = true;
    result.index = std::move(index);
    return result;
}

BuildEnd IndexBuilder::scanVolume(const std::shared_ptr<FileIndex>& index,
                                  IndexBuildObserver& observer, std::optional<Error>& error) {
    observer.showStatus("enumerating files");
    index->scanned = true;
    ScanYield yield(*m_volume, m_progress, observer);
    m_volume->gatherForensic(m_forensic);
    const ScanSummary summary = m_volume->ScanVolume(index->FileIDs, yield);
    m_volume->gatherForensic(nullptr);
    observer.showStatus("parsing directories");
    observer.processMessages();
    ResolvePaths(index->FileIDs);
    StripNamePrefix(index->FileIDs);
    // A cancelled scan holds part of the volume: it must not become the volume's cache. Nor
    // must the scan of a truncated image, which would stand for the whole volume afterwards.
    if (summary.cancelled) return BuildEnd::Cancelled;
    if (summary.cutShort) {
        if (m_messages != nullptr) {
            m_messages->showMessage("the source of drive " + m_volume->Drive +
                                        " is cut short: the file records past its end cannot "
                                        "be listed, and this scan is not saved as the volume's "
                                        "cache file",
                                    kScanWarningCaption);
        }
        return BuildEnd::Scanned;
    }
    const bool volumeHasGuid = m_volume->DevicePath.find('{') != std::string::npos;
    if (m_cacheFileName.empty() && !volumeHasGuid)
        return BuildEnd::Scanned;  // nothing to name it by
    observer.showStatus("saving cache file");
    observer.processMessages();
    if (m_cacheFileName.empty()) {
        // The folder for cache files could not be made: the save fails, and says so, as any
        // failed save does. The volume is scanned again at every build.
        error = Error{kNotFound,
                      "cannot save the cache file: no folder for cache files can be made "
                      "(under $XDG_CACHE_HOME, else ~/.cache)"};
        if (m_messages != nullptr) m_messages->showMessage(error->message, kCacheErrorCaption);
        return BuildEnd::CacheSaveFailed;
    }
    // The table is final from here on: it is written on a thread of its own while the orders
    // are sorted and the index is searched, and nothing changes it meanwhile. A save that
    // cannot make its file fails here, as a save in place did; PendingSave tells the message
    // sink of its failure itself, now or when it is waited for.
    // The table file of the cache file being replaced would only be found stale.
    std::remove(tableFileName(m_cacheFileName).c_str());
    Result<std::shared_ptr<PendingSave>> save = PendingSave::start(
        std::shared_ptr<const TFileIDs>(index, &index->FileIDs), m_cacheFileName, m_messages);
    if (!save) {
        error = save.error();
        return BuildEnd::CacheSaveFailed;
    }
    m_save = std::move(*save);
    return BuildEnd::Scanned;
}

void IndexBuilder::sortOrders(FileIndex& index, IndexBuildObserver& observer,
                              const std::string& cacheFileName) {
    fillIndexOrders(index, cacheFileName, m_wantedOrders,
                    [&observer](std::string_view text) { observer.showStatus(text); });
}

}  // namespace bf
