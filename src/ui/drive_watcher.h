#pragma once

// The machine's block devices as they come and go while the window runs. udisks2 announces
// every device that appears, disappears or changes (a file system found on a new loop device, a
// mount) on the system bus; the watcher listens on its own connection, woken by the window's
// event loop through a QSocketNotifier, and hands the whole new list to whoever follows it.
//
// Everything here runs on the thread that made the watcher (the window's): listing the devices
// is one quick call, and no device is ever opened here.

#include <QObject>

#include <memory>
#include <vector>

#include "platform/result.h"
#include "platform/udisks.h"

class QSocketNotifier;

namespace bf::ui {

class DriveWatcher final : public QObject {
    Q_OBJECT
public:
    // Connects to udisks2 and starts listening. Fails with the reason when udisks2 does not
    // answer (no system bus, no daemon): then the drives known at start are all there are.
    // Start it before the drives are first listed, so that none that comes in between is missed.
    static Result<std::unique_ptr<DriveWatcher>> start();
    ~DriveWatcher() override;

signals:
    // The block devices udisks2 manages now, after one or more of them came, went or changed.
    void blocksChanged(const std::vector<bf::platform::UdisksBlock>& blocks);

private:
    explicit DriveWatcher(std::unique_ptr<platform::UdisksClient> client);
    void readBus();
    void stopWatching(const std::string& reason);

    std::unique_ptr<platform::UdisksClient> m_client;
    QSocketNotifier* m_notifier = nullptr;  // a child of this object
};

}  // namespace bf::ui
