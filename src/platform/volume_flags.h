#pragma once

// The flags of a volume's information (VolumeInformation::flags): what its file system
// supports and how the volume is mounted.

#include <cstdint>

namespace bf::platform::volume_flag {

inline constexpr std::uint32_t kCaseSensitiveSearch = 0x1;
inline constexpr std::uint32_t kCasePreservedNames = 0x2;
inline constexpr std::uint32_t kUnicodeOnDisk = 0x4;
inline constexpr std::uint32_t kPersistentAcls = 0x8;
inline constexpr std::uint32_t kFileCompression = 0x10;
inline constexpr std::uint32_t kVolumeQuotas = 0x20;
inline constexpr std::uint32_t kSupportsSparseFiles = 0x40;
inline constexpr std::uint32_t kSupportsReparsePoints = 0x80;
inline constexpr std::uint32_t kSupportsRemoteStorage = 0x100;
inline constexpr std::uint32_t kVolumeIsCompressed = 0x8000;
inline constexpr std::uint32_t kSupportsObjectIds = 0x10000;
inline constexpr std::uint32_t kSupportsEncryption = 0x20000;
inline constexpr std::uint32_t kNamedStreams = 0x40000;
inline constexpr std::uint32_t kReadOnlyVolume = 0x80000;

}  // namespace bf::platform::volume_flag
