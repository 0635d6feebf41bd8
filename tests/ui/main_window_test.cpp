// The main window over the basic fixture volume: start-up, the drive menu, searches on the
// worker thread, the sort boxes and title clicks, the pattern switch, the folder commands,
// Save List, Reindex, and input that arrives while a build runs.

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/drive_table.h"
#include "ui/attributes_dialog.h"
#include "ui/folder_filter_dialog.h"
#include "ui/file_operations.h"
#include "ui/main_window.h"
#include "ui/shell_services.h"
#include "ui/support/answered_prompts.h"

using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

// BURROWFIND_UNPACKED_DIR has to be defined by the build as a string literal. It is joined to the
// file name by literal concatenation, so a build without it stops at compile time instead of
// failing in a test.
const QString kBasic = QStringLiteral(BURROWFIND_UNPACKED_DIR "/basic.img");
const QString kDiskGpt = QStringLiteral(BURROWFIND_UNPACKED_DIR "/disk_gpt.img");
const QString kDiskMbr = QStringLiteral(BURROWFIND_UNPACKED_DIR "/disk_mbr.img");
constexpr int kWaitMs = 60000;  // builds under the sanitizers are slow

// Records what the window hands to the desktop; every request fails like a file type with no
// program for it.
class RecordingShell final : public bf::ui::ShellServices {
public:
    // The requests in order of arrival, each as the verb, one blank and the path. An empty path
    // leaves the blank at the end, so opening the empty row is recorded as "open ".
    QStringList calls;
    bool open(const QString& path, QString& error) override { return fail("open", path, error); }
    bool showItem(const QString& path, QString& error) override {
        return fail("showItem", path, error);
    }
    bool showProperties(const QString& path, QString& error) override {
        return fail("properties", path, error);
    }

private:
    // The common end of the three overrides. It records the call before it fails, so a test sees
    // both that the shell was asked and how the window reports the error text.
    bool fail(const QString& what, const QString& path, QString& error) {
        calls << what + " " + path;
        error = QStringLiteral("no application for this file");
        return false;
    }
};

// Compares object names instead of captions, so a changed text does not disturb the order checks.
// An action without a name shows up as an empty string and breaks the comparison.
QStringList actionNames(const QList<QAction*>& actions) {
    QStringList names;
    for (const QAction* a : actions) names << a->objectName();
    return names;
}

// Reads the texts from the model, not from the painted grid, and runs over rowCount(). After a
// search without hits the model still has its one empty row, so the list then holds one empty text
// and is not itself empty.
QStringList column(const TForm1& form, int col) {
    QStringList texts;
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int r = 0; r < model->rowCount(); ++r) texts << model->cellText(r, col);
    return texts;
}

// Sets the source path alone; the other fields keep their defaults. The letter is not chosen here:
// DriveTable::add() assigns it and returns it.
bf::platform::DriveEntry fixtureDrive(const QString& image) {
    bf::platform::DriveEntry entry;
    entry.sourcePath = image.toStdString();
    return entry;
}

// A point in the coordinates of the header's viewport, which is the widget the clicks are sent to.
// The middle of a section stays clear of its edges, where a press could start a resize. A section
// at 100 that is 50 wide gives x = 125.
QPoint titleCentre(const TForm1& form, int section) {
    const QHeaderView* header = form.grd->horizontalHeader();
    return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                  header->height() / 2);
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() first, and
// feeds a slot from the one of the same name ending in _data. Each test that needs a window builds
// its own with its own prompts; the cache folder is shared, so an index saved by one test can be
// read back by a later one.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

    // A window over basic.img as drive C:, its first build done.
    std::unique_ptr<TForm1> openBasic(AnsweredPrompts& prompts,
                                      bf::ui::ShellServices* shell = nullptr) {
        // The constructor starts the build and returns while it still runs. Callers that need the
        // index wait for IndexReady() themselves, and searchesWaitForTheBuild() depends on getting
        // the window this early. The window keeps using the prompts and the shell, so a test
        // declares them before the form and they are destroyed after it.
        auto form = std::make_unique<TForm1>(prompts, QStringList{kBasic},
                                             bf::platform::DriveTable{}, shell);
        return form;
    }

private slots:
    void initTestCase() {
        // Held by the test object because QTemporaryDir deletes its folder when it is destroyed. A
        // local variable would take the folder away before the first window is built.
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        // The environment is set before any window exists. The locale and the time zone matter for
        // saveListWritesTheGridRows(), which expects times written like 1/16/24 12:30:03.
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "UTC");
        // Makes the C library take over the new TZ. Not every time function rereads the variable
        // by itself.
        tzset();
        // A failure in initTestCase() keeps Qt Test from running the test functions, so a missing
        // image is reported once here and not as a row of timeouts.
        QVERIFY(QFile::exists(kBasic));
    }

    // Each row gives the command line and what the window must show for it. An empty message
    // column does not mean that nothing may be reported, just that no usage text may appear.
    void startUpArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");  // the one message of the start-up, if any
        // The beginning of the message is enough, because startUpArguments() compares with
        // startsWith().
        const QString usage = QStringLiteral("Burrowfind: Usage: Burrowfind C:");
        QTest::newRow("none") << QStringList{} << ""
                              << "Burrowfind" << usage;
        QTest::newRow("two") << QStringList{"C:", "D:"} << ""
                             << "Burrowfind" << usage;
        // Of "d:\Temp" the letter and the colon are kept, in the case in which they were typed:
        // drive and caption both say "d:".
        QTest::newRow("letter and path, lower case") << QStringList{"d:\\Temp"} << "d:"
                                                     << "Burrowfind - d:" << QString();
        // The image gets C: because the drive table handed to the window is empty and letters are
        // given out from C on.
        QTest::newRow("image") << QStringList{kBasic} << "C:"
                               << "Burrowfind - C:" << QString();
        QTest::newRow("missing image") << QStringList{"/nonexistent/volume.img"} << ""
                                       << "Burrowfind"
                                       << "Error: cannot open /nonexistent/volume.img";
    }

    // Drive, caption and visibility are compared right after the constructor, so they must not
    // depend on the build. The index, the counts and the cache file are looked at after the wait.
    void startUpArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, drive);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        AnsweredPrompts prompts;
        TForm1 form(prompts, arguments, bf::platform::DriveTable{});
        QCOMPARE(QString::fromStdString(form.Drive()), drive);
        QCOMPARE(form.windowTitle(), caption);
        QVERIFY(form.isVisible());
        // Waits for the end of the build instead of for IndexReady(), because this wait must also
        // end in the rows that leave the window without a drive.
        QTRY_VERIFY_WITH_TIMEOUT(!form.buildRunning(), kWaitMs);
        // No search at start: the title row and one empty row.
        QCOMPARE(form.searchesStarted(), 0u);
        QCOMPARE(form.grd->resultModel()->rowCount(), 1);
        QCOMPARE(form.grd->resultModel()->cellText(0, 0), QString());
        if (arguments == QStringList{kBasic}) {
            QVERIFY(form.IndexReady());
            // FileCount() is a double, and QCOMPARE wants both sides to be of one type. The 73 of
            // the volume is not the number of rows "*" finds: that search lists 62.
            QCOMPARE(form.FileCount(), 73.0);
            QCOMPARE(form.statusText(), QStringLiteral("73 files on drive C:"));
            QCOMPARE(form.Progress(), 0.0);
            // The cache file is saved on after the index is handed over.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(form.CacheFileName())),
                                     kWaitMs);
        }
        // With no drive the text ends in the blank after "drive", so the trailing blank in the
        // expected string is needed.
        if (drive.isEmpty()) QCOMPARE(form.statusText(), QStringLiteral("0 files on drive "));
        if (message.isEmpty()) {
            // A drive letter that names no volume here is passed on to the build as it is.
            for (const QString& shown : prompts.messages()) QVERIFY(!shown.contains("Usage"));
        } else {
            QCOMPARE(prompts.messages().size(), 1);
            QVERIFY2(prompts.messages().front().startsWith(message),
                     qPrintable(prompts.messages().front()));
        }
    }

    // Checks the fixed positions at the starting size, then resizes the window and checks which
    // controls follow its edges. Without a drive there is no build to wait for.
    void layoutOfTheWindow() {
        AnsweredPrompts prompts;
        TForm1 form(prompts, {}, bf::platform::DriveTable{});
        // The width settles once the event loop has run, so this retries. The geometries below are
        // read after it and need no retry of their own.
        QTRY_COMPARE(form.centralWidget()->width(), 887);
        QCOMPARE(form.edt_Find->geometry(), QRect(2, 2, 135, 21));
        QCOMPARE(form.edt_Exclude->geometry(), QRect(191, 2, 135, 21));
        QCOMPARE(form.btn_FolderFilter->geometry(), QRect(332, 3, 74, 20));
        QCOMPARE(form.btn_Reindex->text(), QStringLiteral("Reindex"));
        QCOMPARE(form.btn_DumpFileList->text(), QStringLiteral("Save List"));
        QCOMPARE(form.edt_Find->toolTip(), QStringLiteral("AND=Space, OR=l "));
        QVERIFY(!form.edt_Regex->isVisible());
        QCOMPARE(form.sbText->width(), 240);
        QCOMPARE(form.sbProgress->width(), 100);
        QCOMPARE(form.sbEmpty->width(), 50);
        QCOMPARE(form.tm->interval(), 500);
        QVERIFY(!form.tm->isActive());
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(form.grd->columnWidth(c),
                     bf::ui::kGridColumnWidths[static_cast<std::size_t>(c)]);
        }
        // The sort boxes keep their distance to the right edge, the grid follows every edge.
        form.resize(1000, 600);
        QTRY_COMPARE(form.centralWidget()->width(), 1000);
        const int w = form.centralWidget()->width();
        const int h = form.centralWidget()->height();
        // At a width of 1000 the direction box covers x 918 to 998, the sort box 830 to 911, and
        // the label starts at 786. The grid is 996 wide, which leaves 2 pixels on either side, and
        // it reaches down to the bottom edge.
        QCOMPARE(form.cboDirection->geometry(), QRect(w - 82, 2, 81, 21));
        QCOMPARE(form.cbSort->geometry(), QRect(w - 170, 2, 82, 21));
        QCOMPARE(form.Label1->x(), w - 214);
        QCOMPARE(form.grd->geometry(), QRect(2, 29, w - 4, h - 29));
        // The captions fit the places laid out for them, whichever sans-serif stands in for
        // Tahoma: the labels end before the box that follows them, the buttons hold their text.
        QVERIFY2(
            form.Label2->geometry().right() < form.edt_Exclude->x(),
            qPrintable(
                QStringLiteral("\"AND NOT\" ends at %1").arg(form.Label2->geometry().right())));
        QVERIFY2(
            form.Label1->geometry().right() < form.cbSort->x(),
            qPrintable(
                QStringLiteral("\"sort by:\" ends at %1").arg(form.Label1->geometry().right())));
        for (const QPushButton* button :
             {form.btn_FolderFilter, form.btn_Reindex, form.btn_DumpFileList}) {
            // The 4 pixels leave 2 on each side of a centred text.
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= button->width() - 4,
                     qPrintable(button->text()));
        }

        // Include1stLevel1 and Exclude1stLEvel1 are menus, and actions() returns their
        // menuAction() objects. Those have object names of their own, so the name must be set on
        // the action as well for this list to match.
        const QStringList popupItems = actionNames(form.popup->actions());
        QCOMPARE(popupItems,
                 (QStringList{"Open1", "Explorer1", "SaveAs1", "MoveTo1", "CreateHardlink1",
                              "Properties1", "Attributes1", "N1", "IncludeFolder1",
                              "ExcludeFolder1", "Include1stLevel1", "Exclude1stLEvel1"}));
        QCOMPARE(form.popup->defaultAction(), form.Open1);
        QCOMPARE(form.Include1stLevel1->title(), QStringLiteral("Include  Level"));
        QCOMPARE(actionNames(form.Exclude1stLEvel1->actions()),
                 (QStringList{"ExcludeLevel1", "ExcludeLevel2", "ExcludeLevel3"}));
        QCOMPARE(form.Copyselecteditems1->text(), QStringLiteral("Copy selected items to ..."));
    }

    // The machine's drives, then the letters of a disk with two NTFS partitions named on the
    // command line (the first of them is indexed), all before "Options" and "Tools".
    void driveMenuInOrder() {
        bf::platform::DriveTable drives;
        // Letters are given out upward in the order of the calls, which the three results C, D and
        // E show.
        QCOMPARE(drives.add(fixtureDrive(kBasic)), 'C');
        // addSource() may register several volumes of one image and returns their letters. This
        // image adds one, D.
        QCOMPARE(drives.addSource(kDiskMbr.toStdString()).value(), std::vector<char>{'D'});
        QCOMPARE(drives.add(fixtureDrive(kBasic)), 'E');
        AnsweredPrompts prompts;
        // The image on the command line comes after the table's entries, so its two volumes become
        // F: and G:. The window starts with the first letter that was added for the argument, not
        // with the first drive in the menu.
        TForm1 form(prompts, {kDiskGpt}, drives);
        QCOMPARE(actionNames(form.mnuDrives->actions()),
                 (QStringList{"DRIVE_C", "DRIVE_D", "DRIVE_E", "DRIVE_F", "DRIVE_G", "mnuOptions",
                              "Tools"}));
        QCOMPARE(form.mnuDrives->actions().at(3)->text(), QStringLiteral("F:"));
        QCOMPARE(form.Drive(), std::string("F:"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Burrowfind - F:"));
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady(), kWaitMs);
        QCOMPARE(form.index()->Drive, std::string("F:"));

        // Choosing D: rebuilds for D: and runs the search with the boxes' texts.
        form.edt_Find->setText(QStringLiteral("*"));
        // The search for "*" on F: has to be finished before the counter is read, so that the next
        // increase belongs to the change of drive.
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning(), kWaitMs);
        const std::uint64_t before = form.searchesStarted();
        form.findChild<QAction*>(QStringLiteral("DRIVE_D"))->trigger();
        QCOMPARE(form.Drive(), std::string("D:"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Burrowfind - D:"));
        // The old index is given up as soon as the drive changes. Otherwise a search started now
        // could list files of F: under the caption D:.
        QVERIFY(!form.IndexReady());
        // Both conditions are needed: IndexReady() by itself is already true while the search that
        // follows the build is still running.
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady() && !form.SearchRunning(), kWaitMs);
        QCOMPARE(form.searchesStarted(), before + 1);
        QCOMPARE(form.index()->Drive, std::string("D:"));
        QVERIFY(form.statusText().endsWith(QStringLiteral(" files found")));
        QVERIFY(form.grd->resultModel()->hitRows() > 0);
        // The number of hits and the first name depend on the image, so the check is limited to
        // the parent path, column 1, starting with the new drive letter.
        QCOMPARE(form.grd->resultModel()->cellText(0, 1).left(3), QStringLiteral("D:\\"));
        QVERIFY(prompts.messages().isEmpty());
    }

    void typingSearchesOnTheWorkerThread() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        // Six letters change the text six times, and each change starts a search at once. The
        // counter counts starts, not finished searches; the status line is expected to settle on
        // the result of the whole word.
        QTest::keyClicks(form->edt_Find, QStringLiteral("readme"));
        QCOMPARE(form->searchesStarted(), 6u);  // one per keystroke
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("2 files found"), kWaitMs);
        // The window starts sorted by name, ascending, so "link to readme.txt" comes first. The
        // columns below are compared in the same row order.
        QCOMPARE(column(*form, 0), (QStringList{"link to readme.txt", "readme.txt"}));
        QCOMPARE(column(*form, 1), (QStringList{"C:\\", "C:\\"}));
        QCOMPARE(column(*form, 2), (QStringList{"0 B", "300 B"}));
        QCOMPARE(column(*form, 3), (QStringList{"00000420", "00000020"}));
        QCOMPARE(form->Progress(), 0.0);
        QVERIFY(!form->SearchRunning());

        // The exclude box drops names that match its text.
        form->edt_Exclude->setText(QStringLiteral("link"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("1 files found"), kWaitMs);
        QCOMPARE(column(*form, 0), QStringList{"readme.txt"});

        // "*" lists every file once.
        form->edt_Exclude->clear();
        // Clearing the exclude box has already started a search for "readme". This change starts a
        // newer one, and its result is the one waited for.
        form->edt_Find->setText(QStringLiteral("*"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("62 files found"), kWaitMs);
        QCOMPARE(form->grd->resultModel()->rowCount(), 62);

        // Nothing found: one empty row and the count 0.
        form->edt_Find->setText(QStringLiteral("zzqqxx"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("0 files found"), kWaitMs);
        QCOMPARE(form->grd->resultModel()->rowCount(), 1);
        QCOMPARE(form->grd->resultModel()->cellText(0, 0), QString());

        // A find text of blanks is empty: the file count, no "files found".
        form->edt_Find->setText(QStringLiteral("   "));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        QCOMPARE(form->statusText(), QStringLiteral("73 files on drive C:"));
        QCOMPARE(form->grd->resultModel()->rowCount(), 1);
        QVERIFY(!form->grd->resultModel()->hits());
        QVERIFY(prompts.messages().isEmpty());
    }

    void typingWithoutADrive() {
        AnsweredPrompts prompts;
        TForm1 form(prompts, {}, bf::platform::DriveTable{});
        // The constructor has already reported the missing argument. Dropping that message leaves
        // the list to the typing alone.
        prompts.shown.clear();
        QTest::keyClicks(form.edt_Find, QStringLiteral("ab"));
        form.edt_Exclude->setText(QStringLiteral("x"));
        const QString usage = QStringLiteral("Burrowfind: Usage: Burrowfind <driveletter:>");
        // Two key presses and one setText() are three changes of text, hence three messages. No
        // search is counted for any of them.
        QCOMPARE(prompts.messages(), (QStringList{usage, usage, usage}));
        QCOMPARE(form.searchesStarted(), 0u);
        QCOMPARE(form.statusText(), QStringLiteral("0 files on drive "));
    }

    // Setting an index from code emits the same change signal as a choice by the user, so the
    // boxes' own handlers run here. In titleClicks() they must stay quiet.
    void sortAndDirectionBoxes() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        const QStringList byName = column(*form, 0);
        QVERIFY(byName.size() > 10);

        // The expected counter is raised inside QCOMPARE, which evaluates its arguments once. The
        // increment must not be moved into a QTRY macro, which evaluates its expression again on
        // every retry.
        std::uint64_t searches = form->searchesStarted();
        // The box leaves out the columns that cannot be sorted, so its index is not the column
        // number: item 1 is column 2, because Parent lies between Name and Size.
        form->cbSort->setCurrentIndex(1);  // "Size"
        QCOMPARE(form->SortColumn(), 2);
        QCOMPARE(form->grd->titleRow()->sortMarkColumn(), 2);
        QCOMPARE(form->searchesStarted(), ++searches);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // Ascending: the smallest first.
        QCOMPARE(form->grd->resultModel()->cellText(0, 2), QStringLiteral("0 B"));
        QCOMPARE(column(*form, 2).last(), QStringLiteral("64 KB"));  // compressible.txt

        form->cboDirection->setCurrentIndex(1);  // "Descending"
        QVERIFY(!form->SortAscending());
        QCOMPARE(form->searchesStarted(), ++searches);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        QCOMPARE(form->grd->resultModel()->cellText(0, 0), QStringLiteral("compressible.txt"));

        // Two changes start two searches. Their number is not checked here; what counts is that
        // the grid returns to the order recorded at the start.
        form->cbSort->setCurrentIndex(0);
        form->cboDirection->setCurrentIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        QCOMPARE(column(*form, 0), byName);
    }

    // A click on a sortable title changes the key or, on the current key, turns the direction
    // over. Sort state, both boxes and the mark in the title row must agree after each click.
    void titleClicks() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("readme"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // A header view receives its mouse input on the viewport, so the clicks are sent there and
        // not to the header itself.
        QWidget* titles = form->grd->horizontalHeader()->viewport();
        std::uint64_t searches = form->searchesStarted();

        // The state expected after the click, not before it. Each entry of the table starts from
        // what the entry above it left behind, so entries cannot be reordered or removed on their
        // own.
        struct Click {
            int section;
            int sortColumn;
            bool ascending;
            int sortItem;
            bool searches;
            QString firstName;
        };
        const Click clicks[] = {
            {2, 2, true, 1, true, "link to readme.txt"},   // Size: key changes, direction stays
            {2, 2, false, 1, true, "readme.txt"},          // Size again: direction turns over
            {1, 2, false, 1, false, "readme.txt"},         // Parent: nothing
            {3, 2, false, 1, false, "readme.txt"},         // Attribute: nothing
            {0, 0, false, 0, true, "readme.txt"},          // Name: key changes, still descending
            {6, 6, false, 4, true, "link to readme.txt"},  // Read
        };
        for (const Click& click : clicks) {
            QTest::mouseClick(titles, Qt::LeftButton, {}, titleCentre(*form, click.section));
            QCOMPARE(form->SortColumn(), click.sortColumn);
            QCOMPARE(form->SortAscending(), click.ascending);
            QCOMPARE(form->cbSort->currentIndex(), click.sortItem);
            QCOMPARE(form->cboDirection->currentIndex(), click.ascending ? 0 : 1);
            QCOMPARE(form->grd->titleRow()->sortMarkColumn(), click.sortColumn);
            QCOMPARE(form->grd->titleRow()->sortMarkAscending(), click.ascending);
            // One search per click that changes the sort; the boxes' handlers did not run.
            if (click.searches) ++searches;
            // The boxes were moved to match the title. If that had set off their handlers, a click
            // on a new key would start more than one search and the counter would be ahead here.
            QCOMPARE(form->searchesStarted(), searches);
            QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
            // Ascending by size puts the link with 0 B before readme.txt with 300 B. Descending by
            // size and descending by name both put readme.txt first.
            QCOMPARE(form->grd->resultModel()->cellText(0, 0), click.firstName);
        }
    }

    // The switch exchanges the find and exclude boxes for one pattern box and back. It changes
    // what is visible, where the focus is and which text is searched, and it leaves the texts of
    // the boxes alone.
    void regexSwitch() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("readme"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        const std::uint64_t searches = form->searchesStarted();

        form->mnuRegex->trigger();
        QVERIFY(form->UseRegex());
        QVERIFY(form->mnuRegex->isChecked());
        QVERIFY(!form->edt_Find->isVisible());
        QVERIFY(!form->edt_Exclude->isVisible());
        QVERIFY(!form->Label2->isVisible());
        QVERIFY(form->edt_Regex->isVisible());
        QCOMPARE(form->edt_Regex->x(), 2);
        // The pattern box covers the place of the two boxes it replaces, from x 2 to the end of
        // the exclude box: 191 + 135 - 2 = 324.
        QCOMPARE(form->edt_Regex->width(), 324);
        QCOMPARE(form->focusWidget(), form->edt_Regex);
        // The switch runs no search; the grid keeps its rows.
        QCOMPARE(form->searchesStarted(), searches);
        QCOMPARE(form->grd->resultModel()->rowCount(), 2);

        // The star is meant as in a file name pattern and stands for any beginning of the name.
        // The unfinished patterns typed on the way are searched too, so the test waits for the
        // count of the finished one.
        QTest::keyClicks(form->edt_Regex, QStringLiteral("*.md"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("1 files found"), kWaitMs);
        QCOMPARE(column(*form, 0), QStringList{"plan.md"});
        // A sort change searches with the pattern.
        form->cbSort->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        QCOMPARE(column(*form, 0), QStringList{"plan.md"});

        form->mnuRegex->trigger();
        QVERIFY(!form->UseRegex());
        QVERIFY(!form->edt_Regex->isVisible());
        QVERIFY(form->edt_Find->isVisible() && form->edt_Exclude->isVisible());
        QVERIFY(form->Label2->isVisible());
        QCOMPARE(form->focusWidget(), form->edt_Find);
        QCOMPARE(form->edt_Find->text(), QStringLiteral("readme"));
        QCOMPARE(form->edt_Regex->text(), QStringLiteral("*.md"));
    }

    // Level 0 takes the whole parent folder, and a level from 1 to 3 keeps that many folders below
    // the root. The result ends in "+".
    void folderEntriesOfTheCommands_data() {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("entry");
        QTest::newRow("folder") << "C:\\a\\b\\c\\" << 0 << "C:\\a\\b\\c+";
        QTest::newRow("level 1") << "C:\\a\\b\\c\\" << 1 << "C:\\a+";
        QTest::newRow("level 2") << "C:\\a\\b\\c\\" << 2 << "C:\\a\\b+";
        QTest::newRow("level 3") << "C:\\a\\b\\c\\" << 3 << "C:\\a\\b\\c+";
        // With fewer folders than the level asks for there is nothing to cut, so the parent stays
        // whole and keeps its backslash. Compare level 3 of C:\a\b\c\, which ends exactly at its
        // third folder and loses it.
        QTest::newRow("level 2 of a shallow folder") << "C:\\a\\" << 2 << "C:\\a\\+";
        // Level 0 drops the last character whatever the parent is, so the root becomes "C:+". A
        // level finds no folder to cut after and leaves "C:\+".
        QTest::newRow("root folder") << "C:\\" << 0 << "C:+";
        QTest::newRow("root level 1") << "C:\\" << 1 << "C:\\+";
        QTest::newRow("empty row") << "" << 0 << "+";
        QTest::newRow("empty row level") << "" << 2 << "+";
    }

    void folderEntriesOfTheCommands() {
        QFETCH(QString, parent);
        QFETCH(int, level);
        QFETCH(QString, entry);
        QCOMPARE(QString::fromStdString(bf::ui::folderCommandEntry(parent.toStdString(), level)),
                 entry);
    }

    // The commands take the folder of the selected row, add an entry to one of the two lists and
    // start a search. Both lists apply together.
    void folderCommandsOfThePopup() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        const int all = form->grd->resultModel()->hitRows();
        const int row = static_cast<int>(column(*form, 0).indexOf(QStringLiteral("january.txt")));
        // indexOf() returns -1 for a missing name. The check stops the test before a wrong row is
        // selected and the commands work on some other folder.
        QVERIFY(row >= 0);
        form->grd->selectRow(row);

        std::uint64_t searches = form->searchesStarted();
        // The file's folder is C:\Documents\Projects\Burrowfind\notes\2024\, and two levels of it
        // leave C:\Documents\Projects.
        form->findChild<QAction*>(QStringLiteral("IncludeLevel2"))->trigger();
        QCOMPARE(form->IncludeFolders(), bf::FolderList{"C:\\Documents\\Projects+"});
        QCOMPARE(form->searchesStarted(), ++searches);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // todo.txt, old.txt, january.txt lie below C:\Documents\Projects.
        QCOMPARE(form->grd->resultModel()->hitRows(), 3);
        QVERIFY(form->grd->resultModel()->hitRows() < all);

        // The search has filled the grid anew, so the earlier row number no longer fits and the
        // file has to be looked up again.
        const int january =
            static_cast<int>(column(*form, 0).indexOf(QStringLiteral("january.txt")));
        form->grd->selectRow(january);
        form->ExcludeFolder1->trigger();
        QCOMPARE(form->ExcludeFolders(),
                 bf::FolderList{"C:\\Documents\\Projects\\Burrowfind\\notes\\2024+"});
        QCOMPARE(form->searchesStarted(), ++searches);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // The include entry leaves three files, and the exclude entry then takes away january.txt.
        QCOMPARE(column(*form, 0), (QStringList{"old.txt", "todo.txt"}));
        QCOMPARE(form->statusText(), QStringLiteral("2 files found"));

        // On the empty row the entry is "+", which covers every entry.
        form->edt_Find->setText(QStringLiteral("zzqqxx"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        form->IncludeFolder1->trigger();
        // The new entry is added behind the earlier one; it does not replace the list.
        QCOMPARE(form->IncludeFolders(), (bf::FolderList{"C:\\Documents\\Projects+", "+"}));

        // The lists survive a change of drive.
        form->findChild<QAction*>(QStringLiteral("DRIVE_C"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady() && !form->SearchRunning(), kWaitMs);
        QCOMPARE(form->IncludeFolders().size(), 2u);
        QCOMPARE(form->ExcludeFolders().size(), 1u);
    }

    void folderFilterDialog() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        // Before the dialogs exist the button does nothing.
        form->btn_FolderFilter->click();
        // The form is the parent and deletes the dialog, so the plain pointer must not be deleted
        // here. The callback is the way back: it hands both lists to the window, which stores them
        // and searches again.
        auto* dialog = new bf::ui::Tfrm_FolderFilter(
            prompts,
            [&form](const bf::FolderList& include, const bf::FolderList& exclude) {
                form->SetFolderFilter(include, exclude);
            },
            form.get());
        form->attachDialogs(nullptr, dialog);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // Sets the lists without the dialog, so the dialog has something to show when it opens.
        form->SetFolderFilter({"C:\\Deleted+"}, {});
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("5 files found"), kWaitMs);

        form->btn_FolderFilter->click();
        QVERIFY(dialog->isVisible());
        // The dialog shows the window's current lists at the time it is opened, not those it was
        // created with.
        QCOMPARE(dialog->lb_Include->count(), 1);
        QCOMPARE(dialog->lb_Include->item(0)->text(), QStringLiteral("C:\\Deleted+"));
        dialog->lb_Include->setCurrentRow(0);
        dialog->btn_RemoveInclude->click();
        // Read after the removal and directly before OK, so the one additional search belongs to
        // OK.
        const std::uint64_t searches = form->searchesStarted();
        dialog->btn_OK->click();
        QVERIFY(form->IncludeFolders().empty());
        QCOMPARE(form->searchesStarted(), searches + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // Five files passed the filter. More than five shows that the search ran without it.
        QVERIFY(form->grd->resultModel()->hitRows() > 5);
    }

    // The dialog is filled from the selected row. A row without flags must stop the command before
    // the dialog appears.
    void attributesCommand() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        auto* dialog = new bf::ui::TAttributesDlg(form.get());
        form->attachDialogs(dialog, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);

        // The empty row has no flags: an error, and no dialog.
        form->Attributes1->trigger();
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY(prompts.messages().front().startsWith(QStringLiteral("Burrowfind: ")));
        QVERIFY(!dialog->isVisible());

        form->edt_Find->setText(QStringLiteral("Compressed"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("1 files found"), kWaitMs);
        form->grd->selectRow(0);
        form->Attributes1->trigger();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->AttrFlags, 0x10000820u);
        QCOMPARE(dialog->mmo_Filename->toPlainText(), QStringLiteral("C:\\Compressed"));
        // Still the one message from the empty row: the second call added no error.
        QCOMPARE(prompts.messages().size(), 1);
    }

    // Each click on the button uses up one answer queued in the prompts, so the answer has to be
    // pushed before the click. The cases share one file name and run in sequence.
    void saveListWritesTheGridRows() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        QTemporaryDir out;
        const QString file = out.filePath(QStringLiteral("list.txt"));

        // Before any search: the header and one empty row.
        prompts.saveTypeAnswers.push_back(bf::ui::SavedFile{file, 0});
        form->btn_DumpFileList->click();
        QCOMPARE(prompts.shown.back().kind, QStringLiteral("save typed"));
        QCOMPARE(prompts.shown.back().caption, QString());  // the dialog's own title
        // The list as it has always been saved is the first type, chosen at start.
        QCOMPARE(prompts.offeredTypes, (QStringList{"Text (*.txt)", "CSV (*.csv)",
                                                    "JSON lines (*.jsonl)", "Bodyfile (*.body)"}));
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::ReadOnly));
        // Seven empty cells give six semicolons. Without the Text flag the file is read byte for
        // byte, so the carriage returns are compared as well.
        QCOMPARE(empty.readAll(), QByteArray("Name;Parent;Size;Attribute;Created;Altered;Read\r\n"
                                             ";;;;;;\r\n"));
        empty.close();

        form->edt_Find->setText(QStringLiteral("readme"));
        QTRY_COMPARE_WITH_TIMEOUT(form->statusText(), QStringLiteral("2 files found"), kWaitMs);
        prompts.saveTypeAnswers.push_back(
            bf::ui::SavedFile{file, 0});  // over the earlier file, without a question
        form->btn_DumpFileList->click();
        QFile two(file);
        QVERIFY(two.open(QIODevice::ReadOnly));
        // The rows exactly as the grid shows them (the times in the locale's own spacing).
        QByteArray expected("Name;Parent;Size;Attribute;Created;Altered;Read\r\n");
        // Taking the cells from the model keeps the comparison independent of how the locale
        // spaces its times.
        for (int r = 0; r < 2; ++r) {
            QStringList cells;
            for (int c = 0; c < 7; ++c) cells << form->grd->resultModel()->cellText(r, c);
            expected += cells.join(u';').toUtf8() + "\r\n";
        }
        // The expected text comes from the grid itself, so these two lines tie it to fixed values.
        // They stop after the seconds, before the part whose spacing may differ.
        QVERIFY(expected.contains("\r\nlink to readme.txt;C:\\;0 B;00000420;1/16/24 12:30:03"));
        QVERIFY(expected.contains("\r\nreadme.txt;C:\\;300 B;00000020;1/18/24 3:30:09"));
        QCOMPARE(two.readAll(), expected);
        QVERIFY(prompts.messages().isEmpty());

        // Cancelled: nothing written, nothing said.
        QVERIFY(QFile::remove(file));
        prompts.saveTypeAnswers.push_back(std::nullopt);
        form->btn_DumpFileList->click();
        QVERIFY(!QFile::exists(file));
        QVERIFY(prompts.messages().isEmpty());

        // A file that cannot be made is an error, never a success.
        prompts.saveTypeAnswers.push_back(
            bf::ui::SavedFile{out.filePath(QStringLiteral("missing/list.txt")), 0});
        form->btn_DumpFileList->click();
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY(prompts.messages().front().startsWith(QStringLiteral("Error: cannot create ")));
        QVERIFY(prompts.unexpected.isEmpty());
    }

    // An ordinary start may take the index from the cache file. Reindex must read the volume again
    // even though that file is there, and then repeat the search of the boxes.
    void reindexScansAgainAndSearches() {
        AnsweredPrompts prompts;
        {
            // Makes sure the cache file exists.
            auto first = openBasic(prompts);
            QTRY_VERIFY_WITH_TIMEOUT(first->IndexReady(), kWaitMs);
        }
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        QVERIFY(!form->index()->scanned);  // read back from the cache file
        const QString cache = QString::fromStdString(form->CacheFileName());
        QVERIFY(QFile::exists(cache));
        form->edt_Find->setText(QStringLiteral("readme"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);

        // Connected before the click, since the first status text may come while the click is
        // still being handled.
        QSignalSpy shown(form.get(), &TForm1::statusTextShown);
        form->btn_Reindex->click();
        // The click starts the build before it returns, and the timer runs for as long as the
        // build does.
        QVERIFY(form->buildRunning());
        QVERIFY(form->tm->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady() && !form->SearchRunning(), kWaitMs);
        QVERIFY(form->index()->scanned);
        QVERIFY(!form->tm->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cache), kWaitMs);  // saved after the handover
        QCOMPARE(form->statusText(), QStringLiteral("2 files found"));
        // Each step of the scan shows as it begins, in order; then the count of the volume,
        // then the search's count. No step's text comes after the build has ended.
        QStringList texts;
        for (const QList<QVariant>& signal : shown) texts << signal.front().toString();
        // The count shows at the build's end and again as the search starts.
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        const QString count = QString::fromStdString(bf::fileCountText(form->FileCount(), "C:"));
        QCOMPARE(texts,
                 (QStringList{"enumerating files", "parsing directories", "saving cache file",
                              "sorting files by name", "sorting files by size",
                              "sorting files by time created", "sorting files by time altered",
                              "sorting files by time read", count, "2 files found"}));
        QVERIFY(prompts.messages().isEmpty());
    }

    // Input during a build waits: the newest search runs once, on the new index.
    void searchesWaitForTheBuild() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        // No events are processed from here to the wait, so a result delivered through the event
        // loop cannot arrive between the inputs.
        QVERIFY(form->buildRunning());
        form->edt_Find->setText(QStringLiteral("read"));
        form->cbSort->setCurrentIndex(1);
        form->edt_Find->setText(QStringLiteral("readme"));
        QCOMPARE(form->searchesStarted(), 0u);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady() && !form->SearchRunning(), kWaitMs);
        // Three changes were made during the build, and they end in one search with the last text
        // and the last sort key.
        QCOMPARE(form->searchesStarted(), 1u);
        QCOMPARE(form->statusText(), QStringLiteral("2 files found"));
        // By size, ascending, the link with 0 B stands before readme.txt with 300 B.
        QCOMPARE(column(*form, 0), (QStringList{"link to readme.txt", "readme.txt"}));
    }

    // A drive chosen while a build runs: the older build's result is dropped, the newer one
    // is shown, searched with the boxes' text.
    void driveChangeDuringABuild() {
        bf::platform::DriveTable drives;
        drives.add(fixtureDrive(kBasic));  // C:
        AnsweredPrompts prompts;
        TForm1 form(prompts, {kDiskMbr}, drives);  // D:
        QCOMPARE(form.Drive(), std::string("D:"));
        QVERIFY(form.buildRunning());
        form.edt_Find->setText(QStringLiteral("readme"));
        // The window is already building D: when these three changes come, so four builds are
        // asked for in a row. The last is for C:, whose 73 files tell it from the other volume.
        form.findChild<QAction*>(QStringLiteral("DRIVE_C"))->trigger();
        form.findChild<QAction*>(QStringLiteral("DRIVE_D"))->trigger();
        form.findChild<QAction*>(QStringLiteral("DRIVE_C"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.IndexReady() && !form.SearchRunning(), kWaitMs);
        QCOMPARE(form.index()->Drive, std::string("C:"));
        QCOMPARE(form.FileCount(), 73.0);
        QCOMPARE(form.statusText(), QStringLiteral("2 files found"));
        // The text was entered during the first build and is searched once, after the last; the
        // dropped builds start no search.
        QCOMPARE(form.searchesStarted(), 1u);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burrowfind - C:"));
        // Nothing of the dropped builds arrives later.
        QTest::qWait(200);
        QCOMPARE(form.index()->Drive, std::string("C:"));
        QCOMPARE(form.statusText(), QStringLiteral("2 files found"));
    }

    // Typing fast: only the newest search writes the grid and the status.
    void newestSearchWins() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        // The two texts alternate because QLineEdit reports a change just when the text differs
        // from the one before. The loop ends on "*", which lists 62 files, so a late result from
        // it would be plain to see.
        for (int i = 0; i < 20; ++i) {
            form->edt_Find->setText(i % 2 ? QStringLiteral("*") : QStringLiteral("txt"));
        }
        form->edt_Find->setText(QStringLiteral("plan"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        QCOMPARE(form->statusText(), QStringLiteral("1 files found"));
        // Gives results of overtaken searches time to come in before the grid is compared.
        QTest::qWait(100);
        QCOMPARE(column(*form, 0), QStringList{"plan.md"});
        QCOMPARE(form->statusText(), QStringLiteral("1 files found"));
    }

    // Covers two paths: a row without a file, whose empty path goes straight to the shell, and a
    // file inside an image, which is first copied out by fileOperations().
    void doubleClickOpensTheCurrentRow() {
        AnsweredPrompts prompts;
        RecordingShell shell;
        auto form = openBasic(prompts, &shell);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        QWidget* rows = form->grd->viewport();
        // A little inside the first row, in the coordinates of the grid's viewport, where the
        // mouse events are sent.
        const QPoint first(30, form->grd->rowViewportPosition(0) + 5);

        // The empty row: an empty path goes to the shell, which fails and is reported.
        QTest::mouseDClick(rows, Qt::LeftButton, {}, first);
        QCOMPARE(shell.calls, QStringList{"open "});
        QCOMPARE(prompts.messages(),
                 QStringList{"Error on ShellExecuteEx: no application for this file"});

        // A hit of an image that nobody mounted: the shell gets a copy read out of the image,
        // in the program's own folder (readme.txt is record 64); its failure is reported.
        form->edt_Find->setText(QStringLiteral("readme"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning() && form->grd->resultModel()->hitRows() == 2,
                                 kWaitMs);
        // Makes sure that row 1 is the file and not the link before it is clicked.
        QCOMPARE(form->grd->resultModel()->cell(1, 0), std::string("readme.txt"));
        const QPoint second(30, form->grd->rowViewportPosition(1) + 5);
        QTest::mouseDClick(rows, Qt::LeftButton, {}, second);
        // The copy is made after the double click has returned. The shell is asked once it is
        // complete, so its calls cannot be compared earlier.
        QTRY_VERIFY_WITH_TIMEOUT(!form->fileOperations().copyRunning(), kWaitMs);
        // The file lies in a folder named after its record number, which keeps files of equal name
        // from different folders apart.
        const std::filesystem::path copy =
            form->fileOperations().openFolder() / "64" / "readme.txt";
        QCOMPARE(shell.calls,
                 (QStringList{"open ", "open " + QString::fromStdString(copy.string())}));
        // The full length of the file, the same 300 bytes the grid shows for it.
        QCOMPARE(std::filesystem::file_size(copy), std::uintmax_t{300});
        QCOMPARE(prompts.messages().size(), 2);
        QCOMPARE(prompts.messages().last(),
                 QStringLiteral("Error on ShellExecuteEx: no application for this file"));
    }

    // A right click first moves the selection to the row under the mouse, since the commands of
    // the popup work on the selected row. The menu key leaves the selection alone.
    void rightClickAndMenuKeyOpenThePopup() {
        AnsweredPrompts prompts;
        auto form = openBasic(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(form->IndexReady(), kWaitMs);
        form->edt_Find->setText(QStringLiteral("txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SearchRunning(), kWaitMs);
        // A row other than the clicked one is selected beforehand, so the test can see the
        // selection move.
        form->grd->selectRow(0);
        QWidget* rows = form->grd->viewport();
        // Row 4 counted from zero. With the starting column widths x = 250 falls into column 3,
        // which the check of the current index relies on.
        const QPoint fifth(250, form->grd->rowViewportPosition(4) + 8);
        QTest::mouseClick(rows, Qt::RightButton, {}, fifth);
        QCOMPARE(form->grd->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(form->grd->selectionModel()->selectedRows().front().row(), 4);
        QCOMPARE(form->grd->currentIndex().column(), 3);
        // The click must return while the popup is open. A popup that ran its own event loop until
        // it closed would hold the test up at this point.
        QTRY_VERIFY(form->popup->isVisible());
        // Closed before the key press, because an open popup takes the keyboard input for itself.
        form->popup->hide();

        // The context-menu key opens it at the window's centre, whatever row is selected.
        QTest::keyClick(form->grd, Qt::Key_Menu);
        QTRY_VERIFY(form->popup->isVisible());
        QCOMPARE(form->grd->topSelectedRow(), 4);
        form->popup->hide();
    }

    // The panel is 100 pixels wide, so the percentage and the width in pixels are the same number
    // before rounding.
    void progressBarOfTheStatusBar_data() {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("width");
        QTest::newRow("half") << 50.0 << 50;
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("full") << 100.0 << 100;
        // The three halves tell the rounding apart: to the nearest even number they give 0, 2 and
        // 2, while rounding halves up would give 1, 2 and 3.
        QTest::newRow("half a pixel rounds to even, down") << 0.5 << 0;
        QTest::newRow("one and a half rounds to even, up") << 1.5 << 2;
        QTest::newRow("two and a half rounds to even, down") << 2.5 << 2;
    }

    // Works on the free function without a window. Progress changes the width alone; left, top and
    // height come from the panel unchanged, also at width 0.
    void progressBarOfTheStatusBar() {
        QFETCH(double, progress);
        QFETCH(int, width);
        // A panel from Left 10 to Right 110.
        const QRect bar = bf::ui::progressBarRect(QRect(10, 3, 100, 15), progress);
        QCOMPARE(bar.left(), 10);
        QCOMPARE(bar.width(), width);
        QCOMPARE(bar.top(), 3);
        QCOMPARE(bar.height(), 15);
    }
};

// Creates the QApplication before the test object, as the widgets need it. The moc file is
// included at the end because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
