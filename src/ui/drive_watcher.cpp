#include "ui/drive_watcher.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <utility>

namespace bf::ui {

Result<std::unique_ptr<DriveWatcher>> DriveWatcher::start() {
    Result<std::unique_ptr<platform::UdisksClient>> client = platform::UdisksClient::connect();
    if (!client) return client.error();
    if (const Status watching = (*client)->watch(); !watching) return watching.error();
    return std::unique_ptr<DriveWatcher>(new DriveWatcher(std::move(*client)));
}

DriveWatcher::DriveWatcher(std::unique_ptr<platform::UdisksClient> client)
    : m_client(std::move(client)) {
    m_notifier = new QSocketNotifier(m_client->descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DriveWatcher::readBus);
    // What came while watch() waited for its answers already sits in the connection's queue.
    QTimer::singleShot(0, this, &DriveWatcher::readBus);
}

DriveWatcher::~DriveWatcher() = default;

void DriveWatcher::readBus() {
    const Result<bool> changed = m_client->dispatch();
    if (!changed) {
        stopWatching(changed.error().message);
        return;
    }
    if (!*changed) return;
    Result<std::vector<platform::UdisksBlock>> blocks = m_client->blockDevices();
    if (blocks) {
        emit blocksChanged(*blocks);
    } else {
        // udisks2 restarting, most likely: when it is back it announces its devices again,
        // and they are listed then.
        qWarning("The machine's drives cannot be listed now: %s", blocks.error().message.c_str());
    }
    // Announcements that arrived while the listing waited for its answer were read from the
    // socket into the connection's queue, where the notifier cannot see them: they are handled
    // on the next turn of the event loop.
    QTimer::singleShot(0, this, &DriveWatcher::readBus);
}

// A connection that failed stays failed; the drive menu keeps the drives it has.
void DriveWatcher::stopWatching(const std::string& reason) {
    m_notifier->setEnabled(false);
    qWarning("Drives that come and go are no longer followed: %s", reason.c_str());
}

}  // namespace bf::ui
