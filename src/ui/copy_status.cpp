#include "ui/copy_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <utility>

#include "platform/locale_format.h"

namespace bf::ui {

namespace {

// How often the panel reads the progress: often enough to look alive, rarely enough to cost
// nothing.
constexpr int kPollMs = 250;

// Bytes in the largest unit that keeps a number of at least 1, with one decimal above bytes.
QString amountText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return QString::fromStdString(platform::formatGroupedNumber(value)) + QStringLiteral(" B");
    }
    return QString::number(std::floor(value * 10.0) / 10.0, 'f', 1) + u' ' +
           QString::fromLatin1(kUnits[unit]);
}

}  // namespace

QString copyProgressText(const CopyProgress& progress) {
    const std::size_t files = progress.filesTotal.load();
    // Before its totals are known (while it looks through the folders), or without files.
    if (files == 0) return QStringLiteral("Copying ...");
    // The file being copied is the one after those done.
    const std::size_t current = std::min(progress.filesDone.load() + 1, files);
    return QStringLiteral("Copying %1 of %2 files, %3 of %4")
        .arg(current)
        .arg(files)
        .arg(amountText(progress.bytesDone.load()), amountText(progress.bytesTotal.load()));
}

CopyStatusPanel::CopyStatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sbCopy"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("sbCopyText"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btn_CancelCopy"));
    m_cancel->setToolTip(QStringLiteral("Cancel the copy (Esc)"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_text);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &CopyStatusPanel::cancelRequested);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &CopyStatusPanel::refresh);
    hide();
}

void CopyStatusPanel::follow(std::shared_ptr<const CopyProgress> progress) {
    m_progress = std::move(progress);
    refresh();
    show();
    m_poll.start();
}

void CopyStatusPanel::stop() {
    m_poll.stop();
    m_progress.reset();
    m_text->clear();
    hide();
}

QString CopyStatusPanel::text() const {
    return m_text->text();
}

void CopyStatusPanel::refresh() {
    if (m_progress) m_text->setText(copyProgressText(*m_progress));
}

}  // namespace bf::ui
