#include "platform/mounted_paths.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/block_devices.h"
#include "platform/udisks.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;

// One line of mountinfo, with its escapes decoded.
struct MountLine {
    std::string majorMinor;  // "8:18"; anonymous numbers (FUSE) have major 0
    std::string root;        // the directory of the file system that is mounted, "/" for all
    std::string mountPoint;
    std::string source;
};

// The kernel writes space, tab, newline and backslash of a path as \ooo (\040 for a space).
std::string decodeOctalEscapes(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            const int value =
                (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
// mount id, parent id, major:minor, root, mount point, options, optional fields ended by "-",
// then file system type, source and super options.
std::optional<MountLine> parseMountLine(const std::string& line) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    const auto dash = std::find(fields.begin() + std::min<std::size_t>(6, fields.size()),
                                fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) return std::nullopt;
    MountLine mount;
    mount.majorMinor = std::string(fields[2]);
    mount.root = decodeOctalEscapes(fields[3]);
    mount.mountPoint = decodeOctalEscapes(fields[4]);
    mount.source = decodeOctalEscapes(*(dash + 2));
    return mount;
}

std::vector<MountLine> readMountInfo(const std::string& file) {
    std::vector<MountLine> mounts;
    std::istringstream lines(readSmallFile(file));
    for (std::string line; std::getline(lines, line);) {
        if (std::optional<MountLine> mount = parseMountLine(line)) mounts.push_back(*mount);
    }
    return mounts;
}

// `path` with its symbolic links resolved as far as it exists (a fake /dev in tests does not).
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path).lexically_normal() : real;
}

// Resolved paths of the same file: the same text, or the same device and inode.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// What identifies the volume of a drive, worked out once per look-up.
struct DriveFacts {
    const DriveEntry& drive;
    fs::path source;           // resolved
    std::string deviceNumber;  // "8:18" of the volume's block device; empty for an image

    DriveFacts(const DriveEntry& entry, const BlockDevices& sys)
        : drive(entry), source(resolved(entry.sourcePath)) {
        const std::string name = kernelName(source);
        if (name.empty()) return;
        const std::string volume = drive.partition > 0 ? sys.partitionOf(name, drive.partition)
                                   : drive.offset == 0 ? name
                                                       : std::string();
        if (!volume.empty()) deviceNumber = sys.deviceNumber(volume);
    }
};

// Whether `mount` shows the volume of the drive.
bool mountShowsDrive(const MountLine& mount, const DriveFacts& facts, const BlockDevices& sys) {
    const DriveEntry& drive = facts.drive;
    if (drive.bareMft) return false;
    // The device number the kernel gives a mount by one of its own drivers is that of the
    // partition device. FUSE mounts get anonymous numbers (major 0) and match by source.
    if (!facts.deviceNumber.empty() && !mount.majorMinor.starts_with("0:") &&
        mount.majorMinor == facts.deviceNumber) {
        return true;
    }
    // Only a path names a device or an image; "tmpfs", "none" and the like name nothing.
    if (!mount.source.starts_with('/')) return false;
    const fs::path source = resolved(mount.source);
    // The source itself: a partition device, or an image that ntfs-3g mounted directly.
    if (drive.partition == 0 && drive.offset == 0 && sameFile(source, facts.source)) return true;

    const std::string name = kernelName(source);
    if (name.empty()) return false;
    if (const int part = sys.partitionNumber(name); part > 0) {
        // A partition device: partition `part` of a disk device, or of a loop device that
        // shows a whole disk image (losetup --partscan).
        if (part != drive.partition) return false;
        const std::string disk = sys.parentDisk(name);
        if (disk.empty()) return false;
        if (sameFile(resolved("/dev/" + disk), facts.source)) return true;
        const std::optional<LoopBacking> loop = sys.loop(disk);
        return loop && loop->offset == 0 && sameFile(resolved(loop->backingFile), facts.source);
    }
    // A loop device over the image, starting where the volume starts.
    const std::optional<LoopBacking> loop = sys.loop(name);
    return loop && loop->offset == drive.offset &&
           sameFile(resolved(loop->backingFile), facts.source);
}

// `relative` ("Windows/notepad.exe") below the mount: the root of the mount is the part of the
// volume it shows ("/" for the whole volume, "/Windows" for a bind mount of that folder).
std::optional<fs::path> pathBelowMount(const MountLine& mount, const std::string& relative) {
    std::string root = mount.root;
    while (!root.empty() && root.front() == '/') root.erase(0, 1);
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty())
        return relative.empty() ? fs::path(mount.mountPoint)
                                : fs::path(mount.mountPoint) / relative;
    if (relative == root) return fs::path(mount.mountPoint);
    if (relative.size() > root.size() && relative.starts_with(root) &&
        relative[root.size()] == '/') {
        return fs::path(mount.mountPoint) / relative.substr(root.size() + 1);
    }
    return std::nullopt;
}

// The mounts that show the volume of `drive`, those of the whole volume first: where udisks2
// says it is mounted, for a drive of udisks2's that it answers for (the mount table tells
// the part of the volume each mount shows), else those of the mount table, in its order.
std::vector<MountLine> mountsOfDrive(const DriveEntry& drive, const std::vector<MountLine>& all,
                                     const BlockDevices& sys, const MountPointQuery& udisks) {
    std::vector<MountLine> mounts;
    std::optional<std::vector<std::string>> points;
    if (!drive.udisksObject.empty() && udisks) points = udisks(drive);
    if (points) {
        for (const std::string& point : *points) {
            const auto listed = std::find_if(
                all.begin(), all.end(), [&](const MountLine& m) { return m.mountPoint == point; });
            if (listed != all.end()) {
                mounts.push_back(*listed);
            } else {
                MountLine whole;
                whole.root = "/";
                whole.mountPoint = point;
                mounts.push_back(std::move(whole));
            }
        }
    } else {
        const DriveFacts facts(drive, sys);
        for (const MountLine& mount : all) {
            if (mountShowsDrive(mount, facts, sys)) mounts.push_back(mount);
        }
    }
    std::stable_partition(mounts.begin(), mounts.end(),
                          [](const MountLine& m) { return m.root == "/"; });
    return mounts;
}

// "C:\a\b.txt" on a drive shown by `mounts`.
std::optional<fs::path> mapPath(std::string_view windowsPath,
                                const std::vector<MountLine>& mounts) {
    // "C:\a\b.txt" -> "a/b.txt"; "C:" and "C:\" -> "".
    std::string relative(windowsPath.substr(2));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    // A name on the volume is never "." or ".."; such a step would lead out of the mount.
    for (const auto& step : fs::path(relative)) {
        if (step == "." || step == "..") return std::nullopt;
    }
    for (const MountLine& mount : mounts) {
        if (std::optional<fs::path> local = pathBelowMount(mount, relative)) return local;
    }
    return std::nullopt;
}

// The Windows form of `local` when it lies below `mount` of the drive `letter`: the mount's
// root (the part of the volume it shows) joined with the path below the mount point.
std::optional<std::string> windowsPathBelowMount(const MountLine& mount, char letter,
                                                 const fs::path& local) {
    const fs::path point = fs::path(mount.mountPoint).lexically_normal();
    const fs::path below = local.lexically_normal().lexically_relative(point);
    if (below.empty() || *below.begin() == "..") return std::nullopt;
    std::string text = std::string(1, letter) + ":";
    for (const auto& step : fs::path(mount.root) / below) {
        const std::string name = step.string();
        if (name.empty() || name == "/" || name == ".") continue;
        text += "\\" + name;
    }
    if (text.size() == 2) text += "\\";
    return text;
}

BlockDeviceRoots sysfsRoots(const std::string& sysRoot) {
    BlockDeviceRoots roots;
    roots.classBlock = fs::path(sysRoot) / "class" / "block";
    roots.block = fs::path(sysRoot) / "block";
    return roots;
}

bool hasDriveLetter(std::string_view windowsPath) {
    return windowsPath.size() >= 2 && windowsPath[1] == ':';
}

}  // namespace

std::vector<std::optional<fs::path>> MountedPaths::localPaths(
    const std::vector<std::string>& windowsPaths) const {
    std::vector<std::optional<fs::path>> paths;
    paths.reserve(windowsPaths.size());
    for (const std::string& p : windowsPaths) paths.push_back(localPath(p));
    return paths;
}

std::optional<std::string> MountedPaths::windowsPath(const fs::path&) const {
    return std::nullopt;
}

std::optional<std::string> SystemMountedPaths::windowsPath(const fs::path& local) const {
    if (!local.is_absolute()) return std::nullopt;
    const std::vector<MountLine> all = readMountInfo(m_mountinfo);
    // The deepest mount point that holds the path decides, as it does for the file calls.
    std::optional<std::string> best;
    std::size_t bestDepth = 0;
    for (const DriveEntry& drive : m_drives.drives()) {
        for (const MountLine& mount : mountsOfDrive(drive, all, m_devices, m_udisksMounts)) {
            std::optional<std::string> text = windowsPathBelowMount(mount, drive.letter, local);
            const std::size_t depth = mount.mountPoint.size();
            if (text && (!best || depth > bestDepth)) {
                best = std::move(text);
                bestDepth = depth;
            }
        }
    }
    return best;
}

SystemMountedPaths::SystemMountedPaths(const DriveTable& drives, std::string mountinfo,
                                       const std::string& sysRoot, MountPointQuery udisksMounts)
    : m_drives(drives),
      m_mountinfo(std::move(mountinfo)),
      m_devices(sysfsRoots(sysRoot)),
      m_udisksMounts(std::move(udisksMounts)) {}

MountPointQuery udisksMountPointQuery() {
    // The connection is shared by the copies of the query and made at the first question; a
    // failed question drops it, so that a udisks2 that comes back is found again.
    auto client = std::make_shared<std::unique_ptr<UdisksClient>>();
    return [client](const DriveEntry& drive) -> std::optional<std::vector<std::string>> {
        if (!*client) {
            Result<std::unique_ptr<UdisksClient>> connected = UdisksClient::connect();
            if (!connected) return std::nullopt;
            *client = std::move(*connected);
        }
        Result<std::vector<std::string>> points = (*client)->mountPoints(drive.udisksObject);
        if (!points) {
            client->reset();
            return std::nullopt;
        }
        return std::move(*points);
    };
}

std::optional<fs::path> SystemMountedPaths::localPath(std::string_view windowsPath) const {
    if (!hasDriveLetter(windowsPath)) return std::nullopt;
    const DriveEntry* drive = m_drives.find(windowsPath[0]);
    if (drive == nullptr) return std::nullopt;
    return mapPath(windowsPath,
                   mountsOfDrive(*drive, readMountInfo(m_mountinfo), m_devices, m_udisksMounts));
}

std::vector<std::optional<fs::path>> SystemMountedPaths::localPaths(
    const std::vector<std::string>& windowsPaths) const {
    // One reading of the mount table, and one search of it per drive, for all the paths.
    const std::vector<MountLine> all = readMountInfo(m_mountinfo);
    std::map<const DriveEntry*, std::vector<MountLine>> mountsByDrive;
    std::vector<std::optional<fs::path>> paths;
    paths.reserve(windowsPaths.size());
    for (const std::string& windowsPath : windowsPaths) {
        const DriveEntry* drive =
            hasDriveLetter(windowsPath) ? m_drives.find(windowsPath[0]) : nullptr;
        if (drive == nullptr) {
            paths.emplace_back();
            continue;
        }
        auto it = mountsByDrive.find(drive);
        if (it == mountsByDrive.end()) {
            it = mountsByDrive.emplace(drive, mountsOfDrive(*drive, all, m_devices, m_udisksMounts))
                     .first;
        }
        paths.push_back(mapPath(windowsPath, it->second));
    }
    return paths;
}

}  // namespace bf::platform
