#pragma once

// VolumeServices on Linux: drive letters from a DriveTable, volumes read with NtfsDevice.
// A device path names the volume by its GUID; the services remember which drive each GUID
// came from, so that opening "\\.\Volume{GUID}" opens that drive's source.
//
// Opening a volume reads its boot sector, $MFT's record 0 and $BITMAP, and for a bare $MFT file
// every record's header: too much to repeat for each of the opens that one build makes (the
// drive's description, the volume data, the highest record, the scan). The services therefore
// keep the device they opened, and openDevice lends it out again; a device handed back parks
// for the next open of the same drive, as long as the drive's source still begins with the bytes
// it was opened on. A services object lives for one build or one command and is used from one
// thread, so what it keeps never outlives the run that read it.

#include <map>
#include <memory>
#include <string>

#include "platform/drive_table.h"
#include "platform/ntfs_device.h"
#include "platform/volume_services.h"

namespace bf::platform {

class LinuxVolumeServices final : public VolumeServices {
public:
    explicit LinuxVolumeServices(DriveTable drives);
    ~LinuxVolumeServices() override;

    std::optional<std::string> volumeNameForMountPoint(std::string_view mountPoint) override;
    std::optional<VolumeInformation> volumeInformation(std::string_view root) override;
    Result<std::unique_ptr<VolumeDevice>> openDevice(std::string_view devicePath) override;

    // Opens the drive's volume once to learn its GUID and information, kept for later calls;
    // fails with the reason when it cannot be read (the CLI reports it before a scan).
    Status checkDrive(char letter);

    // What a checked drive's source lacks of its volume: the records that $MFT claims and the
    // source, a truncated image, does not hold (0 when it holds them all). Its records and
    // the records that $MFT claims, for the warning that says so.
    struct Shortfall {
        std::int64_t heldRecords = 0;
        std::int64_t claimedRecords = 0;
    };
    std::optional<Shortfall> shortfall(char letter) const;

    // Opens the volume of a drive letter directly, with the reason when it cannot be read
    // (the CLI reports it before a scan). `letter` is case-insensitive.
    Result<std::unique_ptr<NtfsDevice>> openDrive(char letter);

    const DriveTable& drives() const { return m_drives; }

    // The devices kept between opens, shared with the devices lent out.
    struct ParkedDevices;

private:
    // What a drive's volume told when it was first opened; a letter names one volume for the
    // whole run, so it is asked once.
    struct OpenedVolume {
        std::string guid;
        VolumeInformation information;
        Shortfall records;
    };
    Result<OpenedVolume> describe(char letter);
    // The drive's source (its partition's slice of a disk), and a device opened on it.
    Result<std::shared_ptr<const ByteSource>> openSource(char letter) const;
    Result<std::unique_ptr<NtfsDevice>> openOn(char letter,
                                               std::shared_ptr<const ByteSource> source) const;

    DriveTable m_drives;
    std::shared_ptr<ParkedDevices> m_parked;     // shared with the devices lent out
    std::map<std::string, char> m_guidToLetter;  // "{GUID}" -> drive letter
    std::map<char, OpenedVolume> m_opened;       // upper-case drive letter -> its volume
};

}  // namespace bf::platform
