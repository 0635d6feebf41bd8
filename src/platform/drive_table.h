#pragma once

// Drive letters on Linux. The machine's NTFS partitions (found through udisks2 where it runs,
// else through the udev database, so that no read rights are needed to list them) get the
// letters from C: on, in the order of their device names; each source named on the command line
// gets the next free letters, one per NTFS volume it holds. A letter names one volume for the whole
// run.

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
    std::string label;  // from udisks2 or the udev database where they knew one
    // The udisks2 object of a drive that came from udisks2 ("/org/freedesktop/UDisks2/
    // block_devices/sdb2"); empty for one found in the udev database or named by the user.
    std::string udisksObject;
    std::vector<std::string> mountPoints;  // udisks2's mount points when the table was made
};

struct UdisksBlock;

// What updateMachine changed: the letters of drives that came and of drives that went.
struct DriveChanges {
    std::vector<char> added;
    std::vector<char> removed;
    bool empty() const { return added.empty() && removed.empty(); }
};

class DriveTable {
public:
    // The machine's NTFS volumes: from udisks2 when it answers on the system bus, else from
    // /run/udev/data and /sys/class/block; a machine without either has no drives of its own.
    static DriveTable discoverMachine();
    // The NTFS volumes among udisks2's block devices (IdType "ntfs"), in device-name order.
    static DriveTable fromUdisks(const std::vector<UdisksBlock>& blocks);
    // Brings the machine's drives in line with udisks2's current list: a new NTFS volume gets
    // the next free letter (the letter it had before if it was here earlier in the run), a gone
    // one leaves the table, and the labels and mount points of the others are updated. Drives
    // named by the user are never touched. Letters of the drives that stay do not change.
    DriveChanges updateMachine(const std::vector<UdisksBlock>& blocks);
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
    // Machine drives that went during the run: their letters stay theirs until they come back.
    std::vector<DriveEntry> m_gone;
};

}  // namespace bf::platform
