#include "ui/worker_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "platform/linux_volume_services.h"

namespace bf::ui {

namespace {

// How much less than the window's thread a background thread asks to run (a nice value). A
// build keeps every core busy (its sorts run on all of them, the cache file is written beside
// them); on a machine of two cores the window's thread, waking every few milliseconds, would
// otherwise wait tens of milliseconds for a core. Measured on two cores of a shared machine:
// at 4 the window waits at most about 25 ms, and the build is about a tenth slower there only
// while other programs want the cores too; at 10 it is slower by half or more then.
constexpr int kBackgroundNice = 4;

// Lowers the calling thread's priority, and with it that of every thread it starts (a new
// thread inherits its creator's nice value). Nothing else of the work changes; where the
// system refuses, the thread runs as it is.
void runBelowTheWindow() {
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    if (current < kBackgroundNice) setpriority(PRIO_PROCESS, thread, kBackgroundNice);
}

// The build's view of the window: its steps and message boxes go to the callbacks; the scan's
// yield after every record publishes the progress and answers Quit once the build is cancelled.
class WorkerBuildObserver final : public IndexBuildObserver, public platform::MessageSink {
public:
    WorkerBuildObserver(const BuildWorker::Callbacks& callbacks, BuildRun& run)
        : m_callbacks(callbacks), m_run(run) {}

    void attach(const IndexBuilder& builder) { m_builder = &builder; }

    void showStatus(std::string_view text) override {
        if (m_callbacks.status) m_callbacks.status(m_run.number, std::string(text));
    }
    platform::LoopControl processMessages() override {
        if (m_builder)
            m_run.scanProgress.store(m_builder->ScanProgress(), std::memory_order_relaxed);
        return m_run.cancelled.load(std::memory_order_relaxed) ? platform::LoopControl::Quit
                                                               : platform::LoopControl::Continue;
    }
    void showMessage(std::string_view text, std::string_view caption) override {
        if (m_callbacks.message) m_callbacks.message(std::string(text), std::string(caption));
    }

private:
    const BuildWorker::Callbacks& m_callbacks;
    BuildRun& m_run;
    const IndexBuilder* m_builder = nullptr;
};

}  // namespace

BuildWorker::BuildWorker(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)),
      m_thread([this](const BuildRequest& request, BuildRun& run) { build(request, run); },
               runBelowTheWindow) {}

BuildWorker::~BuildWorker() = default;

bool BuildWorker::busy() const {
    return m_thread.busy();
}

std::shared_ptr<BuildRun> BuildWorker::start(BuildRequest request) {
    return m_thread.start(std::move(request));
}

void BuildWorker::build(const BuildRequest& request, BuildRun& run) {
    BuildOutcome outcome;
    outcome.number = request.number;
    outcome.reindex = request.reindex;
    bool delivered = false;
    const auto finish = [this, &delivered](BuildOutcome done) {
        delivered = true;
        if (m_callbacks.finished) m_callbacks.finished(std::move(done));
    };
    try {
        // Services of our own: a build never shares its volume objects with another one, so a
        // newer build cannot free what this one still reads.
        platform::LinuxVolumeServices services(request.drives);
        TSpecialFolder folders;
        WorkerBuildObserver observer(m_callbacks, run);
        IndexBuilder builder(services, &observer, folders);
        observer.attach(builder);
        BuildIndexResult built = builder.build(
            request.drive, observer, request.reindex ? BuildMode::Reindex : BuildMode::UseCache);
        outcome.index = std::move(built.index);
        outcome.cacheFileName = builder.CacheFileName();
        // A cache file that a reindex cannot delete would be read back as if nothing had been
        // asked: the window says why instead. The build's other failures have been shown
        // through the message callback as they happened.
        if (built.end == BuildEnd::CacheDeleteFailed) {
            outcome.error = built.error->message;
            return finish(std::move(outcome));
        }
        // The folded names are made here, not on the window thread: on a large volume they take
        // a noticeable moment.
        if (outcome.index && !run.cancelled) {
            outcome.searchIndex = std::make_shared<const SearchIndex>(outcome.index);
        }
        if (!outcome.index) outcome.error = "no index was built for " + request.drive;
        // The window searches while the cache file is still written. The builder waits for the
        // save as it goes, before the next build begins (a save is never cut short, so that the
        // next start reads the file back), and a save that fails is told through the message
        // callback then.
        finish(std::move(outcome));
        return;
    } catch (const std::exception& e) {
        if (delivered) return;
        outcome.index.reset();
        outcome.searchIndex.reset();
        outcome.error = e.what();
    }
    finish(std::move(outcome));
}

// --- forensic records --------------------------------------------------------------------------

ForensicWorker::ForensicWorker(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)),
      m_thread([this](const ForensicRequest& request, ForensicRun& job) { run(request, job); },
               runBelowTheWindow) {}

ForensicWorker::~ForensicWorker() = default;

std::shared_ptr<ForensicRun> ForensicWorker::start(ForensicRequest request) {
    return m_thread.start(std::move(request));
}

void ForensicWorker::cancelAll() {
    m_thread.cancelAll();
}

void ForensicWorker::run(const ForensicRequest& request, ForensicRun& job) {
    ForensicOutcome outcome;
    outcome.number = request.number;
    outcome.records = request.records;
    try {
        if (!outcome.records) {
            // Services of its own, as a build has: nothing here is shared with another thread.
            platform::LinuxVolumeServices services(request.drives);
            Result<std::unique_ptr<platform::NtfsDevice>> device =
                request.drive.empty() ? Result<std::unique_ptr<platform::NtfsDevice>>(
                                            Error{kNotFound, "no drive is shown"})
                                      : services.openDrive(request.drive[0]);
            if (!device) {
                outcome.error = device.error().message;
            } else {
                // Every kind is read at once: the items of the Options menu then switch between
                // views of the same records without reading the drive again.
                Result<ForensicRecords> read = readForensicRecords(
                    **device, request.drive, ForensicWanted{true, true}, &job.cancelled);
                if (read) {
                    outcome.records = std::make_shared<const ForensicRecords>(std::move(*read));
                } else {
                    outcome.error = read.error().message;
                }
            }
        }
        if (job.cancelled) return;
        if (outcome.error.empty()) {
            outcome.index = withForensicEntries(request.base, outcome.records, request.shown);
            if (job.cancelled) return;
            outcome.searchIndex = std::make_shared<const SearchIndex>(outcome.index);
        }
    } catch (const std::exception& e) {
        outcome.index.reset();
        outcome.searchIndex.reset();
        outcome.error = e.what();
    }
    if (job.cancelled) return;
    if (m_callbacks.finished) m_callbacks.finished(std::move(outcome));
}

// --- searches ---------------------------------------------------------------------------------

namespace {

class WorkerSearchObserver final : public SearchObserver {
public:
    WorkerSearchObserver(const SearchWorker::Callbacks& callbacks, const SearchSequence& sequence,
                         SearchRun& run)
        : m_callbacks(callbacks), m_sequence(sequence), m_run(run) {}

    bool superseded() const override { return !m_sequence.isLatest(m_run.number); }
    void progress(double percent) override {
        m_run.progress.store(percent, std::memory_order_relaxed);
    }
    void started(const std::shared_ptr<const HitList>& hits) override {
        if (m_callbacks.started && !superseded()) m_callbacks.started(m_run.number, hits);
    }

private:
    const SearchWorker::Callbacks& m_callbacks;
    const SearchSequence& m_sequence;
    SearchRun& m_run;
};

}  // namespace

SearchWorker::SearchWorker(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)), m_thread([this] { loop(); }) {}

SearchWorker::~SearchWorker() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_pending.reset();
    }
    m_sequence.supersedeAll();
    m_wake.notify_all();
    m_thread.join();
}

std::shared_ptr<SearchRun> SearchWorker::start(std::shared_ptr<const SearchIndex> index,
                                               SearchRequest request) {
    auto run = std::make_shared<SearchRun>();
    {
        std::lock_guard lock(m_lock);
        // Numbered under the lock, so the queued job is always the newest one.
        run->number = m_sequence.begin();
        m_pending = Job{std::move(index), std::move(request), run};
    }
    m_wake.notify_all();
    return run;
}

void SearchWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || m_pending.has_value(); });
            if (m_stop) return;
            job = std::move(*m_pending);
            m_pending.reset();
        }
        if (!m_sequence.isLatest(job.run->number)) continue;
        WorkerSearchObserver observer(m_callbacks, m_sequence, *job.run);
        SearchOutcome outcome = RunSearch(job.index, job.request, observer);
        if (outcome.end != SearchEnd::Superseded && m_callbacks.finished) {
            m_callbacks.finished(job.run->number, std::move(outcome));
        }
    }
}

}  // namespace bf::ui
