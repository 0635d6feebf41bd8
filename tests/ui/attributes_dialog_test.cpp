// The attributes dialog: which box each flag ticks, the greyed boxes of clear flags, the memo,
// a second showAttributes while it is open, and OK as the default button.

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdint>

#include "ui/attributes_dialog.h"

using bf::ui::TAttributesDlg;

namespace {

// One row of expected values per check box, filled by position in kBoxes, so the field order
// matters. The name is the object name that findChild looks up, and the geometry is x, y, width,
// height in the dialog.
struct BoxFacts {
    const char* name;
    const char* caption;
    // A single bit, so that showing it alone must tick exactly one box.
    std::uint32_t flag;
    QRect geometry;
};

// Two columns of eight boxes, in rows 23 pixels apart.
const BoxFacts kBoxes[] = {
    {"cbReadonly", "Read-only", 0x1, {32, 72, 97, 17}},
    {"cbHidden", "Hidden", 0x2, {32, 95, 97, 17}},
    {"cbSystem", "System", 0x4, {32, 118, 97, 17}},
    {"cbUnknown", "Unknown", 0x10, {32, 141, 97, 17}},
    {"cbArchive", "Archive", 0x20, {32, 164, 97, 17}},
    {"cbDevice", "Device", 0x40, {32, 187, 97, 17}},
    {"cbNormal", "Normal", 0x80, {32, 210, 97, 17}},
    {"cbTemporary", "Temporary", 0x100, {32, 233, 97, 17}},
    {"cbSparse", "Sparse File", 0x200, {198, 72, 97, 17}},
    {"cbReparse", "Reparse Point", 0x400, {198, 95, 97, 17}},
    {"cbCompressed", "Compressed", 0x800, {198, 118, 97, 17}},
    {"cbOffline", "Offline", 0x1000, {198, 141, 97, 17}},
    {"cbNoIndex", "Not Content Indexed", 0x2000, {198, 164, 131, 17}},
    {"cbEncrypted", "Encrypted", 0x4000, {198, 187, 97, 17}},
    {"cbDirectory", "Directory", 0x10000000, {198, 210, 97, 17}},
    {"cbIndexView", "Index View", 0x20000000, {198, 233, 97, 17}},
};

// The names of the ticked boxes; fails when a box is ticked and greyed, or clear and enabled.
QStringList tickedBoxes(const TAttributesDlg& dlg) {
    // Names are gathered in the order of kBoxes, so an expected list has to follow that order too:
    // cbHidden before cbSystem before cbDirectory.
    QStringList ticked;
    for (const BoxFacts& b : kBoxes) {
        const auto* box = dlg.findChild<QCheckBox*>(QString::fromLatin1(b.name));
        // QVERIFY cannot be used in a function that returns a value. A one-element list with the
        // reason equals no expected list, so the caller's QCOMPARE fails and prints it.
        if (box == nullptr) return {QStringLiteral("missing ") + b.name};
        // Ticked and enabled go together only straight after showAttributes. A click by the user
        // breaks the pair, so call this helper before any click or after the next showing.
        if (box->isChecked() != box->isEnabled()) return {QStringLiteral("inconsistent ") + b.name};
        if (box->isChecked()) ticked << QString::fromLatin1(b.name);
    }
    return ticked;
}

}  // namespace

// Each test function builds its own dialog, so no ticks or flags carry over from one test or data
// row to the next.
class AttributesDialogTest : public QObject {
    Q_OBJECT

private slots:
    void layoutAndCaptions() {
        TAttributesDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Attributes for file ..."));
        QCOMPARE(dlg.size(), QSize(384, 308));
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
        for (const BoxFacts& b : kBoxes) {
            const auto* box = dlg.findChild<QCheckBox*>(QString::fromLatin1(b.name));
            QVERIFY2(box != nullptr, b.name);
            QCOMPARE(box->text(), QString::fromLatin1(b.caption));
            QCOMPARE(box->geometry(), b.geometry);
        }
        QVERIFY(dlg.findChild<QWidget*>("Bevel1") != nullptr);
        QCOMPARE(dlg.findChild<QWidget*>("Bevel1")->geometry(), QRect(8, 8, 368, 261));
        QCOMPARE(dlg.mmo_Filename->objectName(), QStringLiteral("mmo_Filename"));
        QCOMPARE(dlg.mmo_Filename->geometry(), QRect(16, 16, 353, 41));
        QVERIFY(dlg.mmo_Filename->isReadOnly());
        QCOMPARE(dlg.OKBtn->objectName(), QStringLiteral("OKBtn"));
        QCOMPARE(dlg.OKBtn->text(), QStringLiteral("OK"));
        QCOMPARE(dlg.OKBtn->geometry(), QRect(156, 275, 75, 25));
        QVERIFY(dlg.OKBtn->isDefault());
        // The focus chain is a ring, so the memo following OK means that tabbing wraps from the
        // button back to the memo.
        QCOMPARE(dlg.OKBtn->nextInFocusChain(), static_cast<QWidget*>(dlg.mmo_Filename));
    }

    // Every flag ticks its own box and no other.
    void eachFlagTicksItsBox() {
        TAttributesDlg dlg;
        // One dialog serves all the flags, so this also proves that the previous box is cleared:
        // after 0x1, showing 0x2 must leave cbHidden alone ticked.
        for (const BoxFacts& b : kBoxes) {
            dlg.showAttributes(QStringLiteral("C:\\x"), b.flag);
            QCOMPARE(tickedBoxes(dlg), QStringList{QString::fromLatin1(b.name)});
        }
    }

    void flagCombinations_data() {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<QStringList>("ticked");
        // 0x820 is 0x800 + 0x20. The u suffix matters, because the value's type must match the
        // quint32 column.
        QTest::newRow("archive, compressed") << 0x820u << QStringList{"cbArchive", "cbCompressed"};
        QTest::newRow("directory") << 0x10000000u << QStringList{"cbDirectory"};
        QTest::newRow("hidden system directory")
            << 0x10000006u << QStringList{"cbHidden", "cbSystem", "cbDirectory"};
        QTest::newRow("none") << 0u << QStringList{};
        // 0x8 and the flags above 0x4000 but the two last have no box.
        QTest::newRow("flags without a box") << 0x0FFF8008u << QStringList{};
        QStringList all;
        for (const BoxFacts& b : kBoxes) all << QString::fromLatin1(b.name);
        // The bits without a box are set here as well and must neither tick anything nor upset the
        // sixteen boxes.
        QTest::newRow("all") << 0xFFFFFFFFu << all;
    }
    void flagCombinations() {
        QFETCH(quint32, flags);
        QFETCH(QStringList, ticked);
        TAttributesDlg dlg;
        dlg.showAttributes(QStringLiteral("C:\\Windows\\notepad.exe"), flags);
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.isModal());
        // The flags are kept whole, including bits that no box shows.
        QCOMPARE(dlg.AttrFlags, flags);
        QCOMPARE(dlg.mmo_Filename->toPlainText(), QStringLiteral("C:\\Windows\\notepad.exe"));
        QCOMPARE(tickedBoxes(dlg), ticked);
    }

    // The open dialog follows the next file: memo, AttrFlags and the boxes alike.
    void showingAgainWhileOpenUpdatesTheBoxes() {
        TAttributesDlg dlg;
        dlg.showAttributes(QStringLiteral("C:\\a\\compressed.txt"), 0x820);
        // The second call has to meet a window that is already on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.showAttributes(QStringLiteral("C:\\a\\folder"), 0x10000002);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.mmo_Filename->toPlainText(), QStringLiteral("C:\\a\\folder"));
        QCOMPARE(dlg.AttrFlags, 0x10000002u);
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(tickedBoxes(dlg), (QStringList{"cbHidden", "cbDirectory"}));
    }

    // Unticking a box changes only that box, which stays enabled; the next showing sets it
    // again from the flags.
    void userTicksChangeOnlyTheBox() {
        TAttributesDlg dlg;
        dlg.showAttributes(QStringLiteral("C:\\a.txt"), 0x20);
        // click() does nothing on a disabled box, so this relies on 0x20 having enabled cbArchive.
        dlg.cbArchive->click();
        QVERIFY(!dlg.cbArchive->isChecked());
        QVERIFY(dlg.cbArchive->isEnabled());
        QCOMPARE(dlg.AttrFlags, 0x20u);
        dlg.OKBtn->click();
        // The flags equal the AttrFlags already stored, so the boxes must be set even when the
        // value has not changed.
        dlg.showAttributes(QStringLiteral("C:\\a.txt"), 0x20);
        QCOMPARE(tickedBoxes(dlg), QStringList{"cbArchive"});
    }

    // Enter presses OK, which hides the dialog and keeps its contents.
    void enterPressesOk_data() {
        QTest::addColumn<bool>("focusOnMemo");
        QTest::newRow("focus on OK") << false;
        QTest::newRow("focus on the memo") << true;
    }
    void enterPressesOk() {
        QFETCH(bool, focusOnMemo);
        TAttributesDlg dlg;
        dlg.showAttributes(QStringLiteral("C:\\a.txt"), 0x1);
        // A widget gets the keyboard focus only while its window is active.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        if (focusOnMemo) dlg.mmo_Filename->setFocus();
        // The two pointer types have no common type of their own, so one is cast to QWidget.
        QWidget* target = focusOnMemo ? static_cast<QWidget*>(dlg.mmo_Filename) : dlg.OKBtn;
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        // keyClick delivers the key before it returns, so the dialog must be hidden already,
        // without waiting.
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.mmo_Filename->toPlainText(), QStringLiteral("C:\\a.txt"));
        QVERIFY(dlg.cbReadonly->isChecked());
    }
};

// Supplies a main with the QApplication that widgets need.
QTEST_MAIN(AttributesDialogTest)
#include "attributes_dialog_test.moc"
