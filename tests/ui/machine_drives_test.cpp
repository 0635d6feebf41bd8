// The window's drive menu with the real system bus, udisks2 and loop devices: a fixture image
// attached before the window starts is one of its drives; another attached while it runs gets
// its item, and each item goes when its device is detached, while the index shown and its
// search stay exactly as they were, even when the device that goes is the one they came from.
//
// Attaching loop devices needs root and the services (tools/system-services.sh, which the
// test's ctest fixture starts); without them the test says why and skips.

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/drive_table.h"
#include "platform/udisks.h"
#include "ui/drive_watcher.h"
#include "ui/main_window.h"
#include "ui/result_grid.h"
#include "ui/support/answered_prompts.h"

using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

const QString kBasic = QStringLiteral(BURROWFIND_UNPACKED_DIR "/basic.img");
const QString kSector4k = QStringLiteral(BURROWFIND_UNPACKED_DIR "/sector4k.img");
const QString kServices = QStringLiteral(BURROWFIND_SERVICES_SCRIPT);
// udisks2 announces a loop device within a second or so; builds under the sanitizers are slow.
// (A QTRY that fails waits twice as long again, and the whole test function must end within
// Qt Test's 300 s.)
constexpr int kWaitMs = 60000;
// The script waits for udisks2 itself, and for the other runs that attach devices.
constexpr int kScriptMs = 150000;
constexpr int kSkipped = 77;  // the services script's status for "cannot be done here"

struct ScriptRun {
    int status = -1;
    QString output;
    QString errors;
};

ScriptRun services(const QStringList& arguments) {
    QProcess process;
    process.start(kServices, arguments);
    ScriptRun run;
    if (!process.waitForFinished(kScriptMs)) {
        process.kill();
        process.waitForFinished();
        run.errors = kServices + QStringLiteral(" did not finish: ") + process.errorString();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
}

// A fixture image on a loop device of its own, detached when the object goes (loop devices are
// shared by everything on the machine: only ours are detached).
class AttachedImage {
public:
    explicit AttachedImage(const QString& image) : m_attach(services({"attach", image})) {
        if (m_attach.status == 0) m_device = m_attach.output;
    }
    ~AttachedImage() { detach(); }
    AttachedImage(const AttachedImage&) = delete;
    AttachedImage& operator=(const AttachedImage&) = delete;

    const QString& device() const { return m_device; }
    const ScriptRun& attachRun() const { return m_attach; }
    bool detach() {
        if (m_device.isEmpty()) return true;
        const ScriptRun run = services({"detach", m_device});
        if (run.status == 0) m_device.clear();
        return run.status == 0;
    }

private:
    ScriptRun m_attach;
    QString m_device;
};

// The letter the table gives the machine drive on `device`; 0 when it has none.
char letterOf(const bf::platform::DriveTable& drives, const QString& device) {
    for (const bf::platform::DriveEntry& drive : drives.drives()) {
        if (!drive.fromCommandLine && QString::fromStdString(drive.sourcePath) == device) {
            return drive.letter;
        }
    }
    return 0;
}

QAction* driveItem(const TForm1& form, char letter) {
    return form.findChild<QAction*>(QStringLiteral("DRIVE_") + QChar::fromLatin1(letter));
}

// The drive items of the menu bar, in its order ("CDF"), and whether they are all in front of
// "Options".
QString menuLetters(const TForm1& form, bool& beforeOptions) {
    QString letters;
    beforeOptions = true;
    bool optionsSeen = false;
    for (const QAction* action : form.mnuDrives->actions()) {
        const QString name = action->objectName();
        if (name == QStringLiteral("mnuOptions")) optionsSeen = true;
        if (!name.startsWith(QStringLiteral("DRIVE_"))) continue;
        letters += name.back();
        if (optionsSeen) beforeOptions = false;
    }
    return letters;
}

QStringList nameColumn(const TForm1& form) {
    QStringList names;
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int row = 0; row < model->hitRows(); ++row) names << model->cellText(row, bf::ui::colName);
    return names;
}

}  // namespace

class MachineDrivesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

    // The menu bar holds exactly the table's drives, in letter order, before "Options".
    static void checkMenuFollowsTable(const TForm1& form) {
        QString expected;
        for (const bf::platform::DriveEntry& drive : form.drives().drives()) {
            expected += QChar::fromLatin1(drive.letter);
        }
        std::sort(expected.begin(), expected.end());
        bool beforeOptions = false;
        QCOMPARE(menuLetters(form, beforeOptions), expected);
        QVERIFY(beforeOptions);
    }

private slots:
    void initTestCase() {
        if (geteuid() != 0) QSKIP("attaching fixture images to loop devices needs root");
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        QVERIFY(QFile::exists(kBasic));
        QVERIFY(QFile::exists(kSector4k));
        QVERIFY(QFile::exists(kServices));
        // ctest's fixture system_services has started them.
        if (const auto client = bf::platform::UdisksClient::connect(); !client) {
            QSKIP(qPrintable(QStringLiteral("udisks2 does not answer (%1 start starts it): %2")
                                 .arg(kServices, QString::fromStdString(client.error().message))));
        }
    }

    void drivesComeAndGoUnderTheShownIndex() {
        AttachedImage first(kBasic);
        if (first.attachRun().status == kSkipped) QSKIP(qPrintable(first.attachRun().errors));
        QVERIFY2(!first.device().isEmpty(), qPrintable(first.attachRun().errors));

        // As the program starts: listening first, then the machine's drives.
        bf::Result<std::unique_ptr<bf::ui::DriveWatcher>> watcher = bf::ui::DriveWatcher::start();
        QVERIFY2(watcher, watcher ? "" : watcher.error().message.c_str());
        const bf::platform::DriveTable machine = bf::platform::DriveTable::discoverMachine();
        const char firstLetter = letterOf(machine, first.device());
        QVERIFY2(firstLetter != 0, qPrintable(first.device() + " is not among the drives"));

        AnsweredPrompts prompts;
        TForm1 form(prompts, {QChar::fromLatin1(firstLetter) + QStringLiteral(":")}, machine);
        form.followMachineDrives(std::move(*watcher));
        QVERIFY(driveItem(form, firstLetter) != nullptr);
        QCOMPARE(driveItem(form, firstLetter)->text(), QChar::fromLatin1(firstLetter) + u':');
        checkMenuFollowsTable(form);

        // The first drive's index, read from the loop device, and a search in it.
        QTRY_VERIFY_WITH_TIMEOUT(!form.buildRunning(), kWaitMs);
        QVERIFY2(form.IndexReady(), qPrintable(prompts.messages().join(u'\n')));
        form.edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning(), kWaitMs);
        const std::shared_ptr<const bf::FileIndex> index = form.index();
        const double fileCount = form.FileCount();
        const QStringList rows = nameColumn(form);
        const QString status = form.statusText();
        const std::uint64_t searches = form.searchesStarted();
        QVERIFY(!rows.isEmpty());
        QVERIFY(status.endsWith(QStringLiteral(" files found")));
        const auto unchanged = [&] {
            QCOMPARE(form.index(), index);
            QCOMPARE(form.FileCount(), fileCount);
            QCOMPARE(nameColumn(form), rows);
            QCOMPARE(form.searchesStarted(), searches);
            QVERIFY(!form.buildRunning());
            QCOMPARE(form.Drive(), std::string(1, firstLetter) + ":");
        };

        // Another volume comes while the window runs.
        AttachedImage second(kSector4k);
        QVERIFY2(!second.device().isEmpty(), qPrintable(second.attachRun().errors));
        QTRY_VERIFY_WITH_TIMEOUT(letterOf(form.drives(), second.device()) != 0, kWaitMs);
        const char secondLetter = letterOf(form.drives(), second.device());
        QVERIFY(secondLetter != firstLetter);
        QVERIFY(driveItem(form, secondLetter) != nullptr);
        checkMenuFollowsTable(form);
        unchanged();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(form.statusText(), status);

        // It goes again.
        QVERIFY(second.detach());
        QTRY_VERIFY_WITH_TIMEOUT(driveItem(form, secondLetter) == nullptr, kWaitMs);
        QVERIFY(form.drives().find(secondLetter) == nullptr);
        checkMenuFollowsTable(form);
        unchanged();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(form.statusText(), status);

        // The drive of the index shown goes: the index and its rows stay, the status bar says so.
        QVERIFY(first.detach());
        QTRY_VERIFY_WITH_TIMEOUT(driveItem(form, firstLetter) == nullptr, kWaitMs);
        checkMenuFollowsTable(form);
        unchanged();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(form.statusText(), QChar::fromLatin1(firstLetter) +
                                        QStringLiteral(": was removed from this machine"));
        QVERIFY(prompts.messages().isEmpty());
        QVERIFY(prompts.unexpected.isEmpty());
    }
};

QTEST_MAIN(MachineDrivesTest)
#include "machine_drives_test.moc"
