#pragma once

// VolumeServices for one volume whose bytes are already at hand (memory, a partition's slice):
// drive C: is that volume, named by its GUID as on a real machine, and every device open
// reads it again from the same bytes, as the Linux services reopen a drive's source.

#include <memory>
#include <optional>
#include <string>

#include "platform/byte_source.h"
#include "platform/ntfs_device.h"
#include "platform/volume_services.h"

namespace bf::fuzz {

class MemoryVolumeServices final : public platform::VolumeServices {
public:
    MemoryVolumeServices(std::shared_ptr<const platform::ByteSource> source,
                         platform::NtfsSourceKind kind);

    std::optional<std::string> volumeNameForMountPoint(std::string_view mountPoint) override;
    std::optional<platform::VolumeInformation> volumeInformation(std::string_view root) override;
    Result<std::unique_ptr<platform::VolumeDevice>> openDevice(
        std::string_view devicePath) override;

private:
    struct Described {
        std::string guid;
        platform::VolumeInformation information;
    };
    // The first open's answers, kept; nothing when the bytes are no volume.
    const std::optional<Described>& describe();

    std::shared_ptr<const platform::ByteSource> m_source;
    platform::NtfsSourceKind m_kind;
    bool m_described = false;
    std::optional<Described> m_volume;
};

}  // namespace bf::fuzz
