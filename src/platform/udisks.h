#pragma once

// The machine's block devices as the udisks2 daemon knows them, asked over the system bus with
// sd-bus. udisks2 is how a desktop program reaches disks without being root: it lists every
// block device with its file system, label and mount points (no read rights needed), and hands
// out a read-only descriptor of a device once polkit allows it, asking the user through the
// desktop's authentication agent where the policy says so.
//
// Nothing here mounts, unmounts or writes: the only methods called are GetManagedObjects, the
// Properties Get of a file system's mount points, Block.OpenForBackup and Block.OpenDevice
// with mode "r".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/result.h"

namespace bf::platform {

// One object of udisks2 that has the org.freedesktop.UDisks2.Block interface.
struct UdisksBlock {
    std::string objectPath;      // "/org/freedesktop/UDisks2/block_devices/sdb2"
    std::string device;          // PreferredDevice, else Device: "/dev/sdb2"
    std::string kernelDevice;    // Device: the name under /dev the kernel gave it
    std::uint64_t size = 0;      // bytes
    std::string idType;          // "ntfs", "ext4", ... ; empty when no file system was found
    std::string label;           // IdLabel
    bool hasFilesystem = false;  // the object also has the Filesystem interface
    std::vector<std::string> mountPoints;  // Filesystem.MountPoints, in udisks2's order
};

// The codes of a failed udisks2 call, beside ErrorCode's: why udisks2 said no, for the
// message that tells the user what would give access.
inline constexpr int kUdisksNoService = 10101;
inline constexpr int kUdisksNotAuthorized = 10102;
inline constexpr int kUdisksDismissed = 10103;
inline constexpr int kUdisksFailed = 10104;

// One connection to the system bus. Calls block until udisks2 answers; OpenForBackup with
// interaction allowed waits while the user types a password, so the window calls it from a
// worker thread. A client is used by one thread at a time.
class UdisksClient {
public:
    // Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and
    // checks that udisks2 answers there. Fails with kUdisksNoService and the reason.
    static Result<std::unique_ptr<UdisksClient>> connect();
    ~UdisksClient();
    UdisksClient(const UdisksClient&) = delete;
    UdisksClient& operator=(const UdisksClient&) = delete;

    // Every block device udisks2 manages, in the order of their device names.
    Result<std::vector<UdisksBlock>> blockDevices();
    // The current mount points of one object's file system (empty when it is not mounted).
    Result<std::vector<std::string>> mountPoints(const std::string& objectPath);
    // A read-only descriptor of `device` ("/dev/sdb2", or any of its links) through
    // Block.OpenForBackup; of a mounted device, which that refuses as busy, through
    // Block.OpenDevice with mode "r". With `allowInteraction` polkit may ask the user for a
    // password.
    // Fails with kUdisksNotAuthorized, kUdisksDismissed, kUdisksFailed or kUdisksNoService.
    Result<UniqueFd> openForBackup(const std::string& device, bool allowInteraction);

    // Starts listening for block devices that come and go (InterfacesAdded, InterfacesRemoved)
    // or change (PropertiesChanged: a file system found on a new loop device, a mount).
    Status watch();
    // The connection's descriptor: readable when a message may wait (for poll loops and
    // QSocketNotifier).
    int descriptor() const;
    // Handles what has arrived without waiting; true when a block device came, went or changed
    // since the last call, so that the caller lists them again.
    Result<bool> dispatch();
    // Waits up to `timeout` for something to arrive, then dispatches it.
    Result<bool> wait(std::chrono::milliseconds timeout);

private:
    struct Bus;
    explicit UdisksClient(std::unique_ptr<Bus> bus);
    Result<UniqueFd> openBlock(const std::string& objectPath, const char* method,
                               bool allowInteraction, const std::string& what);
    std::unique_ptr<Bus> m_bus;
};

}  // namespace bf::platform
