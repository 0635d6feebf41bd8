// Burrowfind: finds files by name on an NTFS volume at typing speed.
//
//   burrowfind [C: | IMAGE | DEVICE]
//
// The one argument names the drive to index: a drive letter, or a volume image, disk image or
// device, which gets the next free letter.

#include <QApplication>

#include <memory>
#include <utility>

#include "burrowfind_version.h"
#include "platform/drive_table.h"
#include "ui/attributes_dialog.h"
#include "ui/drive_watcher.h"
#include "ui/folder_filter_dialog.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(bf::ui::kApplicationTitle));
    QApplication::setApplicationVersion(QString::fromUtf8(bf::kVersion));
    // The desktop entry's name: Wayland shells find the window's icon and entry by it.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(bf::kApplicationId));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    bf::ui::QtUserPrompts prompts;
    // Listening for drives that come and go begins before the machine's drives are listed, so
    // that none that comes in between is missed. Without udisks2 the drives at start are all.
    bf::Result<std::unique_ptr<bf::ui::DriveWatcher>> watcher = bf::ui::DriveWatcher::start();
    // The main window first: its creation reads the command line and starts the first build.
    bf::ui::TForm1 Form1(prompts, arguments, bf::platform::DriveTable::discoverMachine());
    if (watcher) Form1.followMachineDrives(std::move(*watcher));
    auto* AttributesDlg = new bf::ui::TAttributesDlg(&Form1);
    auto* frm_FolderFilter = new bf::ui::Tfrm_FolderFilter(
        prompts,
        [&Form1](const bf::FolderList& include, const bf::FolderList& exclude) {
            Form1.SetFolderFilter(include, exclude);
        },
        &Form1);
    Form1.attachDialogs(AttributesDlg, frm_FolderFilter);
    return QApplication::exec();
}
