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

#include "index/index_build.h"
#include "platform/drive_table.h"
#include "search/search_index.h"
#include "search/search_walk.h"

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

private:
    void loop();
    // Builds, hands the outcome to the finished callback, then waits for the cache file's save.
    void build(const BuildRequest& request, BuildRun& run);

    Callbacks m_callbacks;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<BuildRequest> m_pending;
    std::shared_ptr<BuildRun> m_pendingRun;
    std::shared_ptr<BuildRun> m_running;
    bool m_stop = false;
    std::thread m_thread;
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
