/*
 * Serves volume queries for drive C: from one shared byte source. The two lookups share a
 * description that describe() reads on first use, while openDevice makes a new device over the
 * same source for each call. The volume name handed out ends in a backslash; openDevice matches
 * the "\\.\" form of that name without it.
 */
#include "memory_volume.h"

#include <utility>

namespace bf::fuzz {

namespace {
constexpr std::string_view kDrive = "C:";
bool isDriveRoot(std::string_view root) {
    return root == "C:\\" || root == kDrive;
}
}  // namespace

MemoryVolumeServices::MemoryVolumeServices(std::shared_ptr<const platform::ByteSource> source,
                                           platform::NtfsSourceKind kind)
    : m_source(std::move(source)), m_kind(kind) {}

const std::optional<MemoryVolumeServices::Described>& MemoryVolumeServices::describe() {
    // The flag is set before the open, so a source that fails to open is tried once and yields
    // nothing from then on.
    if (!m_described) {
        m_described = true;
        Result<std::unique_ptr<platform::NtfsDevice>> device =
            platform::NtfsDevice::open(m_source, m_kind);
        if (device) m_volume = Described{(*device)->volumeGuid(), (*device)->volumeInformation()};
    }
    return m_volume;
}

std::optional<std::string> MemoryVolumeServices::volumeNameForMountPoint(
    std::string_view mountPoint) {
    if (!isDriveRoot(mountPoint) || !describe()) return std::nullopt;
    return "\\\\?\\Volume" + m_volume->guid + "\\";
}

std::optional<platform::VolumeInformation> MemoryVolumeServices::volumeInformation(
    std::string_view root) {
    if (!isDriveRoot(root) || !describe()) return std::nullopt;
    return m_volume->information;
}

Result<std::unique_ptr<platform::VolumeDevice>> MemoryVolumeServices::openDevice(
    std::string_view devicePath) {
    // describe() has to come first: m_volume may be dereferenced only once it holds a value.
    if (!describe() || devicePath != "\\\\.\\Volume" + m_volume->guid) {
        return Error{kNotFound, "no such volume: " + std::string(devicePath)};
    }
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        platform::NtfsDevice::open(m_source, m_kind);
    if (!device) return device.error();
    return std::unique_ptr<platform::VolumeDevice>(std::move(device.value()));
}

}  // namespace bf::fuzz
