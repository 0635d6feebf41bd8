/*
 * Shows one attribute word as sixteen check boxes placed at fixed pixel positions. The constructor
 * builds the widgets once; showAttributes() then stores a path and flags, and FormShow() carries
 * the stored flags over to the boxes. Showing the hidden dialog runs FormShow() again through
 * showEvent(), so AttrFlags has to be set before show(). Nothing reads the boxes back.
 */
#include "ui/attributes_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <array>

#include "platform/file_attributes.h"

namespace bf::ui {
namespace {

constexpr int kClientWidth = 384;
constexpr int kClientHeight = 308;
// Tops of the eight rows, 23 pixels apart and shared by both columns. The last box ends at 233 +
// 17 = 250, inside the bevel, whose lower edge is at 8 + 261 = 269.
constexpr std::array<int, 8> kRowTops{72, 95, 118, 141, 164, 187, 210, 233};
constexpr int kLeftColumn = 32;
constexpr int kRightColumn = 198;

}  // namespace

TAttributesDlg::TAttributesDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Attributes for file ..."));
    setModal(false);
    // No layout manages the children, so a resized window would leave them where they are; the
    // size is fixed instead.
    setFixedSize(kClientWidth, kClientHeight);

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setGeometry(8, 8, 368, 261);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(156, 275, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });

    mmo_Filename = new QPlainTextEdit(this);
    mmo_Filename->setObjectName(QStringLiteral("mmo_Filename"));
    mmo_Filename->setGeometry(16, 16, 353, 41);
    mmo_Filename->setReadOnly(true);
    mmo_Filename->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmo_Filename->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabOrder(OKBtn, mmo_Filename);

    // `row` indexes kRowTops unchecked and must be 0 to 7. The default width of 97 ends a left box
    // at 32 + 97 = 129, clear of the right column at 198.
    const auto box = [this](const char* name, const char* caption, int x, int row, int width = 97) {
        auto* check = new QCheckBox(QString::fromLatin1(caption), this);
        check->setObjectName(QString::fromLatin1(name));
        check->setGeometry(x, kRowTops[static_cast<std::size_t>(row)], width, 17);
        return check;
    };
    cbReadonly = box("cbReadonly", "Read-only", kLeftColumn, 0);
    cbHidden = box("cbHidden", "Hidden", kLeftColumn, 1);
    cbSystem = box("cbSystem", "System", kLeftColumn, 2);
    cbUnknown = box("cbUnknown", "Unknown", kLeftColumn, 3);
    cbArchive = box("cbArchive", "Archive", kLeftColumn, 4);
    cbDevice = box("cbDevice", "Device", kLeftColumn, 5);
    cbNormal = box("cbNormal", "Normal", kLeftColumn, 6);
    cbTemporary = box("cbTemporary", "Temporary", kLeftColumn, 7);
    cbSparse = box("cbSparse", "Sparse File", kRightColumn, 0);
    cbReparse = box("cbReparse", "Reparse Point", kRightColumn, 1);
    cbCompressed = box("cbCompressed", "Compressed", kRightColumn, 2);
    cbOffline = box("cbOffline", "Offline", kRightColumn, 3);
    cbNoIndex = box("cbNoIndex", "Not Content Indexed", kRightColumn, 4, 131);
    cbEncrypted = box("cbEncrypted", "Encrypted", kRightColumn, 5);
    cbDirectory = box("cbDirectory", "Directory", kRightColumn, 6);
    cbIndexView = box("cbIndexView", "Index View", kRightColumn, 7);
}

void TAttributesDlg::showAttributes(const QString& path, std::uint32_t flags) {
    mmo_Filename->setPlainText(path);
    AttrFlags = flags;
    // Set here as well as on showing: when the dialog is open already, the boxes follow the
    // file now named in the memo.
    FormShow();
    // Only a hidden dialog is centred; an open one stays where the user moved it. On an available
    // area of 1920 x 1080 at the origin the centres are (959, 539) and (191, 153), which gives
    // (768, 386).
    if (!isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    show();
    raise();
    activateWindow();
    // The dialog is reused, so the focus may still be in the memo from the last time.
    OKBtn->setFocus();
}

void TAttributesDlg::FormShow() {
    using namespace platform::file_attribute;
    // Pairs each box with its flag; the order here has no effect. A set bit without a pair is not
    // shown.
    const std::array<std::pair<QCheckBox*, std::uint32_t>, 16> boxes{{
        {cbReadonly, kReadOnly},
        {cbHidden, kHidden},
        {cbSystem, kSystem},
        {cbUnknown, kDirectory},
        {cbArchive, kArchive},
        {cbNormal, kNormal},
        {cbSparse, kSparseFile},
        {cbReparse, kReparsePoint},
        {cbCompressed, kCompressed},
        {cbOffline, kOffline},
        {cbNoIndex, kNotContentIndexed},
        {cbTemporary, kTemporary},
        {cbEncrypted, kEncrypted},
        {cbDirectory, kDirectoryIndex},
        {cbIndexView, kViewIndex},
        {cbDevice, kDevice},
    }};
    for (const auto& [check, flag] : boxes) {
        const bool ticked = (AttrFlags & flag) != 0;
        check->setChecked(ticked);
        // A ticked box stays clickable, but a click never reaches AttrFlags, and the next
        // FormShow() restores the tick.
        check->setEnabled(ticked);
    }
}

void TAttributesDlg::OKBtnClick() {
    accept();
}

void TAttributesDlg::showEvent(QShowEvent* event) {
    // From hidden to visible; a window system's own show (after minimising) changes nothing.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

}  // namespace bf::ui
