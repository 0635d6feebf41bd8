#pragma once

// The two threads that keep the window responsive: one builds indexes, one runs searches.
// Each takes the newest request; an older one is cancelled (a build's scan stops, a search is
// superseded) and finishes on its own objects, so whatever it reads stays alive until it ends.
// Results come back through callbacks that run on the worker thread: the window posts them to
// its own thread and drops those that are no longer wanted.
//
// No Qt here: the workers are plain threads over the core.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "index/forensic_index.h"
#include "index/index_build.h"
#include "platform/drive_table.h"
#include "search/search_index.h"
#include "search/search_walk.h"
#include "ui/newest_request_thread.h"
#include "volume/forensic_records.h"

namespace bf::ui {

// One build as the window sees it while it runs.
struct BuildRun {
    std::uint64_t number = 0;
    std::atomic<double> scanProgress{0.0};  // percent, written by the scan
    std::atomic<bool> cancelled{false};
};

struct BuildRequest {
    std::uint64_t number = 0;
    std::string drive;     // "C:"
    bool reindex = false;  // delete the drive's cache file first
    platform::DriveTable drives;
};

struct BuildOutcome {
    std::uint64_t number = 0;
    bool reindex = false;
    std::shared_ptr<const FileIndex> index;
    std::shared_ptr<const SearchIndex> searchIndex;
    std::string cacheFileName;
    std::string error;  // not empty: the build failed with this text
};

class BuildWorker {
public:
    struct Callbacks {
        // A step of build `number` begins ("enumerating files").
        std::function<void(std::uint64_t number, std::string text)> status;
        // A message box of the volume reader or the cache file.
        std::function<void(std::string text, std::string caption)> message;
        std::function<void(BuildOutcome outcome)> finished;
    };

    explicit BuildWorker(Callbacks callbacks);
    ~BuildWorker();  // cancels the running build and waits for it
    BuildWorker(const BuildWorker&) = delete;
    BuildWorker& operator=(const BuildWorker&) = delete;

    // Queues a build behind the running one, which is cancelled; a queued build that has not
    // begun yet is replaced. Answers the new build's progress.
    std::shared_ptr<BuildRun> start(BuildRequest request);
    // A build is queued or running, or the cache file of the last one is still being written
    // (the outcome has been handed over before).
    bool busy() const;

private:
    // Builds, hands the outcome to the finished callback, then waits for the cache file's save.
    void build(const BuildRequest& request, BuildRun& run);

    Callbacks m_callbacks;
    NewestRequestThread<BuildRequest, BuildRun> m_thread;  // last: it uses the callbacks
};

// One reading of a drive's forensic records as the window sees it while it runs.
struct ForensicRun {
    std::uint64_t number = 0;
    std::atomic<bool> cancelled{false};
};

// The forensic view of one index: its records read from the drive (unless they are at hand),
// the entries `shown` selects added to the index, and the folded names of the result.
struct ForensicRequest {
    std::uint64_t number = 0;
    std::string drive;  // "C:"
    platform::DriveTable drives;
    std::shared_ptr<const FileIndex> base;           // the index as built
    std::shared_ptr<const ForensicRecords> records;  // null: read them from the drive first
    ForensicWanted shown;
};

struct ForensicOutcome {
    std::uint64_t number = 0;
    std::shared_ptr<const ForensicRecords> records;
    // The base index with the entries shown (the base itself when none is selected).
    std::shared_ptr<const FileIndex> index;
    std::shared_ptr<const SearchIndex> searchIndex;
    std::string error;  // not empty: the records could not be read, for this reason
};

class ForensicWorker {
public:
    struct Callbacks {
        // On the worker's thread, once the request has ended (not when it was cancelled).
        std::function<void(ForensicOutcome outcome)> finished;
    };

    explicit ForensicWorker(Callbacks callbacks);
    ~ForensicWorker();  // cancels the running request and waits for it
    ForensicWorker(const ForensicWorker&) = delete;
    ForensicWorker& operator=(const ForensicWorker&) = delete;

    // Queues `request` behind the running one, which is cancelled; a queued request that has
    // not begun yet is replaced.
    std::shared_ptr<ForensicRun> start(ForensicRequest request);
    // Cancels the running request and drops a queued one: neither reports.
    void cancelAll();

private:
    void run(const ForensicRequest& request, ForensicRun& run);

    Callbacks m_callbacks;
    NewestRequestThread<ForensicRequest, ForensicRun> m_thread;  // last: it uses the callbacks
};

// One search as the window sees it while it runs.
struct SearchRun {
    std::uint64_t number = 0;
    std::atomic<double> progress{0.0};
};

class SearchWorker {
public:
    struct Callbacks {
        // The list of search `number` exists and fills from now on.
        std::function<void(std::uint64_t number, std::shared_ptr<const HitList> hits)> started;
        std::function<void(std::uint64_t number, SearchOutcome outcome)> finished;
    };

    explicit SearchWorker(Callbacks callbacks);
    ~SearchWorker();  // supersedes the running search and waits for it
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Supersedes every earlier search and queues this one.
    std::shared_ptr<SearchRun> start(std::shared_ptr<const SearchIndex> index,
                                     SearchRequest request);
    // Supersedes every search begun so far; none of them reports anything more.
    void supersedeAll() { m_sequence.supersedeAll(); }
    bool isLatest(std::uint64_t number) const { return m_sequence.isLatest(number); }

private:
    struct Job {
        std::shared_ptr<const SearchIndex> index;
        SearchRequest request;
        std::shared_ptr<SearchRun> run;
    };
    void loop();

    Callbacks m_callbacks;
    SearchSequence m_sequence;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<Job> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace bf::ui
