#pragma once

// Indexes a volume whose bytes are at hand the way the program indexes a drive: the index
// build scans it, resolves the paths, saves the cache file and sorts the orders; a second
// build reads the cache file back. Checks the index (index_checks.h) and that the second build
// gives the first one's index. The cache file goes to the scratch folder and is removed.

#include <memory>

#include "platform/byte_source.h"
#include "platform/ntfs_device.h"

namespace bf::fuzz {

// Answers the entries of the index.
std::size_t indexVolume(std::shared_ptr<const platform::ByteSource> source,
                        platform::NtfsSourceKind kind);

std::shared_ptr<const platform::ByteSource> memorySource(std::span<const std::uint8_t> data);

}  // namespace bf::fuzz
