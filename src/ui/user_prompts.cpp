#include "ui/user_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>

namespace bf::ui {

namespace {

QMessageBox::Icon boxIcon(UserPrompts::Icon icon) {
    switch (icon) {
        case UserPrompts::Icon::Information:
            return QMessageBox::Information;
        case UserPrompts::Icon::Warning:
            return QMessageBox::Warning;
        case UserPrompts::Icon::Error:
            return QMessageBox::Critical;
        case UserPrompts::Icon::Question:
            return QMessageBox::Question;
        case UserPrompts::Icon::None:
            break;
    }
    // Reached for None through the break; with no default case, a compiler can warn when a new
    // Icon value is left unmapped.
    return QMessageBox::NoIcon;
}

}  // namespace

void QtUserPrompts::message(QWidget* owner, const QString& caption, const QString& text,
                            Icon icon) {
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtUserPrompts::confirm(QWidget* owner, const QString& caption, const QString& text) {
    // No is the default button, so pressing Enter without choosing does not confirm; closing the
    // box does not give Yes either.
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtUserPrompts::saveFileName(QWidget* owner, const QString& title,
                                                   const QString& proposal) {
    // With the dialog's overwrite question turned off, the name returned may belong to an existing
    // file, and the caller has to decide what happens to it.
    const QString name = QFileDialog::getSaveFileName(owner, title, proposal, QString(), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // Qt reports a cancelled dialog as an empty string, which is never a usable file name.
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<SavedFile> QtUserPrompts::saveFileOfType(QWidget* owner, const QString& title,
                                                       const QString& proposal,
                                                       const QStringList& types) {
    QString selected = types.isEmpty() ? QString() : types.front();
    const QString name =
        QFileDialog::getSaveFileName(owner, title, proposal, types.join(QStringLiteral(";;")),
                                     &selected, QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return std::nullopt;
    return SavedFile{name, static_cast<int>(std::max<qsizetype>(types.indexOf(selected), 0))};
}

std::optional<QString> QtUserPrompts::folder(QWidget* owner, const QString& title) {
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> QtUserPrompts::editText(QWidget* owner, const QString& caption,
                                               const QString& prompt, const QString& text) {
    bool ok = false;
    const QString edited =
        QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, text, &ok);
    // The flag, not the text, tells cancel from OK: a field cleared and accepted returns an empty
    // string, not nullopt.
    if (!ok) return std::nullopt;
    return edited;
}

}  // namespace bf::ui
