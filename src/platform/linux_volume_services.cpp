#include "platform/linux_volume_services.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/device_access.h"

namespace bf::platform {
namespace {

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// "C:\", "c:\" or "C:" -> 'C'.
std::optional<char> letterOfMountPoint(std::string_view mountPoint) {
    if (mountPoint.size() < 2 || mountPoint.size() > 3 || mountPoint[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(mountPoint[0])) ||
        (mountPoint.size() == 3 && mountPoint[2] != '\\')) {
        return std::nullopt;
    }
    return upper(mountPoint[0]);
}

// "\\.\Volume{GUID}" (a trailing backslash allowed) -> "{GUID}" in upper case.
std::optional<std::string> guidOfDevicePath(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\.\\Volume";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    if (path.ends_with('\\')) path.remove_suffix(1);
    if (path.size() != 38 || path.front() != '{' || path.back() != '}') return std::nullopt;
    std::string guid(path);
    std::transform(guid.begin(), guid.end(), guid.begin(), upper);
    return guid;
}

}  // namespace

LinuxVolumeServices::LinuxVolumeServices(DriveTable drives) : m_drives(std::move(drives)) {}

Result<LinuxVolumeServices::OpenedVolume> LinuxVolumeServices::describe(char letter) {
    if (auto it = m_opened.find(letter); it != m_opened.end()) return it->second;
    Result<std::unique_ptr<NtfsDevice>> device = openDrive(letter);
    if (!device) return device.error();
    OpenedVolume opened{(*device)->volumeGuid(),
                        (*device)->volumeInformation(),
                        {(*device)->recordCount(), (*device)->claimedRecordCount()}};
    m_guidToLetter[opened.guid] = letter;
    m_opened.emplace(letter, opened);
    return opened;
}

Status LinuxVolumeServices::checkDrive(char letter) {
    Result<OpenedVolume> opened = describe(upper(letter));
    if (!opened) return opened.error();
    return {};
}

std::optional<LinuxVolumeServices::Shortfall> LinuxVolumeServices::shortfall(char letter) const {
    const auto it = m_opened.find(upper(letter));
    if (it == m_opened.end() ||
        it->second.records.heldRecords >= it->second.records.claimedRecords) {
        return std::nullopt;
    }
    return it->second.records;
}

std::optional<std::string> LinuxVolumeServices::volumeNameForMountPoint(
    std::string_view mountPoint) {
    const std::optional<char> letter = letterOfMountPoint(mountPoint);
    if (!letter) return std::nullopt;
    Result<OpenedVolume> opened = describe(*letter);
    if (!opened) return std::nullopt;
    return "\\\\?\\Volume" + opened->guid + "\\";
}

std::optional<VolumeInformation> LinuxVolumeServices::volumeInformation(std::string_view root) {
    const std::optional<char> letter = letterOfMountPoint(root);
    if (!letter) return std::nullopt;
    Result<OpenedVolume> opened = describe(*letter);
    if (!opened) return std::nullopt;
    return opened->information;
}

Result<std::unique_ptr<VolumeDevice>> LinuxVolumeServices::openDevice(std::string_view devicePath) {
    const std::optional<std::string> guid = guidOfDevicePath(devicePath);
    if (!guid) return Error{kNotFound, "not a volume device path: " + std::string(devicePath)};
    const auto it = m_guidToLetter.find(*guid);
    if (it == m_guidToLetter.end()) return Error{kNotFound, "no drive holds the volume " + *guid};
    Result<std::unique_ptr<NtfsDevice>> device = openDrive(it->second);
    if (!device) return device.error();
    if ((*device)->volumeGuid() != *guid) {
        return Error{kNotFound,
                     "the volume " + *guid + " is no longer on drive " + it->second + ":"};
    }
    return std::unique_ptr<VolumeDevice>(std::move(device.value()));
}

Result<std::unique_ptr<NtfsDevice>> LinuxVolumeServices::openDrive(char letter) {
    const DriveEntry* drive = m_drives.find(letter);
    if (drive == nullptr) return Error{kNotFound, std::string("no drive ") + upper(letter) + ":"};
    Result<std::unique_ptr<ByteSource>> file = openVolumeSource(drive->sourcePath);
    if (!file) return file.error();
    std::shared_ptr<const ByteSource> source = std::move(file.value());
    if (drive->offset != 0 || drive->partition != 0) {
        const std::uint64_t rest = source->size() - std::min(drive->offset, source->size());
        const std::uint64_t length = drive->length != 0 ? drive->length : rest;
        source = makeSliceSource(std::move(source), drive->offset, length);
    }
    return NtfsDevice::open(std::move(source),
                            drive->bareMft ? NtfsSourceKind::BareMft : NtfsSourceKind::Volume);
}

}  // namespace bf::platform
