#pragma once

// The index of one drive: its file table, read back from the drive's cache file or scanned
// from the volume (then resolved and saved), and the five sort orders. A build hands over the
// finished index whole, as an immutable snapshot: whoever searches keeps the snapshot it
// started with, and a later build never frees data that someone still reads.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "index/cache_file.h"
#include "index/file_index.h"
#include "index/file_table.h"
#include "index/index_orders.h"
#include "index/user_folders.h"
#include "platform/message_loop.h"
#include "platform/result.h"
#include "platform/volume_services.h"

namespace bf {

class ForensicCollector;
class TNTFSVolume;

// The caption of the message that a scan holds only part of its volume.
inline constexpr char kScanWarningCaption[] = "Warning";

// What the build shows while it runs (the window's status bar, the CLI's standard error), and
// where it lets pending events run. Cancelling (Quit) ends a scan early; the build then goes on
// with the records read so far and saves no cache file.
class IndexBuildObserver : public platform::MessageLoop {
public:
    virtual void showStatus(std::string_view text) = 0;
};

// How a build ended. Every failure has also been told to the message sink, except
// CacheDeleteFailed, which the caller reports.
enum class BuildEnd {
    NoDrive,            // no drive was named: nothing was built
    CacheDeleteFailed,  // a reindex found the cache file and could not delete it: nothing built
    Loaded,             // read back from the cache file
    CacheLoadFailed,    // the cache file could not be read: an empty index
    Scanned,            // scanned; saved as the cache file where the scan may stand for the
                        // volume (not when cut short, nor without a name for the file): the
                        // save may still be running, see BuildIndexResult::save
    CacheSaveFailed,    // scanned, but the cache file could not be made
    Cancelled,          // the scan was cancelled: the index holds the records read so far
};

struct BuildIndexResult {
    BuildEnd end = BuildEnd::NoDrive;
    std::shared_ptr<const FileIndex> index;  // null for NoDrive and CacheDeleteFailed
    std::optional<Error> error;              // the failure, for the three *Failed ends
    // The save of the cache file, begun as soon as the scanned table was final and written
    // while the orders were sorted; null when nothing is saved. It may still run when build()
    // returns: its wait() answers (and tells the message sink, once) how it ended, a failure
    // there being the build's CacheSaveFailed. The builder waits for it before its next build
    // and before it goes.
    std::shared_ptr<PendingSave> save;
};

// Reindex drops the drive's cache file before the build, so that the volume is scanned again.
enum class BuildMode { UseCache, Reindex };

class IndexBuilder {
public:
    IndexBuilder(platform::VolumeServices& services, platform::MessageSink* messages,
                 TSpecialFolder& folders);
    ~IndexBuilder();  // waits for the save of the latest build
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    // Waits for the save of the latest build's cache file and then writes its orders file
    // beside it; a failed save is told to the message sink. Each build and the destructor do
    // this first.
    void waitForSave();

    // Builds or reloads the index of Drive ("C:"), and says how it went.
    BuildIndexResult build(std::string_view Drive, IndexBuildObserver& observer,
                           BuildMode mode = BuildMode::UseCache);
    // The orders the builds from now on sort; all five unless told otherwise.
    void setWantedOrders(IndexOrders orders) { m_wantedOrders = orders; }
    // A build that scans the volume from now on also gathers its forensic records into
    // `collector` in the same walk (TNTFSVolume::gatherForensic); a build read back from the
    // cache file leaves it untouched. Null: none.
    void setForensicCollector(ForensicCollector* collector) { m_forensic = collector; }
    // build() without the ending: the index, or nothing when Drive is empty.
    std::shared_ptr<const FileIndex> BuildIndex(std::string_view Drive,
                                                IndexBuildObserver& observer);

    // The cache file of the drive of the latest build; empty when the volume has no GUID name.
    const std::string& CacheFileName() const { return m_cacheFileName; }
    // Why the latest build could not read its cache file back (the loader's message, naming the
    // file), or nothing when it read the file or scanned. Such a build gives an empty index,
    // and so does every build after it until the file is deleted (Reindex). Set before the
    // message goes to the message sink, so that the sink can tell it from other messages.
    const std::optional<Error>& cacheLoadFailure() const { return m_cacheLoadFailure; }
    // Percentage of the running scan, for a progress display on any thread.
    double ScanProgress() const { return m_progress.load(); }
    bool IndexReady() const { return m_ready.load(); }
    // The volume object of the latest build (its texts and volume data), or null. Looking into
    // it takes volume/ntfs_volume.h, which the command-line tool may include; search and the
    // window may not (cmake/check_layer_includes.cmake).
    const TNTFSVolume* Volume() const { return m_volume.get(); }

private:
    Status loadTable(TFileIDs& table);
    // Deletes the cache file of Drive; a file that is not there is no failure.
    Status deleteCacheFile(std::string_view Drive);
    // Scans into `index` and starts the save of the cache file when the scan may stand for the
    // volume.
    BuildEnd scanVolume(const std::shared_ptr<FileIndex>& index, IndexBuildObserver& observer,
                        std::optional<Error>& error);
    // Fills the wanted orders, from the orders file beside `cacheFileName` (a table read back
    // from it) when that file matches; "": sorted, no orders file read or written.
    void sortOrders(FileIndex& index, IndexBuildObserver& observer,
                    const std::string& cacheFileName);

    platform::VolumeServices& m_services;
    platform::MessageSink* m_messages;
    TSpecialFolder& m_folders;
    std::unique_ptr<TNTFSVolume> m_volume;
    std::string m_cacheFileName;
    std::optional<Error> m_cacheLoadFailure;
    IndexOrders m_wantedOrders = IndexOrders::all();
    ForensicCollector* m_forensic = nullptr;
    std::shared_ptr<PendingSave> m_save;  // of the latest build
    // The index whose table m_save writes: its orders file follows the cache file.
    std::shared_ptr<const FileIndex> m_savedIndex;
    std::atomic<double> m_progress{0.0};
    std::atomic<bool> m_ready{false};
};

// "%.0n files on drive %s": the count with the locale's grouping.
std::string fileCountText(double FileCount, std::string_view Drive);

// "reading cache file of " + the file's last write time, as the status shows it.
std::string readingCacheText(const std::string& cacheFileName);

}  // namespace bf
