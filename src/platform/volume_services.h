#pragma once

// What the volume reader asks of the system: the stand-ins for the Windows volume calls.
// TNTFSVolume is written against these interfaces only, so that tests can hand it a volume
// built in memory and the program hands it the Linux implementation (linux_volume_services.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/disk_field.h"
#include "platform/result.h"

namespace bf::platform {

// The answer of the NTFS volume data query, field by field as Windows defines it.
struct NtfsVolumeData {
    std::int64_t VolumeSerialNumber = 0;
    std::int64_t NumberSectors = 0;
    std::int64_t TotalClusters = 0;
    std::int64_t FreeClusters = 0;
    std::int64_t TotalReserved = 0;
    std::uint32_t BytesPerSector = 0;
    std::uint32_t BytesPerCluster = 0;
    std::uint32_t BytesPerFileRecordSegment = 0;
    std::uint32_t ClustersPerFileRecordSegment = 0;
    std::int64_t MftValidDataLength = 0;
    std::int64_t MftStartLcn = 0;
    std::int64_t Mft2StartLcn = 0;
    std::int64_t MftZoneStart = 0;
    std::int64_t MftZoneEnd = 0;
};

struct VolumeInformation {
    std::string label;         // UTF-8; empty when the volume has none or it cannot be known
    std::string fileSystem;    // "NTFS"
    std::uint32_t serial = 0;  // low 32 bits of the NTFS serial number; 0 when unknown
    std::uint32_t maxComponentLength = 0;
    std::uint32_t flags = 0;  // FILE_* flag bits
};

// The file-record answer: 8-byte number of the record delivered, 4-byte record length, then
// the record bytes (fixups applied). Written at the start of the caller's buffer.
inline constexpr std::size_t kFileRecordHeaderSize = 12;
inline constexpr Field<std::int64_t> kAnswerRecordNumber{0};
inline constexpr Field<std::uint32_t> kAnswerRecordLength{8};

// One open handle on a volume device.
class VolumeDevice {
public:
    virtual ~VolumeDevice() = default;
    virtual Result<NtfsVolumeData> ntfsVolumeData() = 0;
    // Delivers record `number` if it is in use, else the nearest lower in-use record, into
    // `out` (header + record). Never writes past out.size(): a buffer shorter than header +
    // record gets the header and as much of the record as fits. Fails for a negative number,
    // a buffer shorter than the header, no in-use record at or below `number`, or a read error.
    // A record whose update-sequence check fails is delivered with the signature "BAAD".
    virtual Status fileRecord(std::int64_t number, std::span<std::byte> out) = 0;
    // The data of a non-resident attribute that lies in one record (its header and mapping
    // pairs, as `attribute` holds them), read from the volume's clusters: at most out.size()
    // bytes. Answers how many bytes were read. The reader uses it for attribute lists too long
    // to stay inside their record.
    virtual Result<std::size_t> readNonResident(std::span<const std::byte> attribute,
                                                std::span<std::byte> out) = 0;
    // True when the source ends before the volume's $MFT does (a truncated image): the records
    // past its end cannot be delivered, and a scan of it holds only part of the volume.
    virtual bool cutShort() const { return false; }
    // Delivers record `number` itself, in use or not, as fileRecord does (a record whose
    // update-sequence check fails comes with the signature "BAAD"). For the forensic scan of
    // records no longer in use; a device that cannot tell them fails with kUnsupported.
    virtual Status anyFileRecord(std::int64_t number, std::span<std::byte> out) {
        (void)number;
        (void)out;
        return Error{kUnsupported, "this device delivers records in use only"};
    }
};

class VolumeServices {
public:
    virtual ~VolumeServices() = default;
    // "C:\" -> "\\?\Volume{GUID}\"; nullopt when the mount point names no volume.
    virtual std::optional<std::string> volumeNameForMountPoint(std::string_view mountPoint) = 0;
    // Information of the volume whose root is `root` ("C:\").
    virtual std::optional<VolumeInformation> volumeInformation(std::string_view root) = 0;
    // Opens "\\.\Volume{GUID}" read-only. Fails with the reason (no rights, gone, not NTFS).
    virtual Result<std::unique_ptr<VolumeDevice>> openDevice(std::string_view devicePath) = 0;
};

// Shows a message and waits for the user (the CLI prints it; the window shows a box).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(std::string_view text, std::string_view caption) = 0;
};

}  // namespace bf::platform
