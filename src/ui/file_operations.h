#pragma once

// What the context menu and the "Tools" menu do with the files that hits name: Open, Explorer
// (the file manager with the file selected), Copy To, Move To, Create Hardlink, Properties,
// and "Copy selected items to ...". A hit names its file in the Windows form of the grid
// ("C:\Windows\notepad.exe"); the calls act on the path where that volume is mounted on this
// machine (platform/mounted_paths.h), and say clearly when it is not mounted.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mounted_paths.h"
#include "ui/shell_services.h"
#include "ui/user_prompts.h"

class QWidget;

namespace bf::ui {

class FileOperations {
public:
    FileOperations(UserPrompts& prompts, ShellServices& shell, const platform::MountedPaths& mounts,
                   QWidget* owner);

    // `source` is a row's Parent cell followed by its Name cell.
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

private:
    enum class TargetAction { Copy, Move, Hardlink };

    // The local path of a hit, or nothing (after saying so) when its volume is not mounted.
    // An empty source (the empty row) stays empty, and the call that gets it fails.
    std::optional<std::filesystem::path> localSource(const std::string& source);
    // "C: is not mounted on this machine: ..." in a message box.
    void sayNotMounted(const std::string& source);
    // Copy To, Move To and Create Hardlink: the target from the save dialog, the overwrite
    // question, the action, LastTarget.
    void runTargetCommand(const std::string& source, TargetAction action);

    UserPrompts& m_prompts;
    ShellServices& m_shell;
    const platform::MountedPaths& m_mounts;
    QWidget* m_owner;
    std::string m_lastTarget;
};

}  // namespace bf::ui
