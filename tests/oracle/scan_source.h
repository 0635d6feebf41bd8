#pragma once

// Scans a real source the way the program does: the source gets a drive letter, the volume
// object is created for that letter, and the scan fills a table.

#include <memory>
#include <string>

#include "index/file_table.h"
#include "platform/linux_volume_services.h"
#include "volume/ntfs_volume.h"

namespace bf::test {

struct ScannedSource {
    std::string error;  // empty when the source was scanned
    std::unique_ptr<platform::LinuxVolumeServices> services;
    std::unique_ptr<TNTFSVolume> volume;
    TFileIDs table;
    ScanSummary summary;
};

// partition: 0 for a volume, a bare $MFT, or a disk with one NTFS partition.
std::unique_ptr<ScannedSource> scanSource(const std::string& path, int partition = 0);

// A fixture or sample unpacked by the build.
std::string unpackedPath(const std::string& fileName);

}  // namespace bf::test
