/*
 * Lets the user edit copies of the include and exclude folder lists and hands both back together
 * on OK. ShowFolderFilter fills the list boxes, the button handlers change their items in place,
 * and btn_OKClick reads the items out again for the callback. The boxes themselves are the working
 * state: no second copy is kept, so an edit exists just as item text until OK. Entries end in a
 * '+' or '-' sign, which the Toogle button flips. Each pair of handlers shares one private method
 * and differs in the box and caption it passes.
 */
#include "ui/folder_filter_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace bf::ui {
namespace {

constexpr int kClientWidth = 508;
constexpr int kClientHeight = 344;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // Add or Remove instead of OK.
    button->setAutoDefault(false);
    return button;
}

// The entry the user selected in `box`, or nullptr.
QListWidgetItem* selectedEntry(QListWidget* box) {
    // The boxes are set to single selection, so the list holds one item at the most.
    const QList<QListWidgetItem*> selected = box->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Reads the items from top to bottom, so the order in the box becomes the order of the list.
FolderList entriesOf(const QListWidget* box) {
    FolderList entries;
    entries.reserve(static_cast<std::size_t>(box->count()));
    for (int i = 0; i < box->count(); ++i) entries.push_back(box->item(i)->text().toStdString());
    return entries;
}

// Clearing first drops the old items together with the selection and any edits not confirmed by
// OK.
void fill(QListWidget* box, const FolderList& entries) {
    box->clear();
    for (const std::string& entry : entries) box->addItem(QString::fromStdString(entry));
}

// One list box with its four buttons: Add ..., Remove, Toogle, Edit.
struct ListControls {
    QListWidget* list;
    QPushButton* add;
    QPushButton* remove;
    QPushButton* toggle;
    QPushButton* edit;
};

}  // namespace

Tfrm_FolderFilter::Tfrm_FolderFilter(UserPrompts& prompts, Accepted accepted, QWidget* mainWindow)
    : QDialog(mainWindow), m_prompts(prompts), m_accepted(std::move(accepted)) {
    setWindowTitle(QStringLiteral("Folder Filter"));
    setModal(false);

    auto* grid = new QGridLayout(this);
    // Builds one list with its caption and buttons in two grid rows: the caption in `row`, the box
    // and its buttons in the row below. Calls with 0 and 2 fill rows 0 to 3, which leaves row 4
    // for OK and Cancel.
    const auto addListRow = [&](int row, const QString& caption, const char* listName,
                                const char* addName, const char* removeName, const char* toggleName,
                                const char* editName) {
        auto* label = new QLabel(caption, this);
        ListControls c{new QListWidget(this), makeButton(this, addName, QStringLiteral("Add ...")),
                       makeButton(this, removeName, QStringLiteral("Remove")),
                       makeButton(this, toggleName, QStringLiteral("Toogle")),
                       makeButton(this, editName, QStringLiteral("Edit"))};
        c.list->setObjectName(QString::fromLatin1(listName));
        c.list->setSelectionMode(QAbstractItemView::SingleSelection);
        c.toggle->setToolTip(QStringLiteral("Including subfolders?"));
        label->setBuddy(c.list);
        auto* buttons = new QVBoxLayout;
        for (QPushButton* b : {c.add, c.remove, c.toggle, c.edit}) buttons->addWidget(b);
        // The stretch takes the spare height, so the four buttons stay together at the top beside
        // the list.
        buttons->addStretch();
        grid->addWidget(label, row, 0, 1, 2);
        grid->addWidget(c.list, row + 1, 0);
        grid->addLayout(buttons, row + 1, 1);
        return c;
    };
    const ListControls include =
        addListRow(0, QStringLiteral("Include these folders:"), "lb_Include", "btn_AddInclude",
                   "btn_RemoveInclude", "btn_ToggleInclude", "btn_EditInclude");
    const ListControls exclude =
        addListRow(2, QStringLiteral("Exclude these folders:"), "lb_Exclude", "bt_AddExclude",
                   "btn_RemoveExclude", "btn_ToggleExclude", "btn_EditExclude");
    lb_Include = include.list;
    btn_AddInclude = include.add;
    btn_RemoveInclude = include.remove;
    btn_ToggleInclude = include.toggle;
    btn_EditInclude = include.edit;
    lb_Exclude = exclude.list;
    bt_AddExclude = exclude.add;
    btn_RemoveExclude = exclude.remove;
    btn_ToggleExclude = exclude.toggle;
    btn_EditExclude = exclude.edit;

    btn_OK = makeButton(this, "btn_OK", QStringLiteral("OK"));
    // makeButton has switched auto-default off, so OK gets it back here and becomes the button
    // that Enter presses.
    btn_OK->setDefault(true);
    btn_OK->setAutoDefault(true);
    btn_Cancel = makeButton(this, "btn_Cancel", QStringLiteral("Cancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btn_OK);
    bottom->addWidget(btn_Cancel);
    grid->addLayout(bottom, 4, 0, 1, 2);

    connect(btn_AddInclude, &QPushButton::clicked, this, [this] { btn_AddIncludeClick(); });
    connect(btn_RemoveInclude, &QPushButton::clicked, this, [this] { btn_RemoveIncludeClick(); });
    connect(btn_ToggleInclude, &QPushButton::clicked, this, [this] { btn_ToggleIncludeClick(); });
    connect(btn_EditInclude, &QPushButton::clicked, this, [this] { btn_EditIncludeClick(); });
    connect(bt_AddExclude, &QPushButton::clicked, this, [this] { bt_AddExcludeClick(); });
    connect(btn_RemoveExclude, &QPushButton::clicked, this, [this] { btn_RemoveExcludeClick(); });
    connect(btn_ToggleExclude, &QPushButton::clicked, this, [this] { btn_ToggleExcludeClick(); });
    connect(btn_EditExclude, &QPushButton::clicked, this, [this] { btn_EditExcludeClick(); });
    connect(btn_OK, &QPushButton::clicked, this, [this] { btn_OKClick(); });
    connect(btn_Cancel, &QPushButton::clicked, this, [this] { btn_CancelClick(); });

    resize(kClientWidth, kClientHeight);
}

// Refills the boxes even when the dialog is already open, so unconfirmed edits are lost and the
// caller's lists win.
void Tfrm_FolderFilter::ShowFolderFilter(const FolderList& include, const FolderList& exclude) {
    fill(lb_Include, include);
    fill(lb_Exclude, exclude);
    if (QWidget* mainWindow = parentWidget()) {
        const QRect frame = mainWindow->frameGeometry();
        // A main window of 800 by 600 at (100, 100) has its centre at (499, 399); with a dialog of
        // 508 by 344 the corner goes to (245, 227).
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    // The dialog is modeless and may already be open behind another window, where show() alone
    // would change nothing.
    raise();
    activateWindow();
}

void Tfrm_FolderFilter::btn_AddIncludeClick() {
    addPicked(lb_Include, QStringLiteral("Include this directory"));
}

void Tfrm_FolderFilter::bt_AddExcludeClick() {
    addPicked(lb_Exclude, QStringLiteral("Exclude this directory"));
}

void Tfrm_FolderFilter::btn_RemoveIncludeClick() {
    removeSelected(lb_Include);
}
void Tfrm_FolderFilter::btn_RemoveExcludeClick() {
    removeSelected(lb_Exclude);
}
void Tfrm_FolderFilter::btn_ToggleIncludeClick() {
    toggleSelected(lb_Include);
}
void Tfrm_FolderFilter::btn_ToggleExcludeClick() {
    toggleSelected(lb_Exclude);
}

void Tfrm_FolderFilter::btn_EditIncludeClick() {
    editSelected(lb_Include, QStringLiteral("Edit include folder entry"));
}

void Tfrm_FolderFilter::btn_EditExcludeClick() {
    editSelected(lb_Exclude, QStringLiteral("Edit exclude folder entry"));
}

// Cancel, Escape and the window frame all reject: the edits are dropped, and the next
// ShowFolderFilter refills the boxes from the main lists.
void Tfrm_FolderFilter::btn_CancelClick() {
    reject();
}

void Tfrm_FolderFilter::btn_OKClick() {
    const FolderList include = entriesOf(lb_Include);
    const FolderList exclude = entriesOf(lb_Exclude);
    // Both lists go out in one call, before the dialog closes. Without a callback OK just closes
    // it.
    if (m_accepted) m_accepted(include, exclude);
    accept();
}

// Asks for a folder and appends it with a '+' sign. With a folder form, "/mnt/win/Windows" may
// become "C:\Windows+"; without one, or when it has no answer, the picked text itself gets the
// sign.
void Tfrm_FolderFilter::addPicked(QListWidget* box, const QString& title) {
    // The folder as the picker gives it; a cancelled picker, or a choice that is no folder of
    // the file system, gives nothing.
    const std::optional<QString> folder = m_prompts.folder(this, title);
    if (!folder || folder->isEmpty()) return;
    std::optional<std::string> form;
    if (m_folderForm) form = m_folderForm(*folder);
    box->addItem((form ? QString::fromStdString(*form) : *folder) + QLatin1Char('+'));
}

void Tfrm_FolderFilter::removeSelected(QListWidget* box) {
    // Deleting a QListWidgetItem also takes it out of its list widget, so no takeItem call is
    // needed.
    if (QListWidgetItem* item = selectedEntry(box)) delete item;
}

// Replaces the last character, so "C:\Windows+" becomes "C:\Windows-" and the next click turns it
// back. It relies on the entry ending in its sign.
void Tfrm_FolderFilter::toggleSelected(QListWidget* box) {
    QListWidgetItem* item = selectedEntry(box);
    // back() on an empty string is undefined, so an empty item is left alone, like a missing
    // selection.
    if (item == nullptr || item->text().isEmpty()) return;
    QString text = item->text();
    text.back() = text.back() == QLatin1Char('+') ? QLatin1Char('-') : QLatin1Char('+');
    item->setText(text);
}

void Tfrm_FolderFilter::editSelected(QListWidget* box, const QString& caption) {
    QListWidgetItem* item = selectedEntry(box);
    if (item == nullptr) return;
    // The prompt starts with the whole entry, its sign included, so the user can change the sign
    // here too.
    std::optional<QString> text = m_prompts.editText(this, caption, QString(), item->text());
    // Cancel keeps the entry; so does an emptied text, since a list never holds an empty
    // entry (the folder tests read its last character).
    if (!text || text->isEmpty()) return;
    if (!text->endsWith(QLatin1Char('+')) && !text->endsWith(QLatin1Char('-'))) {
        text->back() = QLatin1Char('+');
    }
    // The text is set on the same item, which keeps its place in the list and its selection.
    item->setText(*text);
}

}  // namespace bf::ui
