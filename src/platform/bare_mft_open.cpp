// Opening a bare $MFT file: records back to back from offset 0, no boot sector. The record
// size and update-sequence stride come from record 0's header; a record counts as in use when
// its header says so (flag 0x0001) and its signature is "FILE" or "BAAD". A "BAAD" record stays
// in use so that the scan sees it as damaged instead of missing. What the volume data needs of
// the lost volume is derived from $MFT's own records where they tell it.

#include "platform/bare_mft_open.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"
#include "platform/volume_guid.h"

namespace bf::platform {
namespace {

using namespace ntfs;

constexpr std::uint32_t kDefaultClusterSize = 4096;
constexpr std::uint32_t kMaxClusterSize = 2u * 1024 * 1024;

Result<RecordShape> readShape(const ByteSource& source) {
    std::vector<std::byte> header(record::kMinHeaderSize);
    if (source.size() >= header.size()) {
        if (Status st = source.readAt(0, header); !st) return st.error();
        std::optional<RecordShape> shape = recordShapeOf(header);
        if (shape && shape->recordSize <= source.size()) return *shape;
    }
    return Error{kNotNtfs,
                 source.name() + " is not a $MFT file: its record 0 is not a file record"};
}

// A reader over the first `count` records of the file: one run of one record per cluster.
std::unique_ptr<MftRecordReader> linearReader(std::shared_ptr<const ByteSource> source,
                                              std::uint32_t recordSize, std::int64_t count,
                                              std::size_t chunkBytes) {
    RunList runs;
    runs.appendRun(0, count, runLimitsFor(count, recordSize));
    return std::make_unique<MftRecordReader>(std::move(source), std::move(runs), recordSize,
                                             recordSize, count, chunkBytes);
}

// Record 0's $DATA, when record 0 is sound enough to tell.
std::optional<AttributeValue> readMftData(DeviceState& state, const RunLimits& limits) {
    Result<std::vector<std::byte>> record0 = loadRecord(state, kMftRecord);
    if (!record0 || readField(*record0, record::kSignature) != record::kSignatureFile) {
        return std::nullopt;
    }
    Result<std::optional<AttributeValue>> data =
        gatherAttribute(*record0, kMftRecord, attribute::kData, gatherAccess(state, limits));
    if (!data || !data->has_value() || (*data)->resident) return std::nullopt;
    return std::move(**data);
}

// The cluster size that $MFT's allocation implies, or 4096 when it implies none.
std::uint32_t clusterSizeOf(const std::optional<AttributeValue>& mftData) {
    if (!mftData || mftData->runs.endVcn() == 0) return kDefaultClusterSize;
    const std::int64_t clusters = mftData->runs.endVcn();
    const std::int64_t size = mftData->allocatedSize / clusters;
    if (mftData->allocatedSize % clusters != 0 || size < 512 || size > kMaxClusterSize ||
        !std::has_single_bit(static_cast<std::uint64_t>(size))) {
        return kDefaultClusterSize;
    }
    return static_cast<std::uint32_t>(size);
}

std::int64_t firstLcn(const std::optional<AttributeValue>& data) {
    if (!data || data->runs.runs().empty() || data->runs.runs().front().lcn == kSparseLcn) return 0;
    return data->runs.runs().front().lcn;
}

// The clusters of the volume: $Bitmap's bits when record 6 tells them, else as far as $MFT's
// runs reach, else $MFT's own size. Never 0: a non-zero count tells that volume data was read.
std::int64_t totalClustersOf(DeviceState& state, const std::optional<AttributeValue>& mftData,
                             const RunLimits& limits) {
    if (std::optional<AttributeValue> bitmap = readRecordData(state, kBitmapRecord, limits)) {
        if (bitmap->dataSize > 0 && bitmap->dataSize <= INT64_MAX / 8) return bitmap->dataSize * 8;
    }
    std::int64_t reach = 0;
    if (mftData) {
        for (const Run& run : mftData->runs.runs()) {
            if (run.lcn != kSparseLcn) reach = std::max(reach, run.lcn + run.length);
        }
    }
    if (reach > 0) return reach;
    const std::int64_t bytes = state.reader->recordCount() * state.reader->recordSize();
    return std::max<std::int64_t>(1, (bytes + state.clusterSize - 1) / state.clusterSize);
}

NtfsVolumeData volumeDataOf(DeviceState& state, const std::optional<AttributeValue>& mftData,
                            const RunLimits& limits) {
    const std::uint32_t recordSize = state.reader->recordSize();
    NtfsVolumeData d;
    d.BytesPerSector = state.fixupStride;
    d.BytesPerCluster = state.clusterSize;
    d.BytesPerFileRecordSegment = recordSize;
    d.ClustersPerFileRecordSegment = recordSize / state.clusterSize;
    d.MftValidDataLength = state.reader->recordCount() * recordSize;
    d.TotalClusters = totalClustersOf(state, mftData, limits);
    d.NumberSectors =
        d.TotalClusters * std::max<std::int64_t>(1, state.clusterSize / state.fixupStride);
    d.MftStartLcn = firstLcn(mftData);
    d.Mft2StartLcn = firstLcn(readRecordData(state, kMftMirrorRecord, limits));
    estimateMftZone(d, mftData ? mftData->runs : RunList{});
    return d;
}

}  // namespace

Result<DeviceState> openBareMftState(std::shared_ptr<const ByteSource> source,
                                     std::size_t chunkBytes) {
    Result<RecordShape> shape = readShape(*source);
    if (!shape) return shape.error();
    const std::int64_t fileRecords = static_cast<std::int64_t>(source->size() / shape->recordSize);
    // The volume's cluster count is unknown: allow any cluster a 2 MiB cluster size could give.
    const RunLimits limits = runLimitsFor(INT64_MAX, kMaxClusterSize);

    DeviceState state;
    state.kind = NtfsSourceKind::BareMft;
    state.fixupStride = shape->fixupStride;
    state.reader = linearReader(source, shape->recordSize, fileRecords, chunkBytes);
    state.inUse = InUseRecords(RecordBitmap(fileRecords));
    const std::optional<AttributeValue> mftData = readMftData(state, limits);
    state.clusterSize = clusterSizeOf(mftData);
    // A file longer than $MFT's initialized data holds no records past it.
    if (mftData) {
        const std::int64_t valid =
            std::min(mftData->dataSize, mftData->initializedSize) / shape->recordSize;
        if (valid > 0 && valid < fileRecords) {
            state.reader = linearReader(source, shape->recordSize, valid, chunkBytes);
        }
        state.claimedRecordCount = valid;  // above the file's records when it is cut short
    }
    state.inUse = InUseRecords(*state.reader);
    state.volumeData = volumeDataOf(state, mftData, limits);
    state.information = ntfsVolumeInformation(readVolumeLabel(state, limits), 0);
    Result<std::span<const std::byte>> raw0 = state.reader->raw(kMftRecord);
    if (!raw0) return raw0.error();
    state.guid = volumeGuidFromBareMft(*raw0, source->size());
    return state;
}

}  // namespace bf::platform
