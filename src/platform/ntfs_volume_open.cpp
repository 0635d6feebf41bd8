// Opening an NTFS volume: boot sector, $MFT's record 0, its $DATA (through an attribute list
// when $MFT is spread over more extents than record 0 can hold) and its $BITMAP.

#include "platform/ntfs_volume_open.h"

#include <algorithm>
#include <limits>

#include "platform/boot_sector.h"
#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"
#include "platform/volume_guid.h"

namespace bf::platform {
namespace {

using namespace ntfs;

Result<BootGeometry> readBootSector(const ByteSource& source) {
    std::vector<std::byte> sector(boot::kSize);
    if (source.size() < boot::kSize) {
        return Error{kNotNtfs,
                     source.name() + " is not an NTFS volume: it has no NTFS boot sector"};
    }
    if (Status st = source.readAt(0, sector); !st) return st.error();
    Result<BootGeometry> g = readBootGeometry(sector);
    if (!g)
        return Error{g.error().code,
                     source.name() + " is not an NTFS volume: " + g.error().message};
    return *g;
}

// Reads record `number` of $MFT at `offset` of $MFT's data through `runs`, fixups applied.
Result<std::vector<std::byte>> readBootstrapRecord(const ByteSource& source, const RunList& runs,
                                                   const BootGeometry& g, std::uint32_t stride,
                                                   std::int64_t number) {
    if (number > std::numeric_limits<std::int64_t>::max() / g.recordSize) {
        return Error{kCorrupt, "file record " + std::to_string(number) + " lies outside $MFT"};
    }
    std::vector<std::byte> record(g.recordSize);
    const auto offset = static_cast<std::uint64_t>(number) * g.recordSize;
    if (Status st = readThroughRuns(source, runs, g.bytesPerCluster, offset, record); !st) {
        return st.error();
    }
    const std::optional<std::uint32_t> signature = readField(record, record::kSignature);
    if (!applyFixups(record, stride) || signature != record::kSignatureFile) {
        return Error{kCorrupt, "file record " + std::to_string(number) + " of $MFT in " +
                                   source.name() + " is damaged"};
    }
    return record;
}

// $MFT's own $DATA. Record 0 lies where the boot sector says; the extension records that hold
// the later pieces are found through the pieces gathered before them.
Result<AttributeValue> gatherMftData(const ByteSource& source, const BootGeometry& g,
                                     std::uint32_t stride, const RunLimits& limits,
                                     std::vector<std::byte>& record0) {
    RunList start;
    const std::int64_t recordClusters = (g.recordSize + g.bytesPerCluster - 1) / g.bytesPerCluster;
    if (!start.appendRun(g.mftLcn, recordClusters, limits)) {
        return Error{kCorrupt, "$MFT of " + source.name() + " lies outside the volume"};
    }
    Result<std::vector<std::byte>> first = readBootstrapRecord(source, start, g, stride, 0);
    if (!first) return first.error();
    record0 = std::move(first.value());
    GatherAccess access;
    access.limits = limits;
    access.loadRecord = [&](std::int64_t number, const RunList& known) {
        return readBootstrapRecord(source, known, g, stride, number);
    };
    access.readStream = [&](const RunList& runs, std::uint64_t offset, std::span<std::byte> out) {
        return readThroughRuns(source, runs, g.bytesPerCluster, offset, out);
    };
    Result<std::optional<AttributeValue>> data =
        gatherAttribute(record0, kMftRecord, attribute::kData, access);
    if (!data) return Error{kCorrupt, "$MFT of " + source.name() + ": " + data.error().message};
    if (!data->has_value() || (*data)->resident) {
        return Error{kCorrupt, "$MFT of " + source.name() + " has no data runs"};
    }
    return std::move(**data);
}

// Records that $MFT's data claims: the initialized part that its runs map.
std::int64_t claimedRecordCount(const AttributeValue& data, const BootGeometry& g) {
    const std::int64_t mapped = data.runs.endVcn() * g.bytesPerCluster;  // fits, see RunLimits
    return std::min({data.dataSize, data.initializedSize, mapped}) / g.recordSize;
}

// Records of $MFT that the source really holds: up to the end of the last run's part that lies
// inside the source, and never more than the source's bytes could hold. The sizes in record 0
// and the boot sector are only claims: a truncated image (a partial acquisition) holds less,
// and a damaged or crafted one may claim exabytes. Everything sized by the record count (the
// in-use bitmap, the table) is sized by this instead. Records below it that fall in a run
// reaching past the source still fail one by one when read.
std::int64_t heldRecordCount(const RunList& runs, const BootGeometry& g, std::uint64_t sourceSize) {
    const auto cluster = static_cast<std::uint64_t>(g.bytesPerCluster);
    std::int64_t heldEndVcn = 0;
    for (const Run& run : runs.runs()) {
        if (run.lcn == kSparseLcn) continue;
        const auto start = static_cast<std::uint64_t>(run.lcn) * cluster;  // fits, see RunLimits
        if (start >= sourceSize) continue;
        const auto inside = static_cast<std::int64_t>((sourceSize - start) / cluster);
        heldEndVcn = std::max(heldEndVcn, run.vcn + std::min(run.length, inside));
    }
    const std::int64_t held = heldEndVcn * g.bytesPerCluster / g.recordSize;
    return std::min(held, static_cast<std::int64_t>(sourceSize / g.recordSize));
}

// $MFT's $BITMAP: bit n set when record n is in use.
Result<InUseRecords> readMftBitmap(DeviceState& state, std::span<const std::byte> record0,
                                   const RunLimits& limits) {
    const std::int64_t count = state.reader->recordCount();
    Result<std::optional<AttributeValue>> bitmap =
        gatherAttribute(record0, kMftRecord, attribute::kBitmap, gatherAccess(state, limits));
    if (!bitmap) return Error{kCorrupt, "$MFT: " + bitmap.error().message};
    if (!bitmap->has_value()) return Error{kCorrupt, "$MFT has no $BITMAP"};
    const AttributeValue& value = **bitmap;
    if (value.resident) return InUseRecords(RecordBitmap(value.value, count));
    const std::int64_t stored = std::clamp<std::int64_t>(
        std::min(value.initializedSize, value.dataSize), 0, (count + 7) / 8);
    std::vector<std::byte> bits(static_cast<std::size_t>(stored));
    if (Status st = readThroughRuns(state.reader->source(), value.runs, state.clusterSize, 0, bits);
        !st) {
        // The bitmap lies past the end of a truncated image, or on sectors that cannot be
        // read: the records' own headers still tell which of them are in use.
        return InUseRecords(*state.reader);
    }
    return InUseRecords(RecordBitmap(bits, count));
}

NtfsVolumeData volumeDataOf(const BootGeometry& g, const AttributeValue& mftData) {
    NtfsVolumeData d;
    d.VolumeSerialNumber = static_cast<std::int64_t>(g.serialNumber);
    d.NumberSectors = g.totalSectors;
    d.TotalClusters = g.totalClusters;
    d.BytesPerSector = g.bytesPerSector;
    d.BytesPerCluster = g.bytesPerCluster;
    d.BytesPerFileRecordSegment = g.recordSize;
    d.ClustersPerFileRecordSegment = g.recordSize / g.bytesPerCluster;  // 0: record < cluster
    d.MftValidDataLength = mftData.initializedSize;
    d.MftStartLcn = g.mftLcn;
    d.Mft2StartLcn = g.mftMirrorLcn;
    return d;
}

}  // namespace

Result<DeviceState> openVolumeState(std::shared_ptr<const ByteSource> source,
                                    std::size_t chunkBytes) {
    Result<BootGeometry> g = readBootSector(*source);
    if (!g) return g.error();
    const std::uint32_t stride = std::min(record::kFixupStride, g->recordSize);
    const RunLimits limits = runLimitsFor(g->totalClusters, g->bytesPerCluster);
    std::vector<std::byte> record0;
    Result<AttributeValue> mftData = gatherMftData(*source, *g, stride, limits, record0);
    if (!mftData) return mftData.error();
    const std::int64_t claimed = claimedRecordCount(*mftData, *g);
    if (claimed <= 0) return Error{kCorrupt, "$MFT of " + source->name() + " holds no records"};
    const std::int64_t count =
        std::min(claimed, heldRecordCount(mftData->runs, *g, source->size()));
    if (count <= 0) {
        return Error{kCorrupt, source->name() + " ends before the first record of its $MFT"};
    }

    DeviceState state;
    state.kind = NtfsSourceKind::Volume;
    state.clusterSize = g->bytesPerCluster;
    state.fixupStride = stride;
    state.volumeData = volumeDataOf(*g, *mftData);
    state.claimedRecordCount = claimed;
    state.reader = std::make_unique<MftRecordReader>(
        source, std::move(mftData->runs), g->bytesPerCluster, g->recordSize, count, chunkBytes);
    Result<InUseRecords> inUse = readMftBitmap(state, record0, limits);
    if (!inUse) return inUse.error();
    state.inUse = std::move(inUse.value());
    estimateMftZone(state.volumeData, state.reader->runs());
    state.clusterBitmap = readRecordData(state, kBitmapRecord, limits);
    state.information = ntfsVolumeInformation(readVolumeLabel(state, limits),
                                              static_cast<std::uint32_t>(g->serialNumber));
    state.guid = volumeGuidFromSerial(g->serialNumber);
    return state;
}

}  // namespace bf::platform
