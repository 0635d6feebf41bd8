#pragma once

// An NTFS volume read straight from its bytes: the device behind VolumeDevice on Linux.
//
// Opened on a volume (boot sector at offset 0) it reads the boot sector, $MFT's record 0
// (its $DATA runs, following an attribute list into extension records, and its $BITMAP) and
// $Bitmap, $Volume for the label. Opened on a bare $MFT file (records back to back, no boot
// sector) it takes the record size from record 0, treats a record as in use when its header
// says so, and derives what it can of the volume data from the records.
//
// Records are read in large chunks into a buffer that is reused, and fetches are served from
// it. Chunks lie on a fixed grid of $MFT's data, so a scan that asks for descending numbers
// reads each chunk once (mft_record_reader.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/byte_source.h"
#include "platform/mft_record_reader.h"
#include "platform/result.h"
#include "platform/volume_services.h"

namespace bf::platform {

enum class NtfsSourceKind { Volume, BareMft };

struct DeviceState;

class NtfsDevice final : public VolumeDevice {
public:
    // Fails with kNotNtfs when the bytes are neither an NTFS boot sector (Volume) nor a $MFT
    // whose record 0 is readable (BareMft), or kCorrupt when $MFT cannot be located.
    // `chunkBytes` is the size of the reads a scan makes of $MFT; tests make it small.
    static Result<std::unique_ptr<NtfsDevice>> open(
        std::shared_ptr<const ByteSource> source, NtfsSourceKind kind,
        std::size_t chunkBytes = MftRecordReader::kChunkBytes);
    ~NtfsDevice() override;

    Result<NtfsVolumeData> ntfsVolumeData() override;
    Status fileRecord(std::int64_t number, std::span<std::byte> out) override;
    Result<std::size_t> readNonResident(std::span<const std::byte> attribute,
                                        std::span<std::byte> out) override;

    bool cutShort() const override { return claimedRecordCount() > recordCount(); }
    Status anyFileRecord(std::int64_t number, std::span<std::byte> out) override;

    const VolumeInformation& volumeInformation() const;
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": from the 64-bit serial for a volume, from a
    // hash of record 0 and the file size for a bare $MFT. Stable for the volume, distinct
    // between volumes.
    std::string volumeGuid() const;
    std::uint32_t recordSize() const;
    std::int64_t recordCount() const;  // records of $MFT's data that the source holds
    // Records that $MFT's sizes claim: above recordCount() when the source ends before $MFT
    // does (a truncated image), whose later records cannot be listed.
    std::int64_t claimedRecordCount() const;
    bool isInUse(std::int64_t number) const;

    // What the device knows of its volume, for the readers inside the platform layer (the
    // content reader) that work from the same records and clusters.
    const DeviceState& state() const;

private:
    struct Impl;
    explicit NtfsDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace bf::platform
