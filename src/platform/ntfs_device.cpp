#include "platform/ntfs_device.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/bare_mft_open.h"
#include "platform/cluster_bitmap.h"
#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_device_state.h"
#include "platform/ntfs_structures.h"
#include "platform/ntfs_volume_open.h"

namespace bf::platform {
namespace {

// The number is that of the record delivered, which can be lower than the one asked for, so the
// caller must read it back from here.
void writeOutputHeader(std::span<std::byte> out, std::int64_t number, std::uint32_t length) {
    writeField(out, kAnswerRecordNumber, number);
    writeField(out, kAnswerRecordLength, length);
}

void markDamaged(std::span<std::byte> record) {
    std::memcpy(record.data(), "BAAD", std::min<std::size_t>(4, record.size()));
}

// Writes the answer for record `number` (raw bytes `raw`) into `out`, which holds at least the
// header: the record with its fixups applied, or as it lies and marked "BAAD" when they fail
// (applyFixups changes nothing then). Only what fits is copied; `scratch` takes the whole
// record when `out` cannot.
void deliver(std::span<const std::byte> raw, std::int64_t number, std::uint32_t stride,
             std::span<std::byte> out, std::vector<std::byte>& scratch) {
    // The length is that of the whole record even when less is copied, which tells a caller with a
    // small buffer that its copy is partial.
    writeOutputHeader(out, number, static_cast<std::uint32_t>(raw.size()));
    const std::span<std::byte> room = out.subspan(kFileRecordHeaderSize);
    if (room.size() >= raw.size()) {
        const std::span<std::byte> record = room.first(raw.size());
        std::memcpy(record.data(), raw.data(), raw.size());
        if (!applyFixups(record, stride)) markDamaged(record);
        return;
    }
    // Fixups are checked over the whole record, so a prefix cannot be repaired in place. A
    // 1024-byte record with room for 512 is repaired here in full, then its first 512 bytes are
    // copied out. The scratch keeps its capacity between calls.
    scratch.assign(raw.begin(), raw.end());
    if (!applyFixups(scratch, stride)) markDamaged(scratch);
    std::memcpy(room.data(), scratch.data(), room.size());
}

}  // namespace

struct NtfsDevice::Impl {
    DeviceState state;
    std::vector<std::byte> scratch;  // a whole record, for callers whose buffer holds less
};

NtfsDevice::NtfsDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because deleting the Impl needs its complete type, which the header only declares.
NtfsDevice::~NtfsDevice() = default;

Result<std::unique_ptr<NtfsDevice>> NtfsDevice::open(std::shared_ptr<const ByteSource> source,
                                                     NtfsSourceKind kind, std::size_t chunkBytes) {
    if (!source) return Error{kNotFound, "no source to open"};
    // Taken now because source is moved into the opener, and the out-of-memory message still needs
    // the name.
    const std::string name = source->name();
    // Every size read from the disk is bounded by the source before it is allocated; an
    // allocation that still fails (a huge volume on a small machine) is a failure to open.
    Result<DeviceState> state = Error{ENOMEM, ""};
    // The error already in state is a placeholder that whichever opener runs replaces when it
    // returns.
    try {
        state = kind == NtfsSourceKind::Volume ? openVolumeState(std::move(source), chunkBytes)
                                               : openBareMftState(std::move(source), chunkBytes);
    } catch (const std::bad_alloc&) {
        return Error{ENOMEM, "not enough memory to open " + name};
    }
    if (!state) return state.error();
    auto impl = std::make_unique<Impl>();
    impl->state = std::move(state.value());
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<NtfsDevice>(new NtfsDevice(std::move(impl)));
}

Result<NtfsVolumeData> NtfsDevice::ntfsVolumeData() {
    DeviceState& s = m_impl->state;
    if (!s.freeClustersCounted) {
        // Set before counting, so a failed count is not tried again by later queries.
        s.freeClustersCounted = true;
        if (s.clusterBitmap) {
            // An unreadable $Bitmap leaves the count at 0, "unknown": the scan does not need it.
            Result<std::int64_t> free = countFreeClusters(
                s.reader->source(), *s.clusterBitmap, s.clusterSize, s.volumeData.TotalClusters);
            if (free) s.volumeData.FreeClusters = *free;
        }
    }
    return s.volumeData;
}

Status NtfsDevice::fileRecord(std::int64_t number, std::span<std::byte> out) {
    DeviceState& s = m_impl->state;
    if (number < 0) {
        return Error{kOutOfRange, "file record number " + std::to_string(number) + " is negative"};
    }
    if (out.size() < kFileRecordHeaderSize) {
        return Error{kBufferTooSmall, "a file record buffer needs at least 12 bytes"};
    }
    // With records 5 and 9 in use and none between, asking for 8 delivers 5. A caller walking down
    // then asks for 4, one below the number delivered, and gets kNotFound once nothing lower is in
    // use.
    const std::int64_t delivered = s.inUse.nearestAtOrBelow(number);
    if (delivered < 0) {
        return Error{kNotFound,
                     "no file record at or below " + std::to_string(number) + " is in use"};
    }
    // The bytes belong to the reader, whose buffer is reused by later reads, so they are copied
    // out at once and the fixups touch only the copy.
    Result<std::span<const std::byte>> raw = s.reader->raw(delivered);
    if (!raw) return raw.error();
    deliver(*raw, delivered, s.fixupStride, out, m_impl->scratch);
    return {};
}

Status NtfsDevice::anyFileRecord(std::int64_t number, std::span<std::byte> out) {
    DeviceState& s = m_impl->state;
    if (out.size() < kFileRecordHeaderSize) {
        return Error{kBufferTooSmall, "a file record buffer needs at least 12 bytes"};
    }
    Result<std::span<const std::byte>> raw = s.reader->raw(number);
    if (!raw) return raw.error();
    deliver(*raw, number, s.fixupStride, out, m_impl->scratch);
    return {};
}

Result<std::size_t> NtfsDevice::readNonResident(std::span<const std::byte> attr,
                                                std::span<std::byte> out) {
    const DeviceState& s = m_impl->state;
    if (s.kind != NtfsSourceKind::Volume) {
        return Error{kUnsupported, "a $MFT file holds no clusters of the volume to read"};
    }
    FieldReader f(attr);
    const bool nonResident = f(ntfs::attribute::kNonResident) == 1;
    const std::int64_t lowestVcn = f(ntfs::attribute::kLowestVcn);
    const std::int64_t highestVcn = f(ntfs::attribute::kHighestVcn);
    const std::uint16_t pairsOffset = f(ntfs::attribute::kMappingPairsOffset);
    const std::int64_t dataSize = f(ntfs::attribute::kDataSize);
    // A piece with a lowest VCN above 0 continues an attribute begun in another record, and its
    // size fields are not meaningful. The offset check keeps the subspan below within attr.
    if (!f.ok() || !nonResident || lowestVcn != 0 || dataSize < 0 || pairsOffset > attr.size()) {
        return Error{kCorrupt, "not a non-resident attribute that starts in this record"};
    }
    RunList runs;
    const RunLimits limits = runLimitsFor(s.volumeData.TotalClusters, s.clusterSize);
    if (!runs.appendPiece(attr.subspan(pairsOffset), lowestVcn, highestVcn, limits)) {
        return Error{kCorrupt, "the attribute's mapping pairs are damaged"};
    }
    const std::uint64_t mapped = static_cast<std::uint64_t>(runs.endVcn()) * s.clusterSize;
    // The smallest of the three sizes wins. With 4096-byte clusters, a data size of 10000 and a
    // large buffer, three mapped clusters give 10000 bytes, but two give 8192, as when further
    // runs lie in an extension record.
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(dataSize), mapped, out.size()}));
    if (Status st = readThroughRuns(s.reader->source(), runs, s.clusterSize, 0, out.first(length));
        !st) {
        return st.error();
    }
    return length;
}

const VolumeInformation& NtfsDevice::volumeInformation() const {
    return m_impl->state.information;
}
std::string NtfsDevice::volumeGuid() const {
    return m_impl->state.guid;
}
std::uint32_t NtfsDevice::recordSize() const {
    return m_impl->state.reader->recordSize();
}
std::int64_t NtfsDevice::recordCount() const {
    return m_impl->state.reader->recordCount();
}
std::int64_t NtfsDevice::claimedRecordCount() const {
    // The reader's count is the floor, so a claim left at 0 or set too low does not make
    // cutShort() true.
    return std::max(m_impl->state.claimedRecordCount, m_impl->state.reader->recordCount());
}
bool NtfsDevice::isInUse(std::int64_t number) const {
    // On a bare $MFT this may read the record's header from the source, although it is const.
    return m_impl->state.inUse.test(number);
}
const DeviceState& NtfsDevice::state() const {
    return m_impl->state;
}

}  // namespace bf::platform
