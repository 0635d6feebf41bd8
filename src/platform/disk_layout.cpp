#include "platform/disk_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "platform/boot_sector.h"
#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_device.h"

namespace bf::platform {
namespace {

// Master boot record, and the extended boot records of an extended partition (same layout).
namespace mbr {
constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kEntriesOffset = 0x1BE;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryCount = 4;
constexpr Field<std::uint8_t> kBootFlag{0x00};
constexpr Field<std::uint8_t> kType{0x04};
constexpr Field<std::uint32_t> kFirstLba{0x08};  // from the disk start; in an EBR, see below
constexpr Field<std::uint32_t> kSectorCount{0x0C};
constexpr Field<std::uint16_t> kSignature{0x1FE};  // 0xAA55
constexpr std::uint8_t kProtectiveType = 0xEE;
constexpr int kMaxLogical = 128;  // bound on an extended partition's chain
bool isExtended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}
}  // namespace mbr

// GUID partition table: header at LBA 1, entry array where the header says.
namespace gpt {
constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr Field<std::uint32_t> kHeaderSize{0x0C};
constexpr Field<std::uint64_t> kEntriesLba{0x48};
constexpr Field<std::uint32_t> kEntryCount{0x50};
constexpr Field<std::uint32_t> kEntrySize{0x54};
constexpr std::uint32_t kMinHeaderSize = 92;
constexpr std::uint32_t kMinEntrySize = 128;
constexpr std::uint64_t kMaxEntryBytes = 1024 * 1024;
// Entry: a zero type GUID marks an unused entry; LBAs are inclusive.
constexpr Field<std::uint64_t> kTypeGuidLow{0x00};
constexpr Field<std::uint64_t> kTypeGuidHigh{0x08};
constexpr Field<std::uint64_t> kFirstLba{0x20};
constexpr Field<std::uint64_t> kLastLba{0x28};
}  // namespace gpt

struct MbrEntry {
    std::uint8_t type = 0;
    std::uint64_t firstLba = 0;
    std::uint64_t sectors = 0;
    bool used() const { return type != 0 && sectors != 0; }
};

std::optional<std::array<MbrEntry, 4>> readMbrEntries(std::span<const std::byte> sector) {
    if (readField(sector, mbr::kSignature) != 0xAA55) return std::nullopt;
    std::array<MbrEntry, 4> entries;
    for (std::size_t i = 0; i < mbr::kEntryCount; ++i) {
        const auto entry =
            subspan(sector, mbr::kEntriesOffset + i * mbr::kEntrySize, mbr::kEntrySize);
        if (!entry) return std::nullopt;
        FieldReader r(*entry);
        const std::uint8_t bootFlag = r(mbr::kBootFlag);
        entries[i] = MbrEntry{r(mbr::kType), r(mbr::kFirstLba), r(mbr::kSectorCount)};
        if (!r.ok() || (bootFlag != 0x00 && bootFlag != 0x80)) return std::nullopt;
    }
    return entries;
}

Status readSector(const ByteSource& source, std::uint64_t offset, std::vector<std::byte>& out) {
    if (offset > source.size() || out.size() > source.size() - offset) {
        return Error{kOutOfRange, "outside " + source.name()};
    }
    return source.readAt(offset, out);
}

// Lists the partition when its first sector is an NTFS boot sector; the length is cut to what
// the source holds.
void addIfNtfs(const ByteSource& source, int number, std::uint64_t offset, std::uint64_t length,
               std::vector<NtfsPartition>& out) {
    std::vector<std::byte> sector(mbr::kSectorBytes);
    if (!readSector(source, offset, sector) || !looksLikeNtfsBootSector(sector)) return;
    out.push_back(NtfsPartition{number, offset, std::min(length, source.size() - offset)});
}

// The logical partitions of an extended partition, numbered from `number` on.
void walkExtended(const ByteSource& source, std::uint64_t extendedLba, std::uint32_t sectorSize,
                  int& number, std::vector<NtfsPartition>& out) {
    std::vector<std::byte> sector(mbr::kSectorBytes);
    std::set<std::uint64_t> seen;
    std::uint64_t ebrLba = extendedLba;
    for (int i = 0; i < mbr::kMaxLogical && seen.insert(ebrLba).second; ++i) {
        if (!readSector(source, ebrLba * sectorSize, sector)) return;
        const auto entries = readMbrEntries(sector);
        if (!entries) return;
        // Entry 0: the logical partition, from this EBR. Entry 1: the next EBR, from the
        // start of the extended partition.
        const MbrEntry& logical = (*entries)[0];
        if (logical.used() && !mbr::isExtended(logical.type)) {
            addIfNtfs(source, number++, (ebrLba + logical.firstLba) * sectorSize,
                      logical.sectors * sectorSize, out);
        }
        const MbrEntry& next = (*entries)[1];
        if (!next.used() || !mbr::isExtended(next.type)) return;
        ebrLba = extendedLba + next.firstLba;
    }
}

std::vector<NtfsPartition> mbrPartitions(const ByteSource& source,
                                         const std::array<MbrEntry, 4>& entries,
                                         std::uint32_t sectorSize) {
    std::vector<NtfsPartition> found;
    int logicalNumber = 5;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MbrEntry& e = entries[i];
        if (!e.used()) continue;
        if (mbr::isExtended(e.type)) {
            walkExtended(source, e.firstLba, sectorSize, logicalNumber, found);
        } else {
            addIfNtfs(source, static_cast<int>(i) + 1, e.firstLba * sectorSize,
                      e.sectors * sectorSize, found);
        }
    }
    return found;
}

// Where the GPT entry array lies and how it is cut up.
struct GptArray {
    std::uint64_t lba = 0;
    std::uint64_t count = 0;
    std::uint64_t entrySize = 0;
};

// The array a GPT header describes; nothing when a size is out of range (then nothing in the
// table can be trusted).
std::optional<GptArray> readGptArray(std::span<const std::byte> header, std::uint64_t sectors) {
    FieldReader r(header);
    const std::uint32_t headerSize = r(gpt::kHeaderSize);
    const GptArray a{r(gpt::kEntriesLba), r(gpt::kEntryCount), r(gpt::kEntrySize)};
    if (!r.ok() || headerSize < gpt::kMinHeaderSize || headerSize > header.size() ||
        a.entrySize < gpt::kMinEntrySize || a.entrySize % 8 != 0 ||
        a.count > gpt::kMaxEntryBytes / a.entrySize || a.lba >= sectors) {
        return std::nullopt;
    }
    return a;
}

// The GPT partitions; nothing when there is no GPT header at LBA 1 for this sector size. A
// partition that starts inside the source is listed even when the source ends before it does.
std::optional<std::vector<NtfsPartition>> gptPartitions(const ByteSource& source,
                                                        std::uint32_t sectorSize) {
    std::vector<std::byte> header(sectorSize);
    if (!readSector(source, sectorSize, header) ||
        std::memcmp(header.data(), gpt::kSignature, sizeof gpt::kSignature) != 0) {
        return std::nullopt;
    }
    std::vector<NtfsPartition> found;
    const std::uint64_t sectors = source.size() / sectorSize;
    const std::optional<GptArray> a = readGptArray(header, sectors);
    if (!a) return found;
    std::vector<std::byte> array(static_cast<std::size_t>(a->count * a->entrySize));
    if (!readSector(source, a->lba * sectorSize, array)) return found;
    for (std::uint64_t i = 0; i < a->count; ++i) {
        FieldReader e(std::span<const std::byte>(array).subspan(i * a->entrySize, a->entrySize));
        const bool used = (e(gpt::kTypeGuidLow) | e(gpt::kTypeGuidHigh)) != 0;
        const std::uint64_t first = e(gpt::kFirstLba);
        const std::uint64_t last = std::min(e(gpt::kLastLba), UINT64_MAX / sectorSize - 1);
        if (!e.ok() || !used || last < first || first >= sectors) continue;
        addIfNtfs(source, static_cast<int>(i) + 1, first * sectorSize,
                  (last - first + 1) * sectorSize, found);
    }
    return found;
}

// The NTFS partitions of the table in `entries` read with `sectorSize`; `hasTable` is set when
// the table describes any partition at all.
std::vector<NtfsPartition> tablePartitions(const ByteSource& source,
                                           const std::array<MbrEntry, 4>& entries,
                                           std::uint32_t sectorSize, bool& hasTable) {
    const bool protective = std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) {
        return e.type == mbr::kProtectiveType;
    });
    if (protective) {
        std::optional<std::vector<NtfsPartition>> found = gptPartitions(source, sectorSize);
        hasTable = hasTable || found.has_value();
        return found ? std::move(*found) : std::vector<NtfsPartition>{};
    }
    hasTable = hasTable || std::any_of(entries.begin(), entries.end(),
                                       [](const MbrEntry& e) { return e.used(); });
    return mbrPartitions(source, entries, sectorSize);
}

// A block device tells its logical sector size; an image may have been either.
std::vector<std::uint32_t> sectorSizesToTry(const ByteSource& source) {
    if (source.logicalSectorSize() != 0) return {source.logicalSectorSize()};
    return {512, 4096};
}

}  // namespace

Result<SourceLayout> probeSourceLayout(const ByteSource& source) {
    std::vector<std::byte> first(mbr::kSectorBytes);
    if (!readSector(source, 0, first)) {
        return Error{kNotNtfs, source.name() + " is too short to hold an NTFS volume"};
    }
    Result<BootGeometry> boot = readBootGeometry(first);
    if (boot) return SourceLayout{SourceLayout::Kind::Volume, boot->bytesPerSector, {}};
    // A sector that says it is an NTFS boot sector but gives an impossible geometry is a
    // damaged volume: say which field, rather than that nothing was found.
    if (boot.error().code != kNotNtfs) {
        return Error{kNotNtfs,
                     source.name() + " is not a readable NTFS volume: " + boot.error().message};
    }
    if (recordShapeOf(first)) return SourceLayout{SourceLayout::Kind::BareMft, 512, {}};
    if (std::optional<std::array<MbrEntry, 4>> entries = readMbrEntries(first)) {
        bool hasTable = false;
        for (std::uint32_t sectorSize : sectorSizesToTry(source)) {
            std::vector<NtfsPartition> found =
                tablePartitions(source, *entries, sectorSize, hasTable);
            if (!found.empty())
                return SourceLayout{SourceLayout::Kind::Disk, sectorSize, std::move(found)};
        }
        if (hasTable) {
            return Error{kNotNtfs,
                         "the partition table of " + source.name() + " lists no NTFS partition"};
        }
    }
    return Error{kNotNtfs, "no NTFS volume, partition table or $MFT found in " + source.name()};
}

}  // namespace bf::platform
