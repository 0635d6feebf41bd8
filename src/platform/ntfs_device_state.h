#pragma once

// What an open NtfsDevice knows, and the steps of filling it in that volumes and bare $MFT
// files share (the two openers are ntfs_volume_open.h and bare_mft_open.h). Internal to the
// platform layer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// Which file records are in use. A volume's $MFT:$BITMAP tells it for all of them when the
// device opens. A bare $MFT file has no $BITMAP: each record's header tells, and reading every
// header at open would read the whole file once before the scan reads it again. So there a
// record's header is read when the record is first asked about, through the reader the scan
// walks with: a scan walking down then reads each record once, and a lookup aside (a base
// record) reads that one record.
class InUseRecords {
public:
    InUseRecords() = default;
    explicit InUseRecords(RecordBitmap known);
    // Learnt from the headers of `reader`'s records as they are asked about; `reader` must
    // outlive this and keep its records.
    explicit InUseRecords(MftRecordReader& reader);

    bool test(std::int64_t number) const;
    // The highest in-use number <= `number`, or -1 when there is none.
    std::int64_t nearestAtOrBelow(std::int64_t number) const;

private:
    void learn(std::int64_t number) const;

    // Reading a header on demand is a cache fill, not a change of what the records are: the
    // questions stay const, as the device's own are.
    mutable RecordBitmap m_inUse;
    mutable RecordBitmap m_learnt;  // the records whose header has been read; empty: all known
    MftRecordReader* m_reader = nullptr;
};

struct DeviceState {
    NtfsSourceKind kind = NtfsSourceKind::Volume;
    std::uint32_t clusterSize = 0;
    std::uint32_t fixupStride = 0;
    std::unique_ptr<MftRecordReader> reader;  // never null once opened
    InUseRecords inUse;                       // of the records [0, reader->recordCount())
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

// Whether a record's header says it is in use: the in-use flag, with the signature "FILE" or
// "BAAD" (a damaged record stays in use, so that the scan lists it as damaged instead of losing
// it). A record that cannot be read counts as free. For a bare $MFT, which has no $BITMAP to
// read, and for a volume whose $BITMAP lies past the end of a truncated source.
bool headerSaysInUse(std::span<const std::byte> raw);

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
