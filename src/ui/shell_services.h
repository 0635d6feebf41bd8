#pragma once

// The desktop's shell: opening a file with its default program, showing it selected in the
// file manager, showing its properties. The file manager is asked over D-Bus
// (org.freedesktop.FileManager1); arguments are passed as lists, never as a command line.

#include <QString>

#include "ui/user_prompts.h"

class QWidget;

namespace bf::ui {

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // True when the desktop took the request; otherwise `error` says why, in the system's words.
    virtual bool open(const QString& localPath, QString& error) = 0;
    virtual bool showItem(const QString& localPath, QString& error) = 0;
    virtual bool showProperties(const QString& localPath, QString& error) = 0;
};

class DesktopShell final : public ShellServices {
public:
    bool open(const QString& localPath, QString& error) override;
    bool showItem(const QString& localPath, QString& error) override;
    bool showProperties(const QString& localPath, QString& error) override;
};

// Runs `verb` ("open" or "properties") on `localPath` through `shell`; a failure is reported
// in a message box captioned "Error on ShellExecuteEx" with the error's text.
void ExecuteShellVerb(ShellServices& shell, UserPrompts& prompts, const QString& localPath,
                      const QString& verb, QWidget* owner);

}  // namespace bf::ui
