#pragma once

// What an open NtfsDevice knows, and the steps of filling it in that volumes and bare $MFT
// files share (the two openers are ntfs_volume_open.h and bare_mft_open.h). Internal to the
// platform layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/attribute_gather.h"
#include "platform/byte_source.h"
#include "platform/mft_record_reader.h"
#include "platform/ntfs_device.h"
#include "platform/record_bitmap.h"
#include "platform/result.h"
#include "platform/volume_services.h"

namespace bf::platform {

struct DeviceState {
    NtfsSourceKind kind = NtfsSourceKind::Volume;
    std::uint32_t clusterSize = 0;
    std::uint32_t fixupStride = 0;
    std::unique_ptr<MftRecordReader> reader;  // never null once opened
    RecordBitmap inUse;                       // size() == reader->recordCount()
    // Records that $MFT's sizes claim; more than reader->recordCount() when the source ends
    // before $MFT does (a truncated image), and the records past it cannot be read.
    std::int64_t claimedRecordCount = 0;
    NtfsVolumeData volumeData;  // FreeClusters filled in by the first query
    VolumeInformation information;
    std::string guid;
    // $Bitmap's data, kept to count the free clusters on the first volume-data query rather
    // than on every open; nothing when the volume has none we can read (free count 0).
    std::optional<AttributeValue> clusterBitmap;
    bool freeClustersCounted = false;
};

// Record `number` of an opened device, copied out with its fixups applied; kCorrupt when they
// do not match. For the lookups at open ($Volume, $Bitmap), not for the scan.
Result<std::vector<std::byte>> loadRecord(DeviceState& state, std::int64_t number);

// Which records the reader's records say are in use: the in-use flag in the header, with the
// signature "FILE" or "BAAD" (a damaged record stays in use, so that the scan lists it as
// damaged instead of losing it). Records that cannot be read count as free. For a bare $MFT,
// which has no $BITMAP to read, and for a volume whose $BITMAP lies past the end of a
// truncated source.
RecordBitmap inUseByHeader(MftRecordReader& reader);

// The access that gathers attributes of the opened device's records.
GatherAccess gatherAccess(DeviceState& state, const RunLimits& limits);

// The label from $Volume's $VOLUME_NAME; empty when there is none or it cannot be read.
std::string readVolumeLabel(DeviceState& state, const RunLimits& limits);

// The unnamed $DATA of a record of the opened device; nothing when it cannot be read.
std::optional<AttributeValue> readRecordData(DeviceState& state, std::int64_t number,
                                             const RunLimits& limits);

// The information every NTFS volume answers with; label and serial are filled in by the caller.
VolumeInformation ntfsVolumeInformation(std::string label, std::uint32_t serial);

// The MFT zone is the driver's in-memory reservation and is not stored on disk. We estimate it
// as the clusters right after $MFT's first extent, one eighth of the volume long.
void estimateMftZone(NtfsVolumeData& data, const RunList& mftRuns);

}  // namespace bf::platform
