/*
 * Builds the rich text of the about box from constants and hooks it to a menu action; the lambda
 * on the action's trigger makes the text only when the box is shown.
 */
#include "ui/about_box.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include "burrowfind_version.h"
#include "ui/main_window.h"

namespace bf::ui {

QString aboutText() {
    const QString homepage = QString::fromUtf8(kHomepage).toHtmlEscaped();
    // One arg() call with five values fills the places in a single pass, so a "%1" inside a value
    // stays text.
    return QStringLiteral(
               "<h3>%1 %2</h3><p>%3.</p><p>Released under the %4 license.</p>"
               "<p><a href=\"%5\">%5</a></p>")
        .arg(QString::fromLatin1(kApplicationTitle), QString::fromUtf8(kVersion),
             QString::fromUtf8(kDescription).toHtmlEscaped(), QString::fromUtf8(kLicense),
             homepage);
}

QAction* addAboutAction(QMenu* menu, QWidget* owner) {
    menu->addSeparator();
    const QString title = QStringLiteral("About ") + QString::fromLatin1(kApplicationTitle);
    QAction* action = menu->addAction(title);
    action->setObjectName(QStringLiteral("mnuAbout"));
    action->setMenuRole(QAction::AboutRole);
    // With `owner` as context, the connection ends when the owner is destroyed.
    QObject::connect(action, &QAction::triggered, owner,
                     [owner, title] { QMessageBox::about(owner, title, aboutText()); });
    return action;
}

}  // namespace bf::ui
