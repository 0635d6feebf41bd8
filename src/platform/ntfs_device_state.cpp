// The parts of opening a device that volumes and bare $MFT files share.

#include "platform/ntfs_device_state.h"

#include <algorithm>

#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"
#include "platform/text.h"
#include "platform/volume_flags.h"

namespace bf::platform {

using namespace ntfs;

// Unlike a record delivered to the scan, one with bad fixups is refused here, because its
// attributes are about to be parsed.
Result<std::vector<std::byte>> loadRecord(DeviceState& state, std::int64_t number) {
    Result<std::vector<std::byte>> read = state.reader->single(number);
    if (!read) return read.error();
    std::vector<std::byte> record = std::move(read.value());
    if (!applyFixups(record, state.fixupStride)) {
        return Error{kCorrupt, "file record " + std::to_string(number) + " is damaged"};
    }
    return record;
}

// Works on raw bytes, before any fixups: those replace only the last two bytes of each stride, and
// the signature at 0x00 and the flags at 0x16 lie well ahead of the first such pair at 510.
bool headerSaysInUse(std::span<const std::byte> raw) {
    FieldReader r(raw);
    const std::uint32_t signature = r(record::kSignature);
    const std::uint16_t flags = r(record::kFlags);
    return r.ok() && (flags & record::kFlagInUse) != 0 &&
           (signature == record::kSignatureFile || signature == record::kSignatureBaad);
}

// The reader stays null, which marks the bitmap as complete: no header is ever read.
InUseRecords::InUseRecords(RecordBitmap known) : m_inUse(std::move(known)) {}

// Both bitmaps cover the same range, so a number that passes the range check in test() is valid in
// either.
InUseRecords::InUseRecords(MftRecordReader& reader)
    : m_inUse(reader.recordCount()), m_learnt(reader.recordCount()), m_reader(&reader) {}

void InUseRecords::learn(std::int64_t number) const {
    Result<std::span<const std::byte>> raw = m_reader->look(number);
    if (raw && headerSaysInUse(*raw)) m_inUse.set(number);
    // Marked even when the read failed, so an unreadable record counts as free from then on and is
    // not read again.
    m_learnt.set(number);
}

bool InUseRecords::test(std::int64_t number) const {
    // Must come before learn(), which sets bits at this number without checking it.
    if (number < 0 || number >= m_inUse.size()) return false;
    if (m_reader != nullptr && !m_learnt.test(number)) learn(number);
    return m_inUse.test(number);
}

std::int64_t InUseRecords::nearestAtOrBelow(std::int64_t number) const {
    if (m_reader == nullptr) return m_inUse.nearestAtOrBelow(number);
    // Starts no higher than the last record: with 100 records, asking for 250 begins at 99. With
    // no records it begins at -1 and the loop does not run. Each step down may read one header.
    for (number = std::min(number, m_inUse.size() - 1); number >= 0; --number) {
        if (test(number)) return number;
    }
    return -1;
}

// Both callbacks hold a reference to state, so the result must not outlive it or be used after it
// has been moved from. The run list passed to loadRecord is ignored, as the state's reader finds
// records by itself.
GatherAccess gatherAccess(DeviceState& state, const RunLimits& limits) {
    GatherAccess access;
    access.limits = limits;
    access.loadRecord = [&state](std::int64_t number, const RunList&) {
        return loadRecord(state, number);
    };
    // A bare $MFT has no clusters to read a non-resident attribute list from.
    if (state.kind == NtfsSourceKind::Volume) {
        access.readStream = [&state](const RunList& runs, std::uint64_t offset,
                                     std::span<std::byte> out) {
            return readThroughRuns(state.reader->source(), runs, state.clusterSize, offset, out);
        };
    }
    return access;
}

std::optional<AttributeValue> readRecordData(DeviceState& state, std::int64_t number,
                                             const RunLimits& limits) {
    // A free record can still hold the attributes of a deleted file, so its contents are not
    // consulted.
    if (!state.inUse.test(number)) return std::nullopt;
    Result<std::vector<std::byte>> record = loadRecord(state, number);
    if (!record) return std::nullopt;
    Result<std::optional<AttributeValue>> data =
        gatherAttribute(*record, number, attribute::kData, gatherAccess(state, limits));
    // Resident data counts as nothing too: a returned value is always non-resident, to be read
    // through its runs.
    if (!data || !data->has_value() || (*data)->resident) return std::nullopt;
    return std::move(**data);
}

std::string readVolumeLabel(DeviceState& state, const RunLimits& limits) {
    if (!state.inUse.test(kVolumeRecord)) return {};
    Result<std::vector<std::byte>> record = loadRecord(state, kVolumeRecord);
    if (!record) return {};
    Result<std::optional<AttributeValue>> name = gatherAttribute(
        *record, kVolumeRecord, attribute::kVolumeName, gatherAccess(state, limits));
    // The reverse of readRecordData: the label is taken straight from the value held in the
    // record, so a non-resident name gives an empty label.
    if (!name || !name->has_value() || !(*name)->resident) return {};
    return toUtf8(utf16FromLittleEndian((*name)->value));
}

VolumeInformation ntfsVolumeInformation(std::string label, std::uint32_t serial) {
    // What NTFS supports, and a read-only volume, as this device never writes.
    using namespace volume_flag;
    constexpr std::uint32_t kNtfsFlags =
        kCaseSensitiveSearch | kCasePreservedNames | kUnicodeOnDisk | kPersistentAcls |
        kFileCompression | kVolumeQuotas | kSupportsSparseFiles | kSupportsReparsePoints |
        kSupportsObjectIds | kSupportsEncryption | kNamedStreams | kReadOnlyVolume;
    return VolumeInformation{std::move(label), "NTFS", serial, 255, kNtfsFlags};
}

// TotalClusters and MftStartLcn must be filled in before the call. With 800000 clusters and a
// first extent of 64 clusters at 786432, the zone starts at 786496; an eighth of the volume would
// end at 886496, so the end is cut to 800000. Without a usable first extent the zone starts at
// MftStartLcn itself.
void estimateMftZone(NtfsVolumeData& data, const RunList& mftRuns) {
    const std::int64_t total = data.TotalClusters;
    std::int64_t start = data.MftStartLcn;
    if (!mftRuns.runs().empty() && mftRuns.runs().front().lcn != kSparseLcn) {
        const Run& first = mftRuns.runs().front();
        start = first.lcn + first.length;
    }
    data.MftZoneStart = std::min(start, total);
    data.MftZoneEnd = std::min(data.MftZoneStart + total / 8, total);
}

}  // namespace bf::platform
