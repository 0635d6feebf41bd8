#pragma once

// The block devices of this machine as sysfs and the udev database describe them. Only small
// text files are read, never a device, so that nothing here needs read rights on the disks and
// tests can pass fake trees: class/block/NAME/{dev,size,partition} (NAME links to the device's
// directory, a partition's lies inside its disk's), block/NAME/loop/{backing_file,offset} for
// loop devices, and udev's bMAJOR:MINOR entries with their "E:KEY=value" lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bf::platform {

// The whole of a small text file; empty when it cannot be read.
std::string readSmallFile(const std::filesystem::path& path);

// The kernel's name of a device path: "sdb2" for "/dev/sdb2", "cciss!c0d0p1" for
// "/dev/cciss/c0d0p1" (sysfs writes the "/" of such names as "!"); empty when the path does not
// lie in /dev. Links such as /dev/disk/by-uuid/... must be resolved before.
std::string kernelName(const std::filesystem::path& devicePath);
// The other way: "/dev/cciss/c0d0p1" for "cciss!c0d0p1".
std::string devicePath(std::string_view kernelName);

// What the udev database knows of a device's file system.
struct UdevFacts {
    bool ntfs = false;
    std::string label;  // ID_FS_LABEL_ENC decoded where udev wrote it, else ID_FS_LABEL
};

// A loop device's backing file, and where in it the device starts.
struct LoopBacking {
    std::string backingFile;
    std::uint64_t offset = 0;
};

struct BlockDeviceRoots {
    std::filesystem::path classBlock = "/sys/class/block";
    std::filesystem::path block = "/sys/block";
    std::filesystem::path udevData = "/run/udev/data";
};

class BlockDevices {
public:
    explicit BlockDevices(BlockDeviceRoots roots = {}) : m_roots(std::move(roots)) {}

    // The kernel names of every block device, in name order.
    std::vector<std::string> names() const;
    // "8:17" from the device's dev file; empty unless it has that form.
    std::string deviceNumber(const std::string& name) const;
    // The device's size from its size file (512-byte units), 0 when that cannot be read.
    std::uint64_t sizeInBytes(const std::string& name) const;
    // The partition number of a partition device, 0 for a whole device.
    int partitionNumber(const std::string& name) const;
    // The disk that holds a partition device: the directory above it in sysfs.
    std::string parentDisk(const std::string& name) const;
    // Partition `number` of `disk` ("sdb", 2 -> "sdb2"), found among the disk's sysfs entries;
    // empty when it has none of that number.
    std::string partitionOf(const std::string& disk, int number) const;
    // The backing file of loop device `name`; nothing when it is no loop device or has none.
    std::optional<LoopBacking> loop(const std::string& name) const;
    // The udev database entry of the device numbered `deviceNumber` ("8:17"); the facts of an
    // empty entry when udev has none.
    UdevFacts udevFacts(const std::string& deviceNumber) const;

private:
    std::filesystem::path classDir(const std::string& name) const {
        return m_roots.classBlock / name;
    }

    BlockDeviceRoots m_roots;
};

}  // namespace bf::platform
