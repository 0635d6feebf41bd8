#pragma once

// Drive letters on Linux. The machine's NTFS partitions (found through the udev database, so
// that no read rights are needed to list them) get the letters from C: on, in the order of
// their device names; each source named on the command line gets the next free letters, one
// per NTFS volume it holds. A letter names one volume for the whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace bf::platform {

struct DriveEntry {
    char letter = 0;           // 'C'...
    std::string sourcePath;    // "/dev/sdb2", "/home/me/disk.img"
    int partition = 0;         // 0: the whole source is the volume (or a bare $MFT)
    std::uint64_t offset = 0;  // where the volume starts in the source
    std::uint64_t length = 0;  // bytes; 0 when unknown
    bool bareMft = false;
    bool fromCommandLine = false;
    std::string label;  // from the udev database where it knew one
};

class DriveTable {
public:
    // The machine's NTFS partitions. Reads /run/udev/data and /sys/class/block; a machine
    // without them has no drives of its own.
    static DriveTable discoverMachine();
    // The same from other roots (tests): `sysClassBlock` in place of /sys/class/block and
    // `udevData` in place of /run/udev/data.
    static DriveTable discoverMachine(const std::string& sysClassBlock,
                                      const std::string& udevData);

    // Adds the NTFS volumes of a source named by the user: a volume image or partition device
    // gets one letter, a disk one letter per NTFS partition, a bare $MFT one letter. Answers
    // the letters given, in partition order. Fails when the source cannot be opened or holds
    // no NTFS volume, with the reason; fails with kNotFound when all letters are taken.
    Result<std::vector<char>> addSource(const std::string& path);

    const std::vector<DriveEntry>& drives() const { return m_drives; }
    const DriveEntry* find(char letter) const;  // case-insensitive; nullptr when unknown

    // For tests and for discoverMachine: appends an entry with the next free letter and answers
    // it, or answers 0 (and adds nothing) when C: to Z: are all taken.
    char add(DriveEntry entry);

private:
    std::vector<DriveEntry> m_drives;
};

}  // namespace bf::platform
