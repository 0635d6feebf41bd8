// The window's drive menu as udisks2's list of block devices changes, with lists made here: the
// letters stay in order when a drive comes back between others, drives named on the command line
// stay, and the index shown stays when its own drive goes. (machine_drives_test.cpp runs the same
// path through the real services, where these orders cannot be arranged.)

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/udisks.h"
#include "ui/main_window.h"
#include "ui/result_grid.h"
#include "ui/support/answered_prompts.h"

using bf::platform::UdisksBlock;
using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

const QString kBasic = QStringLiteral(BURROWFIND_UNPACKED_DIR "/basic.img");
const QString kSector4k = QStringLiteral(BURROWFIND_UNPACKED_DIR "/sector4k.img");
constexpr int kWaitMs = 60000;  // builds under the sanitizers are slow

// An NTFS volume as udisks2 lists it; `device` may be an image file, which the build reads as
// it would the device.
UdisksBlock ntfsBlock(const std::string& name, const QString& device) {
    UdisksBlock block;
    block.objectPath = "/org/freedesktop/UDisks2/block_devices/" + name;
    block.device = device.toStdString();
    block.kernelDevice = block.device;
    block.size = static_cast<std::uint64_t>(QFileInfo(device).size());
    block.idType = "ntfs";
    block.hasFilesystem = true;
    return block;
}

UdisksBlock otherBlock(const std::string& name) {
    UdisksBlock block;
    block.objectPath = "/org/freedesktop/UDisks2/block_devices/" + name;
    block.device = "/dev/" + name;
    block.kernelDevice = block.device;
    block.size = 1 << 20;
    block.idType = "ext4";
    block.hasFilesystem = true;
    return block;
}

QStringList menuBarItems(const TForm1& form) {
    QStringList names;
    for (const QAction* action : form.mnuDrives->actions()) names << action->objectName();
    return names;
}

QStringList nameColumn(const TForm1& form) {
    QStringList names;
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int row = 0; row < model->hitRows(); ++row) names << model->cellText(row, bf::ui::colName);
    return names;
}

// What the window shows of its index and search; none of it may change while drives come and go.
struct Shown {
    const bf::FileIndex* index = nullptr;
    double fileCount = 0;
    std::uint64_t searches = 0;
    QStringList rows;
    QString title;
    std::string drive;

    static Shown of(const TForm1& form) {
        return {form.index().get(), form.FileCount(),   form.searchesStarted(),
                nameColumn(form),   form.windowTitle(), form.Drive()};
    }
    bool operator==(const Shown&) const = default;
};

}  // namespace

class DriveMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

    // Waits for the build of the drive on the command line, then searches "txt".
    static void searchTxt(TForm1& form) {
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady(), kWaitMs);
        form.edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning(), kWaitMs);
        QVERIFY(form.grd->resultModel()->hitRows() > 0);
    }

private slots:
    void initTestCase() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        QVERIFY(QFile::exists(kBasic));
        QVERIFY(QFile::exists(kSector4k));
    }

    // C: and D: from udisks2, E: the image on the command line. D: goes and comes back between
    // C: and E:, a new volume takes F:, and a device without NTFS gets no item.
    void lettersStayInOrderWhileDrivesComeAndGo() {
        const UdisksBlock c = ntfsBlock("loop5", kSector4k);
        const UdisksBlock d = ntfsBlock("loop6", kSector4k);
        const UdisksBlock f = ntfsBlock("sdz1", kSector4k);
        AnsweredPrompts prompts;
        TForm1 form(prompts, {kBasic}, bf::platform::DriveTable::fromUdisks({c, d}));
        QCOMPARE(menuBarItems(form),
                 (QStringList{"DRIVE_C", "DRIVE_D", "DRIVE_E", "mnuOptions", "Tools"}));
        searchTxt(form);
        const Shown before = Shown::of(form);
        const QString status = form.statusText();

        struct Step {
            const char* what;
            std::vector<UdisksBlock> blocks;
            QStringList items;
        };
        const std::vector<Step> steps = {
            {"D: goes", {c}, {"DRIVE_C", "DRIVE_E", "mnuOptions", "Tools"}},
            {"an ext4 device comes",
             {c, otherBlock("sdy1")},
             {"DRIVE_C", "DRIVE_E", "mnuOptions", "Tools"}},
            {"D: comes back before E:",
             {c, d},
             {"DRIVE_C", "DRIVE_D", "DRIVE_E", "mnuOptions", "Tools"}},
            {"a new volume comes",
             {c, d, f},
             {"DRIVE_C", "DRIVE_D", "DRIVE_E", "DRIVE_F", "mnuOptions", "Tools"}},
            {"all of the machine's go", {}, {"DRIVE_E", "mnuOptions", "Tools"}},
            {"C: comes back first", {c}, {"DRIVE_C", "DRIVE_E", "mnuOptions", "Tools"}},
        };
        for (const Step& step : steps) {
            form.machineDrivesChanged(step.blocks);
            QCOMPARE(menuBarItems(form), step.items);
            QVERIFY2(Shown::of(form) == before, step.what);
            QCOMPARE(form.statusText(), status);
            QVERIFY(!form.buildRunning());
        }
        // Each item still chooses its own drive.
        QCOMPARE(form.findChild<QAction*>(QStringLiteral("DRIVE_C"))->text(), QStringLiteral("C:"));
        QCOMPARE(form.drives().find('C')->sourcePath, kSector4k.toStdString());
        QCOMPARE(form.drives().find('E')->sourcePath, kBasic.toStdString());
        QVERIFY(form.drives().find('D') == nullptr);
        QVERIFY(prompts.messages().isEmpty());
    }

    // The drive whose index is shown goes: the index, the search and the title stay, the status
    // bar says what happened, and nothing can choose the letter any more.
    void theShownDriveGoes() {
        const UdisksBlock c = ntfsBlock("loop5", kBasic);
        const UdisksBlock d = ntfsBlock("loop6", kSector4k);
        AnsweredPrompts prompts;
        TForm1 form(prompts, {QStringLiteral("c:")}, bf::platform::DriveTable::fromUdisks({c, d}));
        searchTxt(form);
        const Shown before = Shown::of(form);

        form.machineDrivesChanged({d});
        QCOMPARE(menuBarItems(form), (QStringList{"DRIVE_D", "mnuOptions", "Tools"}));
        QVERIFY(Shown::of(form) == before);
        QCOMPARE(form.statusText(), QStringLiteral("C: was removed from this machine"));
        QVERIFY(form.findChild<QAction*>(QStringLiteral("DRIVE_C")) == nullptr);

        // The list stays searchable: a new search runs over the same index.
        form.edt_Find->setText(QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning(), kWaitMs);
        QCOMPARE(form.index().get(), before.index);
        QVERIFY(form.statusText().endsWith(QStringLiteral(" files found")));

        // When it comes back it has its letter again.
        form.machineDrivesChanged({c, d});
        QCOMPARE(menuBarItems(form), (QStringList{"DRIVE_C", "DRIVE_D", "mnuOptions", "Tools"}));
        QCOMPARE(form.index().get(), before.index);
        QVERIFY(prompts.messages().isEmpty());
    }
};

QTEST_MAIN(DriveMenuTest)
#include "drive_menu_test.moc"
