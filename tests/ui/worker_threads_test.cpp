// The window's build thread: it runs below the window's thread, and so do the threads it
// starts; it counts as busy until the cache file of its build is written, after the index has
// been handed over.

#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drive_table.h"
#include "ui/worker_threads.h"

using bf::ui::BuildOutcome;
using bf::ui::BuildRequest;
using bf::ui::BuildWorker;

namespace {

const char* const kBasic = BURROWFIND_UNPACKED_DIR "/basic.img";
constexpr int kWaitMs = 60000;  // builds under the sanitizers are slow

int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

}  // namespace

class WorkerThreadsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

private slots:
    void initTestCase() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        QVERIFY(std::filesystem::exists(kBasic));
    }

    void theBuildRunsBelowTheWindowAndIsBusyUntilItsCacheFileIsWritten() {
        const int windowNice = niceOfThisThread();
        std::mutex lock;
        std::vector<int> stepNices;  // of the thread that reports each step
        int startedNice = -100;      // of a thread that the build's thread starts
        std::atomic<bool> finished{false};
        std::string cacheFile;
        std::string error;
        bool busyAtHandOver = false;
        BuildWorker* self = nullptr;
        BuildWorker::Callbacks callbacks;
        callbacks.status = [&](std::uint64_t, std::string) {
            const std::lock_guard guard(lock);
            stepNices.push_back(niceOfThisThread());
            if (startedNice == -100) std::thread([&] { startedNice = niceOfThisThread(); }).join();
        };
        callbacks.finished = [&](BuildOutcome outcome) {
            const std::lock_guard guard(lock);
            error = outcome.error;
            cacheFile = outcome.cacheFileName;
            busyAtHandOver = self->busy();
            finished = true;
        };
        BuildWorker worker(callbacks);
        self = &worker;
        QVERIFY(!worker.busy());

        BuildRequest request;
        request.number = 1;
        auto added = request.drives.addSource(kBasic);
        QVERIFY(static_cast<bool>(added));
        request.drive = std::string(1, added->front()) + ":";
        request.reindex = true;
        worker.start(request);
        QVERIFY(worker.busy());
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!worker.busy(), kWaitMs);

        const std::lock_guard guard(lock);
        QCOMPARE(error, std::string());
        // Handed over while the cache file was still to be written.
        QVERIFY(busyAtHandOver);
        // Not busy: the cache file is whole under its name, and nothing is left beside it.
        QVERIFY(!cacheFile.empty());
        QVERIFY(std::filesystem::is_regular_file(cacheFile));
        QVERIFY(std::filesystem::file_size(cacheFile) > 0);
        for (const auto& item :
             std::filesystem::directory_iterator(std::filesystem::path(cacheFile).parent_path())) {
            const std::string name = item.path().filename().string();
            const std::string own = std::filesystem::path(cacheFile).filename().string();
            QVERIFY2(name == own || name == own + ".orders" || name == own + ".table",
                     name.c_str());
        }
        QVERIFY(!stepNices.empty());
        for (const int nice : stepNices) QVERIFY(nice > windowNice);
        QCOMPARE(startedNice, stepNices.front());
        QCOMPARE(niceOfThisThread(), windowNice);
    }
};

QTEST_GUILESS_MAIN(WorkerThreadsTest)
#include "worker_threads_test.moc"
