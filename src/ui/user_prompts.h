#pragma once

// Every question and message the window puts to the user goes through this interface, so that
// tests answer them instead of a person. QtUserPrompts shows the real dialogs.

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace bf::ui {

// A file chosen in a save dialog that offers file types, and the type chosen with it.
struct SavedFile {
    QString name;
    int type = 0;  // index into the types offered
};

class UserPrompts {
public:
    enum class Icon { None, Information, Warning, Error, Question };

    virtual ~UserPrompts() = default;

    // A message box with one OK button.
    virtual void message(QWidget* owner, const QString& caption, const QString& text,
                         Icon icon) = 0;
    // A confirmation box with Yes and No (question icon); true for Yes.
    virtual bool confirm(QWidget* owner, const QString& caption, const QString& text) = 0;
    // A save-file dialog titled `title` (empty: the system's default title) proposing
    // `proposal`, without an overwrite question of its own; nothing when cancelled.
    virtual std::optional<QString> saveFileName(QWidget* owner, const QString& title,
                                                const QString& proposal) = 0;
    // The same dialog offering the file types `types` ("CSV (*.csv)"), the first one chosen at
    // start; the file name stays as the user gives it.
    virtual std::optional<SavedFile> saveFileOfType(QWidget* owner, const QString& title,
                                                    const QString& proposal,
                                                    const QStringList& types) = 0;
    // A folder picker showing `title`, folders only; nothing when cancelled.
    virtual std::optional<QString> folder(QWidget* owner, const QString& title) = 0;
    // An input box showing `text` for editing; nothing when cancelled.
    virtual std::optional<QString> editText(QWidget* owner, const QString& caption,
                                            const QString& prompt, const QString& text) = 0;
};

// The dialogs of the desktop.
class QtUserPrompts final : public UserPrompts {
public:
    void message(QWidget* owner, const QString& caption, const QString& text, Icon icon) override;
    bool confirm(QWidget* owner, const QString& caption, const QString& text) override;
    std::optional<QString> saveFileName(QWidget* owner, const QString& title,
                                        const QString& proposal) override;
    std::optional<SavedFile> saveFileOfType(QWidget* owner, const QString& title,
                                            const QString& proposal,
                                            const QStringList& types) override;
    std::optional<QString> folder(QWidget* owner, const QString& title) override;
    std::optional<QString> editText(QWidget* owner, const QString& caption, const QString& prompt,
                                    const QString& text) override;
};

}  // namespace bf::ui
