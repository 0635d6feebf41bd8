#pragma once

// The "Folder Filter" dialog: working copies of the include and exclude lists in two list
// boxes, edited with Add ... (a folder picker), Remove, Toogle and Edit; OK hands both lists to
// the main window, Cancel (or closing the frame, or Escape) drops the edits. Modeless.

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "search/folder_filter.h"
#include "ui/user_prompts.h"

class QListWidget;
class QPushButton;

namespace bf::ui {

class Tfrm_FolderFilter : public QDialog {
public:
    // `accepted` is the main window's SetFolderFilter: it receives the list boxes' items.
    using Accepted = std::function<void(const FolderList& include, const FolderList& exclude)>;

    Tfrm_FolderFilter(UserPrompts& prompts, Accepted accepted, QWidget* mainWindow);

    // ShowFolderFilter: refills both list boxes from the lists and shows the dialog centred on
    // the main window, without making it modal.
    void ShowFolderFilter(const FolderList& include, const FolderList& exclude);

    // How a folder picked on this machine ("/mnt/win/Windows") is written in the lists: the
    // form of the hits' paths ("C:\Windows") for a folder on a mounted drive's volume; nothing
    // keeps the picked text as it is. Without one, picked folders stay as they are.
    using FolderForm = std::function<std::optional<std::string>(const QString& picked)>;
    void setFolderForm(FolderForm form) { m_folderForm = std::move(form); }

    QListWidget* lb_Include = nullptr;
    QListWidget* lb_Exclude = nullptr;
    QPushButton* btn_AddInclude = nullptr;
    QPushButton* btn_RemoveInclude = nullptr;
    QPushButton* btn_ToggleInclude = nullptr;
    QPushButton* btn_EditInclude = nullptr;
    QPushButton* bt_AddExclude = nullptr;
    QPushButton* btn_RemoveExclude = nullptr;
    QPushButton* btn_ToggleExclude = nullptr;
    QPushButton* btn_EditExclude = nullptr;
    QPushButton* btn_OK = nullptr;
    QPushButton* btn_Cancel = nullptr;

    // The handlers of the buttons, each acting on its own list box.
    void btn_AddIncludeClick();
    void btn_RemoveIncludeClick();
    void btn_ToggleIncludeClick();
    void btn_EditIncludeClick();
    void bt_AddExcludeClick();
    void btn_RemoveExcludeClick();
    void btn_ToggleExcludeClick();
    void btn_EditExcludeClick();
    void btn_OKClick();
    void btn_CancelClick();

private:
    void addPicked(QListWidget* box, const QString& title);
    void removeSelected(QListWidget* box);
    void toggleSelected(QListWidget* box);
    void editSelected(QListWidget* box, const QString& caption);

    UserPrompts& m_prompts;
    Accepted m_accepted;
    FolderForm m_folderForm;
};

}  // namespace bf::ui
