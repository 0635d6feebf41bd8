#pragma once

// "About Burrowfind": the program's name, version, what it does and its license, in the
// desktop's about box. The facts come from the build (project() of the top CMakeLists.txt).

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace bf::ui {

// The box's text: rich text, as QMessageBox::about shows it.
QString aboutText();

// Appends "About Burrowfind" to `menu`, after a separator; it shows the box over `owner`.
QAction* addAboutAction(QMenu* menu, QWidget* owner);

}  // namespace bf::ui
