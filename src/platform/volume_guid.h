#pragma once

// The GUID that names a volume in "\\?\Volume{GUID}\". NTFS keeps no GUID of its own on the
// volume, so one is derived: stable for the volume, distinct between volumes.

#include <cstdint>
#include <span>
#include <string>

namespace bf::platform {

// "{SSSSSSSS-SSSS-SSSS-TTTT-TTTTTTTTTTTT}", upper-case: the 64-bit NTFS serial number in the
// first sixteen digits, and a tag of this program's in the last sixteen.
std::string volumeGuidFromSerial(std::uint64_t serial);

// A bare $MFT has no serial number; a 64-bit FNV-1a hash of its record 0 as it lies in the
// file and of the file's size takes its place, under a different tag.
std::string volumeGuidFromBareMft(std::span<const std::byte> rawRecord0, std::uint64_t fileSize);

}  // namespace bf::platform
