#pragma once

// The status bar's part of a copy out of a volume that is not mounted: while the copy runs it
// shows how far it has come (files and bytes) beside a Cancel button, refreshed a few times a
// second from the copy's shared progress; it is hidden the rest of the time.

#include <QTimer>
#include <QWidget>

#include <memory>

#include "ui/volume_copy.h"

class QLabel;
class QPushButton;

namespace bf::ui {

// "Copying 3 of 10 files, 1.2 MB of 40 MB": the progress as the panel shows it.
QString copyProgressText(const CopyProgress& progress);

class CopyStatusPanel final : public QWidget {
    Q_OBJECT
public:
    explicit CopyStatusPanel(QWidget* parent = nullptr);

    // Shows the progress of a copy from now on, until stop().
    void follow(std::shared_ptr<const CopyProgress> progress);
    void stop();
    QString text() const;
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

private:
    void refresh();

    QLabel* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_poll;
    std::shared_ptr<const CopyProgress> m_progress;
};

}  // namespace bf::ui
