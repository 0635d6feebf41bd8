/*
 * Stands in for the user's dialogs in UI tests: a call is logged in `shown`, and a question then
 * takes the front answer of the queue for its kind. The queues are independent, so only the order
 * within one kind matters. An empty queue does not stop the code under test: it gets a default
 * answer and the question is noted in `unexpected`.
 */
#include "ui/support/answered_prompts.h"

namespace bf::ui::testing {

namespace {

// The next answer, or `none` when the test gave no more (recorded by the caller).
// GCC 12 takes the std::optional<QString> moved out of the deque for uninitialised
// (-Wmaybe-uninitialized, a known false alarm of that compiler for optional members).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename T>
T take(std::deque<T>& answers, bool& none) {
    none = answers.empty();
    // T{} is false for the bool queue and an empty optional for the others.
    if (none) return T{};
    // The answer is moved out before pop_front() destroys the element that front() refers to.
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}
#pragma GCC diagnostic pop

}  // namespace

void AnsweredPrompts::message(QWidget*, const QString& caption, const QString& text, Icon) {
    shown.push_back({"message", caption, text});
}

bool AnsweredPrompts::confirm(QWidget*, const QString& caption, const QString& text) {
    shown.push_back({"confirm", caption, text});
    bool none = false;
    const bool answer = take(confirmAnswers, none);
    // The flag tells a missing answer from a scripted false: with confirmAnswers = {false}, two
    // calls both return false, but only the second is noted.
    if (none) unexpected << "confirm: " + text;
    return answer;
}

std::optional<QString> AnsweredPrompts::saveFileName(QWidget*, const QString& title,
                                                     const QString& proposal) {
    shown.push_back({"save", title, proposal});
    bool none = false;
    std::optional<QString> answer = take(saveAnswers, none);
    if (none) unexpected << "save: " + proposal;
    return answer;
}

std::optional<SavedFile> AnsweredPrompts::saveFileOfType(QWidget*, const QString& title,
                                                         const QString& proposal,
                                                         const QStringList& types) {
    shown.push_back({"save typed", title, proposal});
    // Replaced on each call, whereas `shown` keeps growing.
    offeredTypes = types;
    bool none = false;
    std::optional<SavedFile> answer = take(saveTypeAnswers, none);
    if (none) unexpected << "save typed: " + proposal;
    return answer;
}

std::optional<QString> AnsweredPrompts::folder(QWidget*, const QString& title) {
    shown.push_back({"folder", title, {}});
    bool none = false;
    std::optional<QString> answer = take(folderAnswers, none);
    if (none) unexpected << "folder: " + title;
    return answer;
}

// The prompt parameter is unnamed because it is not recorded; tests see only the caption and the
// initial text.
std::optional<QString> AnsweredPrompts::editText(QWidget*, const QString& caption, const QString&,
                                                 const QString& text) {
    shown.push_back({"edit", caption, text});
    bool none = false;
    std::optional<QString> answer = take(editAnswers, none);
    if (none) unexpected << "edit: " + text;
    return answer;
}

QStringList AnsweredPrompts::messages() const {
    QStringList texts;
    for (const Shown& s : shown) {
        // Questions are skipped, and the messages keep the order in which they were shown.
        if (s.kind == "message") texts << s.caption + ": " + s.text;
    }
    return texts;
}

}  // namespace bf::ui::testing
