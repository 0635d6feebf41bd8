#include "index/index_build.h"

#include <sys/stat.h>

#include "index/cache_file.h"
#include "index/path_resolution.h"
#include "index/sort_orders.h"
#include "platform/locale_format.h"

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

std::shared_ptr<const FileIndex> IndexBuilder::BuildIndex(std::string_view Drive,
                                                          IndexBuildObserver& observer) {
    m_ready = false;
    m_cacheLoadFailure.reset();
    if (Drive.empty()) return nullptr;
    m_volume = std::make_unique<TNTFSVolume>(Drive, m_services, m_messages);
    auto index = std::make_shared<FileIndex>();
    index->Drive = m_volume->Drive;
    UpdateCacheFileName(m_cacheFileName, m_volume->DevicePath, m_folders);
    m_progress = 0;

    struct stat st {};
    if (!m_cacheFileName.empty() && ::stat(m_cacheFileName.c_str(), &st) == 0) {
        observer.showStatus(readingCacheText(m_cacheFileName));
        observer.processMessages();
        if (Status loaded = LoadFileIDs(index->FileIDs, m_cacheFileName, nullptr); !loaded) {
            m_cacheLoadFailure = loaded.error();
            if (m_messages != nullptr)
                m_messages->showMessage(loaded.error().message, kCacheErrorCaption);
        }
    } else {
        scanVolume(*index, observer);
    }
    sortOrders(*index, observer);
    m_progress = 0;
    index->FileCount = static_cast<double>(index->FileIDs.Count);
    observer.showStatus(fileCountText(index->FileCount, index->Drive));
    m_ready = true;
    return index;
}

void IndexBuilder::scanVolume(FileIndex& index, IndexBuildObserver& observer) {
    observer.showStatus("enumerating files");
    index.scanned = true;
    ScanYield yield(*m_volume, m_progress, observer);
    const ScanSummary summary = m_volume->ScanVolume(index.FileIDs, yield);
    observer.showStatus("parsing directories");
    observer.processMessages();
    ResolvePaths(index.FileIDs);
    StripNamePrefix(index.FileIDs);
    // A cancelled scan holds part of the volume: it must not become the volume's cache. Nor
    // must the scan of a truncated image, which would stand for the whole volume afterwards.
    if (summary.cancelled) return;
    if (summary.cutShort) {
        if (m_messages != nullptr) {
            m_messages->showMessage("the source of drive " + m_volume->Drive +
                                        " is cut short: the file records past its end cannot "
                                        "be listed, and this scan is not saved as the volume's "
                                        "cache file",
                                    kScanWarningCaption);
        }
        return;
    }
    const bool volumeHasGuid = m_volume->DevicePath.find('{') != std::string::npos;
    if (m_cacheFileName.empty() && !volumeHasGuid) return;  // nothing to name the cache by
    observer.showStatus("saving cache file");
    observer.processMessages();
    if (m_cacheFileName.empty()) {
        // The folder for cache files could not be made: the save fails, and says so, as any
        // failed save does. The volume is scanned again at every build.
        if (m_messages != nullptr) {
            m_messages->showMessage(
                "cannot save the cache file: no folder for cache files can be made "
                "(under $XDG_CACHE_HOME, else ~/.cache)",
                kCacheErrorCaption);
        }
        return;
    }
    (void)SaveFileIDs(index.FileIDs, m_cacheFileName, m_messages);  // reports its failure
}

void IndexBuilder::sortOrders(FileIndex& index, IndexBuildObserver& observer) {
    const TFileIDs& table = index.FileIDs;
    observer.showStatus("sorting files by name");
    TCardinalArray byName;
    SortByName(table, byName);
    MergeNameOrder(table, byName, index.NameOrder);
    observer.showStatus("sorting files by size");
    SortBySize(table, index.SizeOrder);
    observer.showStatus("sorting files by time created");
    SortByCreated(table, index.CreatedOrder);
    observer.showStatus("sorting files by time altered");
    SortByAltered(table, index.AlteredOrder);
    observer.showStatus("sorting files by time read");
    SortByRead(table, index.ReadOrder);
}

}  // namespace bf
