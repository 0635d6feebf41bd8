#pragma once

// "Attributes for file ...": the attribute flags of one hit as sixteen check boxes, a set flag
// ticked and enabled, a clear one empty and greyed, with the hit's full path above them. Shows
// only; modeless; hidden, not destroyed, by OK.

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace bf::ui {

class TAttributesDlg : public QDialog {
public:
    explicit TAttributesDlg(QWidget* parent = nullptr);

    // Attributes1Click's part: sets the memo and the flags and shows the dialog (raised to the
    // front when it is open already). The boxes always show the file named in the memo.
    void showAttributes(const QString& path, std::uint32_t flags);
    // Ticks and enables the box of every flag set in AttrFlags, clears and greys the others.
    void FormShow();
    // Closes (hides) the dialog; it keeps its contents.
    void OKBtnClick();

    std::uint32_t AttrFlags = 0;
    QPlainTextEdit* mmo_Filename = nullptr;
    QCheckBox* cbReadonly = nullptr;
    QCheckBox* cbHidden = nullptr;
    QCheckBox* cbSystem = nullptr;
    QCheckBox* cbUnknown = nullptr;
    QCheckBox* cbArchive = nullptr;
    QCheckBox* cbDevice = nullptr;
    QCheckBox* cbNormal = nullptr;
    QCheckBox* cbTemporary = nullptr;
    QCheckBox* cbSparse = nullptr;
    QCheckBox* cbReparse = nullptr;
    QCheckBox* cbCompressed = nullptr;
    QCheckBox* cbOffline = nullptr;
    QCheckBox* cbNoIndex = nullptr;
    QCheckBox* cbEncrypted = nullptr;
    QCheckBox* cbDirectory = nullptr;
    QCheckBox* cbIndexView = nullptr;
    QPushButton* OKBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace bf::ui
