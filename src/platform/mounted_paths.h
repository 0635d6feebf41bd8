#pragma once

// Where the volumes behind the drive letters are mounted on this machine, so that a hit's
// Windows path ("C:\Windows\notepad.exe") can be handed to the file calls as the local path
// ("/mnt/win/Windows/notepad.exe"). A drive that came from udisks2 is mounted where udisks2
// says its file system is mounted now. For the others, and when udisks2 does not answer, a
// drive's volume is mounted when /proc/self/mountinfo holds a mount whose source is its
// partition device, or a loop device backed by its image file at the volume's offset.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/block_devices.h"
#include "platform/drive_table.h"

namespace bf::platform {

class MountedPaths {
public:
    virtual ~MountedPaths() = default;
    // The local path of `windowsPath` ("C:\a\b.txt"; the drive letter is its first character),
    // or nothing when that drive's volume is not mounted here.
    virtual std::optional<std::filesystem::path> localPath(std::string_view windowsPath) const = 0;
    // The same for many paths at once (the rows of a selection). By default one localPath
    // each; SystemMountedPaths reads the mount table once for all of them.
    virtual std::vector<std::optional<std::filesystem::path>> localPaths(
        const std::vector<std::string>& windowsPaths) const;
    // The other way: the Windows form ("C:\a", "C:\" for the root) of a local folder or file
    // that lies on a mounted drive's volume, as a folder picker gives it; nothing when it lies
    // on none. By default nothing.
    virtual std::optional<std::string> windowsPath(const std::filesystem::path& local) const;
};

// Where udisks2 says a drive's file system is mounted now; nothing when it cannot be asked.
using MountPointQuery =
    std::function<std::optional<std::vector<std::string>>(const DriveEntry& drive)>;

// Asks udisks2 on the system bus, over one connection made at the first question.
MountPointQuery udisksMountPointQuery();

// The mounts of the drives of `drives`, read from /proc/self/mountinfo (or `mountinfo` for
// tests) when asked. A drive from udisks2 is looked up with `udisksMounts` first. Partition devices
// and loop devices are looked up under `sysRoot` (class/block/NAME/{dev,partition},
// block/loopN/loop/{backing_file,offset}); tests pass a fake tree. Only files are read: no command
// is run.
class SystemMountedPaths final : public MountedPaths {
public:
    explicit SystemMountedPaths(const DriveTable& drives,
                                std::string mountinfo = "/proc/self/mountinfo",
                                const std::string& sysRoot = "/sys",
                                MountPointQuery udisksMounts = udisksMountPointQuery());
    std::optional<std::filesystem::path> localPath(std::string_view windowsPath) const override;
    std::vector<std::optional<std::filesystem::path>> localPaths(
        const std::vector<std::string>& windowsPaths) const override;
    std::optional<std::string> windowsPath(const std::filesystem::path& local) const override;

private:
    const DriveTable& m_drives;
    std::string m_mountinfo;
    BlockDevices m_devices;
    MountPointQuery m_udisksMounts;
};

}  // namespace bf::platform
