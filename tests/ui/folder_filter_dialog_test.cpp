// The "Folder Filter" dialog: its controls, the four list commands on either list, OK handing
// both lists over, and Cancel, Escape or the frame dropping the edits.

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <vector>

#include "ui/folder_filter_dialog.h"
#include "ui/support/answered_prompts.h"

using bf::FolderList;
using bf::ui::Tfrm_FolderFilter;
using bf::ui::testing::AnsweredPrompts;

namespace {

// Reads the rows from top to bottom, so comparing the result checks order and duplicates as well
// as content.
QStringList itemsOf(const QListWidget* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->item(i)->text();
    return items;
}

// Turns the UTF-8 strings of a list into the form itemsOf returns, so both can be compared
// directly.
QStringList toQt(const FolderList& list) {
    QStringList items;
    for (const std::string& s : list) items << QString::fromStdString(s);
    return items;
}

}  // namespace

// Each test builds its own Fixture, opens the dialog through ShowFolderFilter and clicks the real
// buttons. Outcomes are read from three places: the rows of the two boxes, the prompts recorded in
// prompts, and the lists recorded in accepted. A slot ending in _data supplies the rows for the
// slot of the same name, which then runs once per row.
class FolderFilterDialogTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Tests queue answers here after the dialog has been built, so the dialog has to work on
        // this very object. Keep it declared ahead of dialog: members are built in order of
        // declaration and destroyed in reverse.
        AnsweredPrompts prompts;
        // Gains one pair per call of the dialog's accept callback, include list first. Empty means
        // that nothing was handed over.
        std::vector<std::pair<FolderList, FolderList>> accepted;
        // Declared before the dialog so that it is destroyed after it. A QWidget deletes the
        // children it still has, which must not happen to a dialog that is itself a member.
        QWidget mainWindow;
        Tfrm_FolderFilter dialog{prompts,
                                 [this](const FolderList& include, const FolderList& exclude) {
                                     // Stores copies of both lists, so a test can inspect them
                                     // after the dialog has closed.
                                     accepted.emplace_back(include, exclude);
                                 },
                                 &mainWindow};
    };

    // Which list the table rows act on.
    struct Side {
        // These pointers belong to the dialog, so a Side must not be used after its Fixture is
        // gone.
        QListWidget* list;
        QPushButton* add;
        QPushButton* remove;
        QPushButton* toggle;
        QPushButton* edit;
    };
    // Lets one test body run against either list. Calling it with !include yields the opposite
    // list, which tests use to show that a command left it alone.
    static Side side(Tfrm_FolderFilter& d, bool include) {
        if (include) {
            return {d.lb_Include, d.btn_AddInclude, d.btn_RemoveInclude, d.btn_ToggleInclude,
                    d.btn_EditInclude};
        }
        return {d.lb_Exclude, d.bt_AddExclude, d.btn_RemoveExclude, d.btn_ToggleExclude,
                d.btn_EditExclude};
    }

private slots:
    void controlsCarryTheirNamesAndCaptions() {
        Fixture f;
        QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Folder Filter"));
        // Each row holds the object name, the exact caption and the tooltip. Captions are compared
        // literally, so a changed text in the dialog needs the same change here. An empty hint
        // demands that the button has no tooltip.
        const struct {
            const char* name;
            const char* caption;
            const char* hint;
        } buttons[] = {
            {"btn_AddInclude", "Add ...", ""},
            {"btn_RemoveInclude", "Remove", ""},
            {"btn_ToggleInclude", "Toogle", "Including subfolders?"},
            {"btn_EditInclude", "Edit", ""},
            {"bt_AddExclude", "Add ...", ""},
            {"btn_RemoveExclude", "Remove", ""},
            {"btn_ToggleExclude", "Toogle", "Including subfolders?"},
            {"btn_EditExclude", "Edit", ""},
            {"btn_OK", "OK", ""},
            {"btn_Cancel", "Cancel", ""},
        };
        for (const auto& b : buttons) {
            // The search goes by object name, not by C++ member name, so the dialog must set both.
            // The null check comes before the first use and names the missing button in the
            // failure.
            auto* button = f.dialog.findChild<QPushButton*>(QString::fromLatin1(b.name));
            QVERIFY2(button != nullptr, b.name);
            QCOMPARE(button->text(), QString::fromLatin1(b.caption));
            QCOMPARE(button->toolTip(), QString::fromLatin1(b.hint));
        }
        // Comparing pointers shows that the named widget and the public member are the same box.
        QVERIFY(f.dialog.findChild<QListWidget*>("lb_Include") == f.dialog.lb_Include);
        QVERIFY(f.dialog.findChild<QListWidget*>("lb_Exclude") == f.dialog.lb_Exclude);
        // The default button is the one Enter presses in a dialog.
        QVERIFY(f.dialog.btn_OK->isDefault());
        QVERIFY(!f.dialog.btn_Cancel->isDefault());
    }

    void showsModelessCentredAndRefilled() {
        Fixture f;
        // A known position and a size larger than the dialog make the expected centre predictable:
        // 549, 429 with QRect's integer arithmetic.
        f.mainWindow.setGeometry(100, 80, 900, 700);
        f.mainWindow.show();
        f.dialog.ShowFolderFilter({"C:\\Windows+", "C:\\Temp-"}, {"C:\\Windows\\System32+"});
        QVERIFY(f.dialog.isVisible());
        QVERIFY(!f.dialog.isModal());
        QCOMPARE(f.dialog.size(), QSize(508, 344));
        const QPoint offset = f.dialog.geometry().center() - f.mainWindow.geometry().center();
        // The sum of both distances may reach 4 pixels, which leaves room for rounding. An offset
        // of 2, 2 passes and one of 3, 2 fails.
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("off by %1, %2").arg(offset.x()).arg(offset.y())));
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
        // Lists with one entry do without them.
        QCOMPARE(itemsOf(f.dialog.lb_Include), (QStringList{"C:\\Windows+", "C:\\Temp-"}));
        QCOMPARE(itemsOf(f.dialog.lb_Exclude), QStringList{"C:\\Windows\\System32+"});
        // A second opening replaces what the boxes held.
        f.dialog.ShowFolderFilter({"D:\\+"}, {});
        QCOMPARE(itemsOf(f.dialog.lb_Include), QStringList{"D:\\+"});
        QCOMPARE(itemsOf(f.dialog.lb_Exclude), QStringList{});
    }

    void addAppendsThePickedFolderWithPlus_data() {
        QTest::addColumn<bool>("include");
        QTest::newRow("include") << true;
        QTest::newRow("exclude") << false;
    }
    void addAppendsThePickedFolderWithPlus() {
        QFETCH(bool, include);
        Fixture f;
        // Both lists start out equal, so an entry added to the wrong one shows up in the
        // comparisons below.
        f.dialog.ShowFolderFilter({"C:\\Temp-"}, {"C:\\Temp-"});
        const Side s = side(f.dialog, include);
        // A drive root, a local folder, the same folder again, a cancelled picker, and a
        // choice without a file-system path.
        f.prompts.folderAnswers = {QStringLiteral("C:\\"), QStringLiteral("/mnt/win/Windows"),
                                   QStringLiteral("/mnt/win/Windows"), std::nullopt, QString()};
        // One click uses up one queued answer, in the order given.
        for (int i = 0; i < 5; ++i) QTest::mouseClick(s.add, Qt::LeftButton);
        // Five picks yield three new rows. The drive root keeps its backslash before the plus, the
        // repeated folder is added a second time, and neither the cancelled picker nor the empty
        // path adds anything.
        QCOMPARE(itemsOf(s.list),
                 (QStringList{"C:\\Temp-", "C:\\+", "/mnt/win/Windows+", "/mnt/win/Windows+"}));
        QCOMPARE(itemsOf(side(f.dialog, !include).list), QStringList{"C:\\Temp-"});
        const QString title = include ? QStringLiteral("Include this directory")
                                      : QStringLiteral("Exclude this directory");
        // The picker opened on every click, also on the two that added no row.
        QCOMPARE(f.prompts.shown.size(), std::size_t{5});
        for (const auto& shown : f.prompts.shown) {
            QCOMPARE(shown.kind, QStringLiteral("folder"));
            QCOMPARE(shown.caption, title);
        }
        // Adding changes only the boxes; the callback stays silent until OK.
        QVERIFY(f.accepted.empty());
    }

    // With the window's mapping, a folder picked below a mounted volume is written as the hits
    // write it; one on no indexed volume stays as picked.
    void addWritesMountedFoldersInTheFormOfTheHits() {
        Fixture f;
        // The mapping returns the text to store, without the flag, or nullopt when it has no form
        // for the folder. In the nullopt case the dialog falls back to the picked path.
        f.dialog.setFolderForm([](const QString& picked) -> std::optional<std::string> {
            if (picked == QStringLiteral("/mnt/win")) return std::string("C:\\");
            if (picked == QStringLiteral("/mnt/win/Windows")) return std::string("C:\\Windows");
            return std::nullopt;
        });
        f.dialog.ShowFolderFilter({}, {});
        f.prompts.folderAnswers = {QStringLiteral("/mnt/win/Windows"), QStringLiteral("/mnt/win"),
                                   QStringLiteral("/home/me")};
        for (int i = 0; i < 3; ++i) QTest::mouseClick(f.dialog.btn_AddInclude, Qt::LeftButton);
        // The plus is added after the mapping: "/mnt/win" becomes "C:\" and then "C:\+", while
        // "/home/me" has no mapping and becomes "/home/me+".
        QCOMPARE(itemsOf(f.dialog.lb_Include), (QStringList{"C:\\Windows+", "C:\\+", "/home/me+"}));
    }

    void toggleTurnsTheFlagOver_data() {
        QTest::addColumn<bool>("include");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("toggled");
        for (const bool include : {true, false}) {
            const char* list = include ? "include" : "exclude";
            QTest::addRow("%s: root +", list) << include << "C:\\+"
                                              << "C:\\-";
            QTest::addRow("%s: root -", list) << include << "C:\\-"
                                              << "C:\\+";
            QTest::addRow("%s: folder -", list) << include << "C:\\Temp-"
                                                << "C:\\Temp+";
            // The last character is taken for the flag whatever it is. Only a plus turns into a
            // minus; anything else is replaced by a plus, so "C:\Temp" loses its "p" and becomes
            // "C:\Tem+".
            QTest::addRow("%s: no flag", list) << include << "C:\\Temp"
                                               << "C:\\Tem+";
            QTest::addRow("%s: flag only", list) << include << "+"
                                                 << "-";
        }
    }
    void toggleTurnsTheFlagOver() {
        QFETCH(bool, include);
        QFETCH(QString, entry);
        QFETCH(QString, toggled);
        Fixture f;
        // The first row is a neighbour that must stay unchanged while the second is toggled.
        const FolderList list{"C:\\Other+", entry.toStdString()};
        f.dialog.ShowFolderFilter(list, list);
        const Side s = side(f.dialog, include);
        s.list->setCurrentRow(1);
        QTest::mouseClick(s.toggle, Qt::LeftButton);
        QCOMPARE(itemsOf(s.list), (QStringList{"C:\\Other+", toggled}));
        // The row is not selected again, so the selection has to survive the first toggle.
        QTest::mouseClick(s.toggle, Qt::LeftButton);
        // The second click flips the flag but need not restore the start: "C:\Temp" goes to
        // "C:\Tem+" and then to "C:\Tem-".
        QCOMPARE(s.list->item(1)->text(),
                 toggled.endsWith('+') ? toggled.chopped(1) + '-' : toggled.chopped(1) + '+');
        QCOMPARE(itemsOf(side(f.dialog, !include).list), toQt(list));
    }

    void editReplacesTheEntry_data() {
        QTest::addColumn<bool>("include");
        // Separates a cancelled prompt, nullopt, from one confirmed with empty text. Both leave
        // the entry as it was.
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("result");
        for (const bool include : {true, false}) {
            const char* list = include ? "include" : "exclude";
            QTest::addRow("%s: cancelled", list)
                << include << std::optional<QString>() << "C:\\Data+";
            QTest::addRow("%s: emptied", list)
                << include << std::optional<QString>(QString()) << "C:\\Data+";
            QTest::addRow("%s: unchanged", list)
                << include << std::optional<QString>("C:\\Data+") << "C:\\Data+";
            QTest::addRow("%s: new folder, -", list)
                << include << std::optional<QString>("D:\\Music-") << "D:\\Music-";
            // An edited text follows the same last-character rule as Toogle, except that a final
            // minus is kept.
            QTest::addRow("%s: no flag: last character becomes +", list)
                << include << std::optional<QString>("D:\\Music") << "D:\\Musi+";
            QTest::addRow("%s: one character", list)
                << include << std::optional<QString>("x") << "+";
        }
    }
    void editReplacesTheEntry() {
        QFETCH(bool, include);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, result);
        Fixture f;
        f.dialog.ShowFolderFilter({"C:\\Data+", "C:\\Keep-"}, {"C:\\Data+", "C:\\Keep-"});
        const Side s = side(f.dialog, include);
        s.list->setCurrentRow(0);
        f.prompts.editAnswers = {answer};
        QTest::mouseClick(s.edit, Qt::LeftButton);
        QCOMPARE(itemsOf(s.list), (QStringList{result, "C:\\Keep-"}));
        QCOMPARE(itemsOf(side(f.dialog, !include).list), (QStringList{"C:\\Data+", "C:\\Keep-"}));
        // Exactly one prompt, so an emptied or flagless answer brings up no further question.
        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QCOMPARE(f.prompts.shown[0].kind, QStringLiteral("edit"));
        QCOMPARE(f.prompts.shown[0].caption, include ? QStringLiteral("Edit include folder entry")
                                                     : QStringLiteral("Edit exclude folder entry"));
        // The prompt starts from the current text of the entry, flag included.
        QCOMPARE(f.prompts.shown[0].text, QStringLiteral("C:\\Data+"));
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    void removeDeletesTheSelectedEntry() {
        Fixture f;
        f.dialog.ShowFolderFilter({"A:\\+", "B:\\+", "C:\\+"}, {"X:\\-", "Y:\\-"});
        // The middle row is removed, so the check covers both neighbours and their order.
        f.dialog.lb_Include->setCurrentRow(1);
        QTest::mouseClick(f.dialog.btn_RemoveInclude, Qt::LeftButton);
        QCOMPARE(itemsOf(f.dialog.lb_Include), (QStringList{"A:\\+", "C:\\+"}));
        f.dialog.lb_Exclude->setCurrentRow(0);
        QTest::mouseClick(f.dialog.btn_RemoveExclude, Qt::LeftButton);
        QCOMPARE(itemsOf(f.dialog.lb_Exclude), QStringList{"Y:\\-"});
    }

    // Remove, Toogle and Edit do nothing, and ask nothing, without a selected entry.
    void commandsWithoutSelectionDoNothing() {
        Fixture f;
        f.dialog.ShowFolderFilter({"A:\\+", "B:\\-"}, {"X:\\-"});
        for (const bool include : {true, false}) {
            const Side s = side(f.dialog, include);
            // Clearing the selection does not reset a list's current row, so the commands must go
            // by what is selected.
            s.list->clearSelection();
            for (QPushButton* b : {s.remove, s.toggle, s.edit})
                QTest::mouseClick(b, Qt::LeftButton);
        }
        QCOMPARE(itemsOf(f.dialog.lb_Include), (QStringList{"A:\\+", "B:\\-"}));
        QCOMPARE(itemsOf(f.dialog.lb_Exclude), QStringList{"X:\\-"});
        QVERIFY(f.prompts.shown.empty());
    }

    void okHandsBothListsInOrder() {
        Fixture f;
        f.dialog.ShowFolderFilter({"C:\\Windows+"}, {"C:\\Windows\\Temp-"});
        f.prompts.folderAnswers = {QStringLiteral("D:\\"), QStringLiteral("C:\\Windows")};
        QTest::mouseClick(f.dialog.btn_AddInclude, Qt::LeftButton);
        QTest::mouseClick(f.dialog.btn_AddInclude, Qt::LeftButton);
        f.dialog.lb_Exclude->setCurrentRow(0);
        QTest::mouseClick(f.dialog.btn_ToggleExclude, Qt::LeftButton);
        QTest::mouseClick(f.dialog.btn_OK, Qt::LeftButton);
        QCOMPARE(f.accepted.size(), std::size_t{1});
        // The rows arrive in box order, with the added "C:\Windows+" kept although the list
        // already held it.
        QCOMPARE(toQt(f.accepted[0].first), (QStringList{"C:\\Windows+", "D:\\+", "C:\\Windows+"}));
        QCOMPARE(toQt(f.accepted[0].second), QStringList{"C:\\Windows\\Temp+"});
        QVERIFY(!f.dialog.isVisible());
    }

    void okWithEmptyListsHandsEmptyLists() {
        Fixture f;
        f.dialog.ShowFolderFilter({"C:\\+"}, {});
        f.dialog.lb_Include->setCurrentRow(0);
        QTest::mouseClick(f.dialog.btn_RemoveInclude, Qt::LeftButton);
        QTest::mouseClick(f.dialog.btn_OK, Qt::LeftButton);
        // Emptied lists are still handed over: OK calls the callback once with two empty lists.
        QCOMPARE(f.accepted.size(), std::size_t{1});
        QVERIFY(f.accepted[0].first.empty());
        QVERIFY(f.accepted[0].second.empty());
    }

    // Cancel, Escape and the window frame drop the edits; the next opening shows the lists
    // as they were.
    void cancellingDropsTheEdits_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("Escape key") << 1;
        QTest::newRow("window frame") << 2;
    }
    void cancellingDropsTheEdits() {
        QFETCH(int, how);
        Fixture f;
        f.mainWindow.show();
        const FolderList include{"C:\\Windows+", "C:\\Temp-"};
        f.dialog.ShowFolderFilter(include, {});
        // Escape is sent to the window itself, so the test first waits until it is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
        f.dialog.lb_Include->setCurrentRow(0);
        QTest::mouseClick(f.dialog.btn_RemoveInclude, Qt::LeftButton);
        // Confirms that the edit took place; without it the final comparison could pass with
        // nothing dropped.
        QCOMPARE(itemsOf(f.dialog.lb_Include), QStringList{"C:\\Temp-"});
        if (how == 0) QTest::mouseClick(f.dialog.btn_Cancel, Qt::LeftButton);
        if (how == 1) QTest::keyClick(&f.dialog, Qt::Key_Escape);
        if (how == 2) QVERIFY(f.dialog.close());
        QVERIFY(!f.dialog.isVisible());
        QVERIFY(f.accepted.empty());
        // The caller passes its unchanged lists again, and the refill brings back the removed row.
        f.dialog.ShowFolderFilter(include, {});
        QCOMPARE(itemsOf(f.dialog.lb_Include), toQt(include));
    }
};

// Supplies main with the application object the widgets need. The moc include has to follow the
// class, because the generated code needs its full definition.
QTEST_MAIN(FolderFilterDialogTest)
#include "folder_filter_dialog_test.moc"
