// Reindex in the window when the drive's cache file cannot be deleted: the window says why,
// with the other build errors' caption, and keeps no index, rather than reading the old file
// back as if the volume had been scanned again.

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/drive_table.h"
#include "ui/main_window.h"
#include "ui/support/answered_prompts.h"

using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

const QString kBasic = QStringLiteral(BURROWFIND_UNPACKED_DIR "/basic.img");
constexpr int kWaitMs = 60000;  // builds under the sanitizers are slow

}  // namespace

class ReindexTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

private slots:
    void initTestCase() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        QVERIFY(QFile::exists(kBasic));
    }

    void aCacheFileThatCannotBeDeletedIsReported() {
        AnsweredPrompts prompts;
        TForm1 form(prompts, QStringList{kBasic}, bf::platform::DriveTable{});
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady(), kWaitMs);
        const std::string cache = form.CacheFileName();
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_regular_file(cache), kWaitMs);
        // A folder under the cache file's name, holding a file: no one removes it as a file,
        // root included.
        QVERIFY(std::filesystem::remove(cache));
        QVERIFY(std::filesystem::create_directory(cache));
        std::ofstream(cache + "/inside") << "x";

        form.btn_Reindex->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.buildRunning(), kWaitMs);
        QVERIFY(!form.IndexReady());
        const QString expected = QStringLiteral("Error: cannot delete ") +
                                 QString::fromStdString(cache) + QStringLiteral(": ") +
                                 QString::fromLocal8Bit(std::strerror(ENOTEMPTY));
        QCOMPARE(prompts.messages(), QStringList{expected});
        QVERIFY(std::filesystem::exists(cache + "/inside"));
        QVERIFY(prompts.unexpected.isEmpty());

        // Once the folder is gone, Reindex scans and saves as ever.
        std::filesystem::remove_all(cache);
        form.btn_Reindex->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady(), kWaitMs);
        QVERIFY(form.index()->scanned);
        // Saved after the handover of the index.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::is_regular_file(cache), kWaitMs);
        QCOMPARE(prompts.messages().size(), 1);
    }
};

QTEST_MAIN(ReindexTest)
#include "reindex_test.moc"
