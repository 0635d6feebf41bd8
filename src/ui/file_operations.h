#pragma once

// What the context menu and the "Tools" menu do with the files that hits name: Open, Explorer
// (the file manager with the file selected), Copy To, Move To, Create Hardlink, Properties,
// and "Copy selected items to ...". A hit names its file in the Windows form of the grid
// ("C:\Windows\notepad.exe"); the calls act on the path where that volume is mounted on this
// machine (platform/mounted_paths.h).
//
// A volume that is not mounted (an image, a bare partition) is read straight from its source:
// Copy To and "Copy selected items to ..." copy files and folder trees out of it on a thread of
// their own (volume_copy.h), Open hands the desktop a read-only copy in a private folder of the
// program, Properties shows what the file's record says. Move To, Create Hardlink and Explorer
// would change the volume or need a mount, and say so. A hit known only by its path (no table
// entry) is treated as before: the commands say that its volume is not mounted.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/file_index.h"
#include "platform/drive_table.h"
#include "platform/mounted_paths.h"
#include "ui/file_properties_dialog.h"
#include "ui/shell_services.h"
#include "ui/user_prompts.h"
#include "ui/volume_copy.h"

class QWidget;

namespace bf::ui {

// A row of the grid as the commands need it.
struct FileHit {
    std::string path;  // the Parent cell followed by the Name cell: "C:\a\b.txt"
    std::string name;  // the Name cell
    // The table whose entry the row shows, and the entry; null for a row known by its path
    // alone (and for the empty row).
    std::shared_ptr<const FileIndex> index;
    std::uint32_t entry = 0;
};

class FileOperations {
public:
    // `drives` (which must outlive this object) says where each drive's volume is read from;
    // without it, a volume that is not mounted cannot be read.
    FileOperations(UserPrompts& prompts, ShellServices& shell, const platform::MountedPaths& mounts,
                   QWidget* owner, const platform::DriveTable* drives = nullptr);
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    void open(const FileHit& hit);
    void explorer(const FileHit& hit);
    void properties(const FileHit& hit);
    void copyTo(const FileHit& hit);
    void moveTo(const FileHit& hit);
    void createHardlink(const FileHit& hit);
    // The hits from the top to the bottom of the selection.
    void copySelectedHitsTo(const std::vector<FileHit>& hits);

    // The same for a hit known by its path alone: `source` is a row's Parent cell followed by
    // its Name cell.
    void open(const std::string& source);
    void explorer(const std::string& source);
    void properties(const std::string& source);
    void copyTo(const std::string& source);
    void moveTo(const std::string& source);
    void createHardlink(const std::string& source);
    // The rows from the top to the bottom of the selection: (source path, Name cell) each.
    void copySelectedItemsTo(const std::vector<std::pair<std::string, std::string>>& rows);

    // The target of the last successful Copy To, Move To or Create Hardlink, as the dialog
    // gave it (a local path).
    const std::string& LastTarget() const { return m_lastTarget; }

    // A copy out of a volume that is not mounted runs from its start until its end has been
    // reported (on the thread of `owner`). Its progress, null when none runs.
    bool copyRunning() const { return m_copyProgress != nullptr; }
    std::shared_ptr<const CopyProgress> copyProgress() const { return m_copyProgress; }
    void cancelCopy() { m_copies->cancel(); }
    // Told on the owner's thread when a copy starts (true) and once its end is reported (false).
    void setCopyStateHandler(std::function<void(bool running)> handler) {
        m_copyState = std::move(handler);
    }
    // Told after every piece of data of a copy, on the copy's thread.
    void setCopyPieceHandler(std::function<void(const CopyProgress&)> handler);

    // The private folder that Open copies files into (made on first use with mode 0700, removed
    // with everything in it by the destructor); empty before the first Open.
    const std::filesystem::path& openFolder() const { return m_openFolder; }
    // The Properties dialog shown last, while it is open.
    FilePropertiesDialog* propertiesDialog() const { return m_propertiesDialog; }

private:
    enum class TargetAction { Copy, Move, Hardlink };
    // What a finished copy does next.
    enum class CopyEnd { CopyTo, CopyItems, Open };

    // The local path of a hit, or nothing (after saying so) when its volume is not mounted.
    // An empty source (the empty row) stays empty, and the call that gets it fails.
    std::optional<std::filesystem::path> localSource(const std::string& source);
    // "C: is not mounted on this machine: ..." in a message box.
    void sayNotMounted(const std::string& source);
    // Copy To, Move To and Create Hardlink: the target from the save dialog, the overwrite
    // question, the action, LastTarget.
    void runTargetCommand(const std::string& source, TargetAction action);

    // The hit lies on a drive that is not mounted here and is read from its source.
    bool readFromSource(const FileHit& hit) const;
    void sayCopyRunning();
    // "C: is read straight from SOURCE ...": Move To, Create Hardlink and Explorer.
    void sayReadOnly(const FileHit& hit);
    // Starts a copy of `requests` out of the volume of `hit`; false (after saying so) when
    // another copy runs.
    bool startCopy(const FileHit& hit, std::vector<CopyRequest> requests,
                   platform::ExistingTarget existing, CopyEnd end, std::string target);
    void copyFinished(CopyOutcome outcome);
    void copyToFromSource(const FileHit& hit);
    void copyItemsFromSource(const std::vector<FileHit>& hits);
    void openFromSource(const FileHit& hit);
    void propertiesFromSource(const FileHit& hit);
    // Makes the private folder of Open when there is none yet; false (after saying why) when it
    // cannot be made.
    bool makeOpenFolder();

    UserPrompts& m_prompts;
    ShellServices& m_shell;
    const platform::MountedPaths& m_mounts;
    QWidget* m_owner;
    const platform::DriveTable* m_drives;
    std::string m_lastTarget;

    std::filesystem::path m_openFolder;
    QPointer<FilePropertiesDialog> m_propertiesDialog;

    // The running copy: what it is for, and its progress. m_context receives its end on the
    // owner's thread; it is declared before the worker, whose thread must end before it goes.
    CopyEnd m_copyEnd = CopyEnd::CopyItems;
    std::string m_copyTarget;  // Copy To: the target as chosen; Copy items: the folder
    std::shared_ptr<const CopyProgress> m_copyProgress;
    std::function<void(bool)> m_copyState;
    std::function<void(const CopyProgress&)> m_copyPiece;
    QObject m_context;
    std::unique_ptr<CopyWorker> m_copies;
};

}  // namespace bf::ui
