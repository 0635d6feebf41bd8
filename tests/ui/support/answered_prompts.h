#pragma once

// A UserPrompts whose answers the test gives in advance, and which records what it was asked.
// A question asked with no answer left fails the test (QFAIL cannot be used outside a test
// function, so it is recorded and checked by the test through `unexpected`).

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

#include "ui/user_prompts.h"

namespace bf::ui::testing {

class AnsweredPrompts final : public UserPrompts {
public:
    struct Shown {
        QString kind;  // "message", "confirm", "save", "save typed", "folder", "edit"
        QString caption;
        QString text;  // the message, the proposal, or the text offered for editing
    };

    // Answers, used in order of the questions of each kind.
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<SavedFile>> saveTypeAnswers;
    QStringList offeredTypes;  // the types the last typed save dialog offered
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<QString>> editAnswers;

    std::vector<Shown> shown;
    QStringList unexpected;  // questions that found no answer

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

    // The messages shown so far ("caption: text").
    QStringList messages() const;
};

}  // namespace bf::ui::testing
